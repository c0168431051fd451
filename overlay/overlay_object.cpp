// Opening an overlay object for loading. The dynamic loader maps every loadable segment straight from the file
// and touches its pages at once: a segment that runs past the end of a truncated or damaged file kills the
// process with a bus error. So the ELF header and program headers are read through the open descriptor first,
// and the very file that passed is the one loaded, through that descriptor.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/overlay_loader_internal.h"
#include "platform/abi.h"
#include "platform/env.h"

namespace ovl {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "overlay objects: no ELF machine for this platform"
#endif

bool read_at(int fd, void* buf, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

}  // namespace

const char* object_image_fault(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
    const uint64_t size = uint64_t(st.st_size);
    Elf64_Ehdr eh;
    if (size < sizeof eh || !read_at(fd, &eh, sizeof eh, 0)) return "it is too short to be a shared object";
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "it is not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != kMachine)
        return "it is built for another machine";
    if (eh.e_type != ET_DYN) return "it is not a shared object";
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum >= PN_XNUM || eh.e_phoff > size ||
        uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size - eh.e_phoff)
        return "its program headers lie outside the file (truncated or damaged)";
    int loads = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!read_at(fd, &ph, sizeof ph, eh.e_phoff + uint64_t(i) * sizeof ph))
            return "its program headers cannot be read";
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return "a loadable segment lies outside the file (truncated or damaged)";
        if (ph.p_type == PT_LOAD) {
            if (ph.p_filesz > ph.p_memsz) return "a loadable segment is larger in the file than in memory";
            ++loads;
        }
    }
    if (loads == 0) return "it has no loadable segment";
    return nullptr;
}

// The dynamic loader hands back an object already loaded under the same name, and descriptor numbers come
// back: a committed object loaded as "/proc/self/fd/5" would be returned again for the next object opened as
// descriptor 5. So each load goes through a name of its own, a link to the descriptor in a private folder made
// for it and removed after the load.
void* dlopen_descriptor(int fd) {
    static std::atomic<uint64_t> s_seq{0};
    const char* tmp = platform_env_string("TMPDIR");
    char folder[PATH_MAX];
    std::snprintf(folder, sizeof folder, "%s/zorvane-overlay-%d-%llu-XXXXXX", tmp && *tmp ? tmp : "/tmp",
                  int(::getpid()), (unsigned long long)++s_seq);
    if (!::mkdtemp(folder)) return nullptr;
    char link[PATH_MAX + 32], target[64];
    std::snprintf(link, sizeof link, "%s/object%s", folder, kPlatformSharedLibExtension);
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    void* handle = nullptr;
    if (::symlink(target, link) == 0) {
        handle = ::dlopen(link, RTLD_NOW | RTLD_LOCAL);
        ::unlink(link);
    }
    ::rmdir(folder);
    return handle;
}

void* load_checked_object(const char* path, bool report) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (report)
            loader_refuse("refusing %s: it cannot be opened (%s) -- its code stays interpreted", path,
                          std::strerror(errno));
        return nullptr;
    }
    void* handle = nullptr;
    if (const char* why = object_image_fault(fd)) {
        if (report) loader_refuse("refusing %s: %s -- its code stays interpreted", path, why);
    } else {
        handle = dlopen_descriptor(fd);
        if (!handle && report) loader_refuse("LoadLibrary(%s) failed: %s", path, ::dlerror());
    }
    ::close(fd);
    return handle;
}

}  // namespace ovl
