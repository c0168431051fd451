/*
 * Looks through the folders of PATH for a file named gcc, cc or clang and keeps the answer for the
 * rest of the process.
 */
#include "overlay/overlay_loader.h"
#include "platform/env.h"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {

// Whether a C compiler is on PATH; folder entries of 480 characters or more are skipped.
int autocompile_toolchain_available(void) {
    // -1 means not searched yet; 0 is stored before the search, so a missing PATH or a fruitless
    // search is not repeated.
    static int cached = -1;
    if (cached >= 0) return cached;
    cached = 0;
    const char* path = platform_env_string("PATH");
    if (!path) return cached;
    std::string all(path);
    size_t start = 0;
    while (start <= all.size() && !cached) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && dir.size() < 480) {
            for (const char* name : {"gcc", "cc", "clang"}) {
                std::error_code ec;
                // With an error_code, a folder that can't be examined counts as a miss instead of
                // throwing.
                if (std::filesystem::exists(std::filesystem::path(dir) / name, ec)) {
                    cached = 1;
                    break;
                }
            }
        }
        start = end + 1;
    }
    return cached;
}

}  // extern "C"
