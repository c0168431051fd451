// Reading a file a user or a package names: opened without blocking (a FIFO there must not hang the program),
// taken only when it is a regular file, and refused above a size cap.
#pragma once

#include <cstddef>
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
