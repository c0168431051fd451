#include "platform/host_paths.h"

#include <string>

namespace KelvardinV4 {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive-letter or UNC path: absolute by the text rules, but not a path this file system can look at.
bool is_foreign_absolute(const std::string& s) { return !s.empty() && s[0] != '/' && host_path_is_absolute(s); }

// The lexical form of a drive-letter or UNC path: forward slashes, "." and ".." folded, the drive letter in
// upper case (drive letters name the same drive in either case).
std::filesystem::path foreign_normal(const std::string& s) {
    std::string t = s;
    for (char& c : t)
        if (c == '\\') c = '/';
    if (t.size() >= 2 && t[1] == ':' && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return std::filesystem::path(t).lexically_normal();
}

bool usable_relative(const std::filesystem::path& rel) {
    return !rel.empty() && !host_path_is_absolute(rel) && *rel.begin() != "..";
}

}  // namespace

bool host_path_is_absolute(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return true;  // UNC
    if (s.size() >= 3 && is_drive_letter(s[0]) && s[1] == ':' && is_sep(s[2])) return true;
    // On this system a path beginning with "/" is absolute too (including "///x", which names "/x").
    return !s.empty() && s[0] == '/';
}

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
    std::filesystem::path joined = host_path_is_absolute(path) ? path : base / path;
    if (host_path_is_absolute(joined)) return joined;
    return std::filesystem::absolute(joined);
}

std::filesystem::path relative_to_folder(const std::filesystem::path& p, const std::filesystem::path& folder) {
    if (p.empty() || folder.empty() || !host_path_is_absolute(p)) return p;
    const bool foreign_p = is_foreign_absolute(p.native());
    const bool foreign_folder = is_foreign_absolute(folder.native());
    if (foreign_p || foreign_folder) {
        // Drive-letter and UNC paths are compared by their text; one of them never lies inside a folder of
        // this file system, nor the other way round.
        if (!(foreign_p && foreign_folder)) return p;
        std::filesystem::path rel = foreign_normal(p.native()).lexically_relative(foreign_normal(folder.native()));
        return usable_relative(rel) ? rel : p;
    }
    std::error_code ec;
    std::filesystem::path cf = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return p;
    std::filesystem::path cp = std::filesystem::weakly_canonical(p, ec);
    if (ec) return p;
    std::filesystem::path rel = cp.lexically_relative(cf);
    return usable_relative(rel) ? rel : p;
}

}  // namespace KelvardinV4
