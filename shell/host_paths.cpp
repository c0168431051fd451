/*
 * Recognises absolute paths in both POSIX and Windows spelling, anchors relative ones to a base,
 * and shortens absolute ones that lie inside a folder.
 */
#include "shell/host_paths.h"

#include <string>

namespace KelvardinV4 {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool host_path_is_absolute(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return true;  // UNC
    if (s.size() >= 3 && is_drive_letter(s[0]) && s[1] == ':' && is_sep(s[2])) return true;
    return !s.empty() && s[0] == '/';
}

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
    // Tested before joining because a POSIX path library takes "C:/x" as relative and would append
    // it to base.
    std::filesystem::path joined = host_path_is_absolute(path) ? path : base / path;
    if (host_path_is_absolute(joined)) return joined;
    // Reached when base is relative too; the current directory then anchors the result.
    return std::filesystem::absolute(joined);
}

std::filesystem::path relative_to_folder(const std::filesystem::path& p, const std::filesystem::path& folder) {
    if (p.empty() || folder.empty() || !host_path_is_absolute(p)) return p;
    std::error_code ec;
    std::filesystem::path cf = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return p;
    std::filesystem::path cp = std::filesystem::weakly_canonical(p, ec);
    if (ec) return p;
    std::filesystem::path rel = cp.lexically_relative(cf);
    // Components are compared, not characters: for folder /a/b, /a/b/c gives "c", while /a/bc
    // gives "../bc" and p comes back unchanged.
    if (!rel.empty() && !host_path_is_absolute(rel) && *rel.begin() != "..") return rel;
    return p;
}

}  // namespace KelvardinV4
