// Shared helpers of the disc tests: fixture locations, a scratch folder and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/disc_image.h"

namespace disc_test {

namespace fs = std::filesystem;

#ifdef ZP_DISC_FIXTURES  // the suites that depend on the disc fixtures made at build time
inline fs::path fixtures() { return fs::path(ZP_DISC_FIXTURES); }
#endif
inline fs::path shared_240p_dir() { return fs::path(ZP_SHARED_DIR) / "fixtures" / "discs" / "240p"; }
inline fs::path shared_240p_cue() { return shared_240p_dir() / "240pTestSuitePS1.cue"; }
inline fs::path shared_240p_bin() { return shared_240p_dir() / "240pTestSuitePS1.bin"; }

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "zp_disc_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The volume name as the program reads it: the disc identity's reading of the primary volume descriptor.
inline std::string volume_of(const std::string& path) {
    return KelvardinV4::identify_disc(path, "", 0, false, false, nullptr).volume_id;
}

}  // namespace disc_test
