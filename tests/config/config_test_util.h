// Shared helpers of the configuration tests: a scratch folder per test and game.toml builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace cfgtest {

namespace fs = std::filesystem;

// A fresh folder that is its own project root (it holds the licence marker) and is removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (fs::temp_directory_path() / "zp-config-XXXXXX").string();
        char* made = ::mkdtemp(templ.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
        fs::create_directories(path_ / "licenses");
        write("licenses/kelvardin-LICENSE", "licence\n");
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& rel, const std::string& text) const {
        const fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
        return p;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path_ / rel, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    fs::path path_;
};

// The [game] and [recompiler] blocks every game.toml needs, with all four header values given.
inline const char* kBaseGame = "[game]\n"
                               "name = \"Test Game\"\n"
                               "exe = \"MAIN.EXE\"\n"
                               "load_address = \"0x80010000\"\n"
                               "entry_pc = \"0x80010100\"\n"
                               "text_size = \"0x20000\"\n"
                               "stack_base = \"0x801FFF00\"\n"
                               "\n"
                               "[recompiler]\n"
                               "seeds = \"seeds.txt\"\n";

// Replaces every "$P" by the text.
inline std::string with_path(std::string s, const std::string& path) {
    for (size_t at = s.find("$P"); at != std::string::npos; at = s.find("$P", at + path.size())) s.replace(at, 2, path);
    return s;
}

// Runs f and returns the text of what it threw ("" when it did not throw).
inline std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace cfgtest
