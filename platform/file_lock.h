// An advisory lock on a lock file, so that programs sharing a file take turns at changing it. The lock is the
// host's whole-file lock (flock): it is released when the holder closes it or ends, however it ends.
#pragma once

#include <filesystem>
#include <string>

class PlatformFileLock {
public:
    PlatformFileLock() = default;
    ~PlatformFileLock();
    PlatformFileLock(const PlatformFileLock&) = delete;
    PlatformFileLock& operator=(const PlatformFileLock&) = delete;

    // Opens the lock file (created 0644 when missing; a link or anything but a regular file there is refused,
    // never followed) and waits until this process holds it alone. False with *error naming the file and why.
    bool lock(const std::filesystem::path& path, std::string* error);
    void unlock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
