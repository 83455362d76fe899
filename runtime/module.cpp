#include "runtime/module.h"

namespace launcher {

void TModule::Start() {
    if (started_)
        return;
    // Marked first so that an import cycle cannot recurse forever.
    started_ = true;
    for (TModule* import : imports_)
        import->Start();
    if (start_)
        start_();
}

} // namespace launcher
