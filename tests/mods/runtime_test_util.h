// Shared pieces of the mod runtime tests: disc images with a known byte pattern, digests of byte ranges, a
// mods root with packages written by the test, and the runtime started on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diag/hash.h"
#include "mods/mod_runtime_state.h"
#include "mods_test_util.h"

namespace runtimetest {

namespace fs = std::filesystem;
using KelvardinV4::ModPatchTarget;
using KelvardinV4::ModResolution;
using KelvardinV4::RuntimeMods;

constexpr uint32_t kRaw = 2352;

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// A raw Mode 2 image: every sector starts with the sync pattern and its header, every other byte depends on
// its sector and position, so a range read from the wrong place hashes differently.
inline std::string raw_image(uint32_t sectors) {
    std::string bytes(size_t(sectors) * kRaw, '\0');
    for (uint32_t s = 0; s < sectors; ++s) {
        char* sector = bytes.data() + size_t(s) * kRaw;
        for (uint32_t j = 16; j < kRaw; ++j) sector[j] = char(uint8_t(s * 31u + j * 7u + (j >> 8)));
        for (int j = 1; j <= 10; ++j) sector[j] = char(0xFF);
        sector[0] = sector[11] = 0;
        const uint32_t lba = s + 150;
        sector[12] = char(bcd(lba / 4500));
        sector[13] = char(bcd(lba / 75 % 60));
        sector[14] = char(bcd(lba % 75));
        sector[15] = 2;
    }
    return bytes;
}

inline std::string sha256_hex(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_hex_lower(digest, sizeof digest);
}

inline std::string cue_for(const std::string& bin_name) {
    return "FILE \"" + bin_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

// The CHD that chdman makes of the sheet; empty when it could not.
inline fs::path make_chd(const fs::path& cue, const fs::path& chd) {
    const std::string command =
        "chdman createcd -f -i '" + cue.string() + "' -o '" + chd.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(chd) ? chd : fs::path();
}

// A package manifest with one feature "f" that is on by default, for the game "G", plus the records given.
// target_keys go into the [[target]] table.
inline std::string manifest(const std::string& id, const std::string& records, const std::string& game = "G",
                            const std::string& target_keys = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"" + game + "\"\n" + target_keys +
           "\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n" + records;
}

inline ModResolution::Write main_write(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.offset = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "p";
    w.feature = "f";
    return w;
}

inline ModResolution ok_plan(const std::string& fingerprint) {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = fingerprint;
    return plan;
}

// The runtime started on a mods root of its own (with whatever the test wrote there first); it goes back to
// "not initialised" afterwards, so no later case in the process inherits a plan.
class RuntimeTest : public ::testing::Test {
protected:
    void TearDown() override {
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution();
        s.main_exe_state = RuntimeMods::MainExeState::pending;
        s.local_view_plan = false;
    }
    fs::path mods() const { return dir.path() / "mods"; }
    bool start(const std::string& game = "G", uint32_t trigger = 0, const fs::path& exe = {}) {
        std::string error;
        const bool ok = KelvardinV4::mod_runtime_initialize(mods(), game, trigger, exe, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    modtest::ScratchDir dir;
};

}  // namespace runtimetest
