// Host path rules: what counts as an absolute path, resolution against a base folder, and the relative form
// of a path inside a folder. Stateless; callable from any thread.
#pragma once

#include <filesystem>

namespace KelvardinV4 {

// Absolute: a drive letter with a colon and a root separator, a UNC prefix (two separators and a name), or,
// on this system, a path beginning with "/".
bool host_path_is_absolute(const std::filesystem::path& path);
// An absolute path stays; a relative one is taken below base. The result is absolute.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);
// The path relative to folder when it lies inside it, else the path unchanged. Never fails.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace KelvardinV4
