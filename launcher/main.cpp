// Process entry. The command line is accepted and ignored.
#include "launcher/launch.h"
#include "runtime/runtime_error.h"

int main(int argc, char** argv) {
    return launcher::RunWithRuntimeErrorHandling(launcher::RunLauncher, argc, argv);
}
