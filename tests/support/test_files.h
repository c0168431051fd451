// Reading back, in a test, a file the code under test wrote or left in place: by the rule the program reads the
// files users name (no blocking open, regular files only, capped), so a fault that leaves a FIFO, a folder or a
// device at the name fails the test with the reason instead of hanging it. A file that is not there reads as
// empty, as a plain stream would.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_read.h"

namespace zp_test {

inline std::string read_file_text(const std::filesystem::path& path, size_t max_bytes = size_t(256) << 20) {
    std::string bytes;
    FileReadError error;
    if (!platform_read_regular_file(path, max_bytes, bytes, &error)) {
        if (error.fault != FileReadFault::cannot_open)
            ADD_FAILURE() << path << " " << platform_file_read_problem(error);
        bytes.clear();
    }
    return bytes;
}

inline std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path, size_t max_bytes = size_t(256) << 20) {
    const std::string text = read_file_text(path, max_bytes);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace zp_test
