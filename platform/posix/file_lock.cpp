/*
 * Holds an exclusive flock on a file, created if missing, while the object keeps its descriptor
 * open. Locking first drops any lock already held, then waits until the file is free.
 */
#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

PlatformFileLock::~PlatformFileLock() { unlock(); }

bool PlatformFileLock::lock(const std::filesystem::path& path, std::string* error) {
    unlock();
    const auto fail = [&](int why) {
        if (error) *error = "cannot lock " + path.string() + ": " + std::strerror(why);
        return false;
    };
    // O_NOFOLLOW refuses a symbolic link as the last path component.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EINVAL);
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may change errno.
        const int why = errno;
        ::close(fd);
        return fail(why);
    }
    fd_ = fd;
    return true;
}

void PlatformFileLock::unlock() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor releases the lock
    fd_ = -1;
}
