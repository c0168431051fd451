// The files a benchmark reads: guest programs, symbol maps and the boot ROM the build made. Read as regular files
// with a cap, like every other file the programs read; a missing input ends the benchmark with its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_read.h"

namespace bench_inputs {

inline std::string text(const std::filesystem::path& path) {
    std::string out;
    if (!platform_read_regular_file(path, size_t(64) << 20, out)) {
        std::fprintf(stderr, "benchmark input '%s' cannot be read: build it first\n", path.string().c_str());
        std::exit(1);
    }
    return out;
}

inline std::vector<uint8_t> bytes(const std::filesystem::path& path) {
    const std::string t = text(path);
    return std::vector<uint8_t>(t.begin(), t.end());
}

}  // namespace bench_inputs
