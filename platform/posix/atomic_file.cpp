// Crash-safe file replacement: temporary file, fflush + fsync, rename, then a best-effort sync of the folder
// so the rename itself survives a power loss.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> s_temp_serial{0};

void set_error(std::string* error, const std::string& what, const fs::path& path, int err) {
    if (error == nullptr) return;
    *error = what + " '" + path.string() + "': " + std::strerror(err);
}

struct BytesToWrite {
    const void* data;
    size_t size;
};

bool write_bytes(FILE* file, void* user) {
    const auto* bytes = static_cast<const BytesToWrite*>(user);
    return bytes->size == 0 || std::fwrite(bytes->data, 1, bytes->size, file) == bytes->size;
}

thread_local int s_no_final_link_depth = 0;

// The file a write really replaces: a symbolic link (or a chain of them) is followed to its target, relative
// links from the link's own folder, so a file kept behind a link receives the new content and the link stays.
// A target that does not exist yet is where the link points. Each hop is followed only where the kernel would
// let an open follow it (a link planted by another user in a shared sticky folder is not), and not at all while
// a no-link scope is open. False with *why set for a refused link, a loop or an unreadable link.
bool follow_links(const fs::path& path, fs::path* out, std::string* why) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p;
            return true;
        }
        if (s_no_final_link_depth > 0) {
            *why = "refusing to write through the link '" + p.string() + "': a requested path may not be a link";
            return false;
        }
        const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        struct stat folder_st;
        if (stat(folder.c_str(), &folder_st) != 0 ||
            !platform_link_may_be_followed(st.st_uid, folder_st.st_uid, folder_st.st_mode, geteuid())) {
            *why = "refusing to write through the link '" + p.string() +
                   "': it belongs to another user in a shared folder";
            return false;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) {
            *why = "cannot follow the link '" + path.string() + "': " + ec.message();
            return false;
        }
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    *why = "cannot follow the link '" + path.string() + "': " + std::strerror(ELOOP);
    return false;
}

void sync_folder(const fs::path& folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool platform_write_file_atomic_with(const fs::path& given, PlatformFileWriter writer, void* user, std::string* error,
                                     bool durable) {
    if (given.empty() || !given.has_filename()) {
        if (error != nullptr) *error = "cannot write '" + given.string() + "': not a file name";
        return false;
    }
    fs::path path;
    std::string why;
    if (!follow_links(given, &path, &why)) {
        std::fprintf(stderr, "kelvardin: %s\n", why.c_str());
        if (error != nullptr) *error = why;
        return false;
    }
    // The replacement keeps the permissions of the file it replaces (a private 0600 file stays private); a new
    // file gets the usual 0666 less the umask.
    struct stat old_st;
    const bool replacing = stat(path.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode);

    // Same folder as the target, so the rename never crosses a file system; pid and serial keep concurrent
    // writers (other processes, other threads) off each other's temporaries.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path;
        temp += ".tmp" + std::to_string(getpid()) + "_" + std::to_string(s_temp_serial.fetch_add(1));
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, "cannot create a temporary file beside", path, errno);
        return false;
    }
    if (replacing && fchmod(fd, old_st.st_mode & 07777) != 0) {
        const int err = errno;
        close(fd);
        unlink(temp.c_str());
        set_error(error, "cannot keep the permissions of", path, err);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        set_error(error, "cannot open a temporary file beside", path, err);
        return false;
    }

    errno = 0;
    bool written = writer(file, user);
    int err = errno;
    if (!written) {
        bool stream_failed = std::ferror(file) != 0;
        std::fclose(file);
        unlink(temp.c_str());
        if (stream_failed && err != 0) {
            set_error(error, "cannot write", path, err);
        } else if (error != nullptr) {
            *error = "writing '" + path.string() + "' was abandoned";
        }
        return false;
    }
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        err = errno;
        std::fclose(file);
        unlink(temp.c_str());
        set_error(error, "cannot write", path, err);
        return false;
    }
    if (durable && fsync(fileno(file)) != 0) {
        err = errno;
        std::fclose(file);
        unlink(temp.c_str());
        set_error(error, "cannot flush", path, err);
        return false;
    }
    if (std::fclose(file) != 0) {
        err = errno;
        unlink(temp.c_str());
        set_error(error, "cannot close", path, err);
        return false;
    }
    err = durable ? platform_publish_file(temp, path) : (std::rename(temp.c_str(), path.c_str()) != 0 ? errno : 0);
    if (err != 0) {
        unlink(temp.c_str());
        set_error(error, "cannot replace", path, err);
        return false;
    }
    return true;
}

bool platform_write_file_atomic(const fs::path& path, const void* data, size_t size, std::string* error) {
    BytesToWrite bytes{data, size};
    return platform_write_file_atomic_with(path, write_bytes, &bytes, error);
}

bool platform_link_may_be_followed(uid_t link_owner, uid_t folder_owner, mode_t folder_mode, uid_t user) {
    const bool shared_sticky = (folder_mode & S_ISVTX) != 0 && (folder_mode & S_IWOTH) != 0;
    return !shared_sticky || link_owner == user || link_owner == folder_owner;
}

PlatformNoFinalLinkScope::PlatformNoFinalLinkScope() { ++s_no_final_link_depth; }
PlatformNoFinalLinkScope::~PlatformNoFinalLinkScope() { --s_no_final_link_depth; }

int platform_publish_file(const fs::path& temp, const fs::path& path) {
    if (std::rename(temp.c_str(), path.c_str()) != 0) return errno;
    sync_folder(path.parent_path());
    return 0;
}
