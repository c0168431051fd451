#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out) {
    return platform_read_regular_file(path, max_bytes, out, nullptr);
}

bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out,
                                FileReadFault* why) {
    FileReadFault fault_store = FileReadFault::none;
    FileReadFault& fault = why ? *why : fault_store;
    fault = FileReadFault::none;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fault = FileReadFault::cannot_open;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        fault = FileReadFault::not_regular;
        return false;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        fault = FileReadFault::too_large;
        return false;
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
        fault = FileReadFault::unreadable;
        return false;
    }
    out = std::move(bytes);
    return true;
}
