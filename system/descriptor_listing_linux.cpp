// Linux lists a process's descriptors in /proc/self/fd. The entries are read
// with the getdents64 system call into a buffer on the stack: opendir and
// readdir allocate, which a child of a threaded parent may not do.
#include "system/descriptor_listing.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace launcher {
namespace {

// The kernel's layout of one getdents64 entry.
struct TDirectoryEntry64 {
    std::uint64_t inode;
    std::int64_t nextOffset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// The descriptor an entry names, or -1 for "." and "..".
int DescriptorNamed(const char* name) {
    if (*name < '0' || *name > '9')
        return -1;
    long value = 0;
    for (; *name >= '0' && *name <= '9'; ++name)
        if ((value = value * 10 + (*name - '0')) > 0x7FFFFFFF)
            return -1;
    return *name == '\0' ? static_cast<int>(value) : -1;
}

} // namespace

bool CloseListedDescriptors(int first, int keep) {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) {
            close(dir);
            return got == 0;
        }
        // The directory reads on by descriptor number, so closing one while
        // reading skips none of those after it.
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const TDirectoryEntry64*>(buffer + at);
            const int fd = DescriptorNamed(entry->name);
            if (fd >= first && fd != keep && fd != dir)
                close(fd);
            at += entry->length;
        }
    }
}

} // namespace launcher
