// What the translation tests share: a project root of their own with a "translations" folder, the table load
// with capture chosen, the report as a string, guest RAM and a dispatch with chosen argument registers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "tests/support/guest_boot.h"
#include "xlate/text_xlate.h"

namespace xlate_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A project root for one test, removed at its end.
class ProjectRoot {
public:
    ProjectRoot() {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
        const fs::path base = run ? fs::path(run) : fs::temp_directory_path();
        path_ = base / ("xlate_" + std::to_string(::getpid()) + "_" + t->test_suite_name() + "_" + t->name());
        fs::remove_all(path_);
        fs::create_directories(path_ / "translations");
    }
    ~ProjectRoot() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / "translations" / name, std::ios::binary) << text;
    }
    fs::path table(const std::string& name) const { return path_ / "translations" / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Loads the tables of the root for the language, with capture on or off and no PSX_LANG; returns what the load
// wrote to stderr.
inline std::string load(const ProjectRoot& root, const char* language, bool capture = false) {
    ::unsetenv("PSX_LANG");
    ::setenv("PSX_XLATE_CAPTURE", capture ? "1" : "0", 1);
    ::testing::internal::CaptureStderr();
    text_xlate_init(root.path().c_str(), language);
    return ::testing::internal::GetCapturedStderr();
}

inline std::string report(const char* query) {
    std::vector<char> buf(1 << 20);
    const int32_t n = text_xlate_debug_json(query, buf.data(), int32_t(buf.size()));
    return std::string(buf.data(), size_t(n));
}

// The number after "key": in a report.
inline long long report_number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::atoll(json.c_str() + at + key.size() + 3);
}

inline std::string hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02X", v);
        s += two;
    }
    return s;
}

// python3's Shift-JIS codec over the code points.
inline Bytes python_shift_jis(const std::vector<uint32_t>& cps) {
    std::string list;
    char piece[16];
    for (uint32_t cp : cps) {
        std::snprintf(piece, sizeof piece, "%X,", cp);
        list += piece;
    }
    const std::string command = std::string(ZP_PYTHON) +
                                " -c \"import sys; print(''.join(chr(int(c, 16)) for c in sys.argv[1].split(',') if "
                                "c).encode('shift_jis').hex())\" " +
                                list;
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
    Bytes out;
    for (size_t i = 0; i + 1 < text.size() && text[i] != '\n'; i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes as the report prints them: lower-case hex.
inline std::string report_hex(const Bytes& b) {
    std::string s = hex(b);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline uint8_t* ram() { return memory_get_ram_ptr(); }
inline void put(uint32_t address, const Bytes& b) { std::memcpy(ram() + (address & 0x1FFFFFu), b.data(), b.size()); }
inline Bytes get(uint32_t address, size_t n) {
    const uint8_t* p = ram() + (address & 0x1FFFFFu);
    return Bytes(p, p + n);
}
inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t kSp = 0x801FF00Cu;
constexpr uint32_t kScratch = (kSp & ~7u) - 2304;

// One dispatch with a0..a3 as given and sp at kSp; returns the argument registers afterwards.
struct Args {
    uint32_t a[4];
};
inline Args dispatch(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t sp = kSp,
                     uint32_t target = 0x80012340u) {
    CPUState cpu{};
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    cpu.gpr[29] = sp;
    cpu.gpr[31] = 0x80015678u;
    text_xlate_on_dispatch(&cpu, target);
    return {{cpu.gpr[4], cpu.gpr[5], cpu.gpr[6], cpu.gpr[7]}};
}

// Enough dispatches without string arguments that one of them runs the RAM-record passes.
inline void run_passes() {
    for (int i = 0; i < 512; ++i) dispatch(0);
}

// Fresh guest RAM for every test.
class XlateTest : public ::testing::Test {
protected:
    void SetUp() override { zp_test_boot_memory(); }
    void TearDown() override {
        ::unsetenv("PSX_LANG");
        ::setenv("PSX_XLATE_CAPTURE", "0", 1);
        // The test's root is gone: the load finds no tables and leaves translation off for what runs next.
        text_xlate_init(nullptr, "jp");
    }
};

}  // namespace xlate_test
