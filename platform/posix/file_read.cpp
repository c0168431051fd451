/*
 * Reads regular files only, up to a size the caller sets, and words the reason when it cannot.
 * Paths are opened without blocking and judged by fstat on the open descriptor, so the file
 * checked is the file read. The whole-file readers share one checked open and one error record,
 * which is turned into text separately. The class instead keeps a descriptor open for reads at a
 * position or in sequence.
 */
#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return S_ISREG(mode) ? "" : "a special file";
}

// Uses a larger unit only when it divides exactly: 2097152 is "2 MiB", 2048 is "2 KiB", but 1536
// stays "1536 bytes".
std::string size_text(uint64_t bytes) {
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Opens path without blocking and checks it; the descriptor on success, -1 with error filled otherwise.
int open_checked(const std::filesystem::path& path, size_t max_bytes, FileReadError& error, struct stat& st) {
    error = FileReadError{};
    error.max_bytes = max_bytes;
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused below, instead of
    // hanging. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error.fault = FileReadFault::cannot_open;
        error.os_error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        // The callers pass a zeroed st, so a failed fstat reads as "a special file".
        error.kind = kind_of(st.st_mode);
        ::close(fd);
        error.fault = FileReadFault::not_regular;
        return -1;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        error.fault = FileReadFault::too_large;
        error.size = uint64_t(st.st_size);
        return -1;
    }
    return fd;
}

}  // namespace

bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out) {
    // The cast picks the FileReadError overload; a plain nullptr would fit both pointer overloads.
    return platform_read_regular_file(path, max_bytes, out, static_cast<FileReadError*>(nullptr));
}

bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out,
                                FileReadFault* why) {
    FileReadError error;
    const bool ok = platform_read_regular_file(path, max_bytes, out, &error);
    if (why) *why = error.fault;
    return ok;
}

bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out,
                                FileReadError* error_out) {
    FileReadError error_store;
    FileReadError& error = error_out ? *error_out : error_store;
    struct stat st {};
    const int fd = open_checked(path, max_bytes, error, st);
    if (fd < 0) return false;
    // The length is fixed by the size at opening, so bytes appended during the read are not picked
    // up.
    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error.os_error = errno;
        // A zero here is an early end of file. It leaves os_error at 0, which is how the message
        // later tells a shrunken file from a read error.
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
        error.fault = FileReadFault::unreadable;
        return false;
    }
    // The caller's string changes only on success.
    out = std::move(bytes);
    return true;
}

std::string platform_file_read_problem(const FileReadError& error) {
    switch (error.fault) {
    case FileReadFault::none: return "";
    case FileReadFault::cannot_open:
        return std::string("cannot be opened (") + ::strerror(error.os_error ? error.os_error : EIO) + ")";
    case FileReadFault::not_regular:
        return std::string("is ") + (*error.kind ? error.kind : "a special file") + ", not a regular file";
    case FileReadFault::too_large:
        return "is " + std::to_string(error.size) + " bytes long, more than the " + size_text(error.max_bytes) +
               " allowed";
    case FileReadFault::unreadable:
        return error.os_error ? std::string("cannot be read whole (") + ::strerror(error.os_error) + ")"
                              : std::string("cannot be read whole (it shrank while it was read)");
    }
    return "";
}

// An empty result means either a regular file or a path that stat could not reach. Links are
// followed.
const char* platform_path_kind(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    return kind_of(st.st_mode);
}

std::string platform_regular_file_problem(const std::filesystem::path& path, size_t max_bytes) {
    FileReadError error;
    struct stat st {};
    const int fd = open_checked(path, max_bytes, error, st);
    if (fd < 0) return platform_file_read_problem(error);
    ::close(fd);
    return "";
}

PlatformRegularFile::~PlatformRegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reopening closes the previous file first, even if the new open then fails. With follow_links
// false, a link as the last component is refused.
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

// pread leaves the descriptor's own offset alone, so these reads do not disturb read_some.
// Reaching the end before n bytes is a failure, and out may then be partly filled.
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

// Advances the descriptor's offset. May return fewer than n bytes, 0 at the end of the file and -1
// on an error.
long PlatformRegularFile::read_some(void* out, size_t n) const {
    for (;;) {
        const ssize_t got = ::read(fd_, out, n);
        if (got < 0 && errno == EINTR) continue;
        return long(got);
    }
}
