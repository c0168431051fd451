// Discs for the boot shell's tests: ISO9660 images that xorriso makes in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/guest_program.h"

namespace shell_discs {

namespace fs = std::filesystem;

// A folder of this test's own, removed at the end.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& prefix) {
        path = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// An ISO9660 image (no Rock Ridge) at dir/made.iso holding the named files, each one line long; its bytes.
inline std::vector<uint8_t> make_image(const fs::path& dir, const std::vector<std::string>& files) {
    const fs::path tree = dir / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    for (const std::string& f : files) std::ofstream(tree / f) << f << "\n";
    const fs::path iso = dir / "made.iso";
    const std::string cmd = "xorriso -rockridge off -as mkisofs -quiet -V SHELL -o '" + iso.string() + "' '" +
                            tree.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file_bytes(iso.string());
}

}  // namespace shell_discs
