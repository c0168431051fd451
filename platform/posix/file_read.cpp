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

PlatformRegularFile::~PlatformRegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PlatformRegularFile::open(const std::filesystem::path& path, bool follow_links) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = uint64_t(st.st_size);
    mtime_ns_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool PlatformRegularFile::read_at(uint64_t position, void* out, size_t n) const {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, bytes + done, n - done, off_t(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

long PlatformRegularFile::read_some(void* out, size_t n) const {
    for (;;) {
        const ssize_t got = ::read(fd_, out, n);
        if (got < 0 && errno == EINTR) continue;
        return long(got);
    }
}
