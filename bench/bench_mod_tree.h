// A temporary folder for a mod benchmark's tree, made once and removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct BenchModTree {
    std::filesystem::path root;  // <temporary folder>/mods
    ~BenchModTree() {
        std::error_code ec;
        std::filesystem::remove_all(root.parent_path(), ec);
    }
};

// A fresh temporary folder named after the benchmark, and the "mods" path inside it (not created).
inline std::filesystem::path bench_mods_root(const char* name) {
    std::string templ =
        (std::filesystem::temp_directory_path() / (std::string("zp-bench-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) std::abort();
    return std::filesystem::path(templ) / "mods";
}
