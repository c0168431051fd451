// The executable's folder from the kernel's link to the running image, with argv[0] as the fallback.
#include "platform/exe_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) return fs::path(".");
    fs::path folder = absolute.lexically_normal().parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

fs::path platform_exe_dir_from_argv0(const char* argv0) {
    if (argv0 == nullptr || argv0[0] == '\0') return fs::path(".");
    if (std::strchr(argv0, '/') != nullptr) return folder_of(fs::path(argv0));

    // A bare name was found by the shell on PATH; look for it the same way.
    const char* search = platform_env_string("PATH");
    if (search == nullptr) return fs::path(".");
    std::string list(search);
    size_t start = 0;
    while (start <= list.size()) {
        size_t stop = list.find(':', start);
        if (stop == std::string::npos) stop = list.size();
        std::string entry = list.substr(start, stop - start);
        fs::path candidate = fs::path(entry.empty() ? "." : entry) / argv0;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return folder_of(candidate);
        start = stop + 1;
    }
    return fs::path(".");
}

fs::path platform_exe_dir(const char* argv0) {
    std::error_code ec;
    fs::path image = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && image.is_absolute()) {
        fs::path folder = image.parent_path();
        if (!folder.empty()) return folder;
    }
    return platform_exe_dir_from_argv0(argv0);
}
