// Reading a file a user or a package names: opened without blocking (a FIFO there must not hang the program),
// taken only when it is a regular file, and refused above a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The whole file into out. False, with out untouched, when it cannot be opened, is not a regular file, is larger
// than max_bytes or cannot be read whole.
bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out);

// Why a read above failed, for a message naming the reason.
enum class FileReadFault { none, cannot_open, not_regular, too_large, unreadable };
// As above, with the reason in *why (none on success).
bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out,
                                FileReadFault* why);

// A refused read in the words a message needs: what the path turned out to be and how large it was.
struct FileReadError {
    FileReadFault fault = FileReadFault::none;
    int os_error = 0;       // errno of a failed open or read
    const char* kind = "";  // "a folder", "a FIFO", "a device", "a socket", "a special file" when not regular
    uint64_t size = 0;      // the size found when it was too large
    size_t max_bytes = 0;   // the cap it was read under
};
bool platform_read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out,
                                FileReadError* error);
// The reason as the end of a sentence that begins with the file's name: "is a FIFO, not a regular file",
// "is 3221225472 bytes long, more than the 1 MiB allowed", "cannot be opened (No such file or directory)".
std::string platform_file_read_problem(const FileReadError& error);
// What a path that is there is when it is no regular file (links followed): "a folder", "a FIFO", "a device",
// "a socket", "a special file"; empty for a regular file or nothing there.
const char* platform_path_kind(const std::filesystem::path& path);
// The same test without reading: empty when path is a regular file of at most max_bytes, else the reason as
// above (for files another reader opens later, such as an image a worker decodes).
std::string platform_regular_file_problem(const std::filesystem::path& path, size_t max_bytes);

// A large file a user or a package names (a disc image, a patch), read in pieces: opened for reading without
// blocking, taken only when it is a regular file, its size and modification time as they were at the open.
class PlatformRegularFile {
public:
    PlatformRegularFile() = default;
    ~PlatformRegularFile();
    PlatformRegularFile(const PlatformRegularFile&) = delete;
    PlatformRegularFile& operator=(const PlatformRegularFile&) = delete;

    // False when the path cannot be opened or is not a regular file; follow_links false refuses a link.
    bool open(const std::filesystem::path& path, bool follow_links = true);
    bool is_open() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    int64_t mtime_ns() const { return mtime_ns_; }
    // Exactly n bytes at position; false when they cannot all be read.
    bool read_at(uint64_t position, void* out, size_t n) const;
    // The next bytes from the current position: how many were read, 0 at the end, -1 on an error.
    long read_some(void* out, size_t n) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    int64_t mtime_ns_ = 0;
};
