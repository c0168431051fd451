// Shared pieces of the disc layer's tests: a small ISO 9660 disc written sector by sector (raw 2352-byte
// sectors of chosen modes, or the same user data as a 2048-byte image), and a fixture that gives each test a
// fresh mod runtime record with a plan filled in by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "disc/iso_interface.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mods_test_util.h"

namespace disc_layer_test {

namespace fs = std::filesystem;
using KelvardinV4::ModPatchTarget;
using KelvardinV4::ModResolution;
using KelvardinV4::RuntimeMods;

constexpr uint32_t kRaw = 2352, kUser = 2048;

// The layout of the test disc.
constexpr uint32_t kRootLba = 18, kDataDirLba = 19, kCnfLba = 20;
constexpr uint32_t kFileLba = 21, kFileSize = 5000;  // DATA/FILE.BIN: sectors 21-23
constexpr uint32_t kForm2FileLba = 24;               // DATA/FORM2.BIN: 4096 bytes, its second sector Form 2
constexpr uint32_t kMode1FileLba = 26;               // DATA/MODE1.BIN: one Mode 1 sector
constexpr uint32_t kDeepLba = 27;                    // the large directories' sectors: 513 of them
constexpr uint32_t kDiscSectors = kDeepLba + 513;
const std::string kCnfText = "BOOT = cdrom:\\MAIN.EXE;1\r\n";

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The byte of FILE.BIN at a position (the rest of its last sector is 0xEE).
inline uint8_t file_byte(uint32_t i) { return uint8_t(i * 7 + 3); }

enum class Kind { form1, form2, mode1 };

struct Sector {
    Kind kind = Kind::form1;
    std::vector<uint8_t> user = std::vector<uint8_t>(kUser, 0);
};

inline std::vector<uint8_t> raw_sector(uint32_t lba, const Sector& s) {
    std::vector<uint8_t> raw(kRaw, 0);
    std::memset(raw.data() + 1, 0xFF, 10);
    const uint32_t v = lba + 150;
    raw[12] = bcd(v / 4500), raw[13] = bcd((v / 75) % 60), raw[14] = bcd(v % 75);
    if (s.kind == Kind::mode1) {
        raw[15] = 1;
        std::memcpy(raw.data() + 16, s.user.data(), kUser);
        return raw;
    }
    raw[15] = 2;
    const uint8_t submode = s.kind == Kind::form2 ? 0x20 : 0x08;
    raw[18] = raw[22] = submode;
    std::memcpy(raw.data() + 24, s.user.data(), kUser);
    return raw;
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {  // both-endian
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)), b[at + 7 - i] = uint8_t(v >> (8 * i));
}

// Appends one directory record.
inline void record(std::vector<uint8_t>& dir, size_t& at, const std::string& name, uint32_t lba, uint32_t size,
                   bool directory) {
    const size_t length = (33 + name.size() + 1) & ~size_t(1);
    dir[at] = uint8_t(length);
    put32(dir, at + 2, lba);
    put32(dir, at + 10, size);
    dir[at + 25] = directory ? 0x02 : 0x00;
    dir[at + 32] = uint8_t(name.size());
    std::memcpy(dir.data() + at + 33, name.data(), name.size());
    at += length;
}

inline std::vector<uint8_t> directory(uint32_t self, uint32_t parent,
                                      const std::vector<std::tuple<std::string, uint32_t, uint32_t, bool>>& entries) {
    std::vector<uint8_t> dir(kUser, 0);
    size_t at = 0;
    record(dir, at, std::string(1, '\0'), self, kUser, true);
    record(dir, at, std::string(1, '\1'), parent, kUser, true);
    for (const auto& [name, lba, size, is_dir] : entries) record(dir, at, name, lba, size, is_dir);
    return dir;
}

// The test disc's sectors:
//   16 volume descriptor; 18 root: DATA/, SYSTEM.CNF, EXACT/ (1 MiB) and HUGE/ (1 MiB + 2048) sharing sectors
//   27-539, DEEP.BIN recorded in the last sector of EXACT, FAR.BIN in the one sector HUGE has beyond it;
//   19 DATA: FILE.BIN (5000 bytes), FORM2.BIN, MODE1.BIN.
inline std::vector<Sector> disc_sectors() {
    std::vector<Sector> s(kDiscSectors);
    std::vector<uint8_t>& pvd = s[16].user;
    pvd[0] = 1;
    std::memcpy(pvd.data() + 1, "CD001", 5);
    pvd[6] = 1;
    size_t at = 156;
    record(pvd, at, std::string(1, '\0'), kRootLba, kUser, true);
    s[kRootLba].user = directory(kRootLba, kRootLba,
                                 {{"DATA", kDataDirLba, kUser, true},
                                  {"SYSTEM.CNF;1", kCnfLba, uint32_t(kCnfText.size()), false},
                                  {"EXACT", kDeepLba, 1u << 20, true},
                                  {"HUGE", kDeepLba, (1u << 20) + kUser, true}});
    s[kDataDirLba].user = directory(kDataDirLba, kRootLba,
                                    {{"FILE.BIN;1", kFileLba, kFileSize, false},
                                     {"FORM2.BIN;1", kForm2FileLba, 2 * kUser, false},
                                     {"MODE1.BIN;1", kMode1FileLba, kUser, false}});
    std::memcpy(s[kCnfLba].user.data(), kCnfText.data(), kCnfText.size());
    for (uint32_t i = 0; i < 3 * kUser; ++i)
        s[kFileLba + i / kUser].user[i % kUser] = i < kFileSize ? file_byte(i) : 0xEE;
    s[kForm2FileLba].user.assign(kUser, 0x11);
    s[kForm2FileLba + 1].kind = Kind::form2;
    s[kForm2FileLba + 1].user.assign(kUser, 0x22);
    s[kMode1FileLba].kind = Kind::mode1;
    s[kMode1FileLba].user.assign(kUser, 0x33);
    // The directory sectors before the last ones are empty: a zero length byte ends each.
    s[kDeepLba + 511].user = directory(kDeepLba, kRootLba, {{"DEEP.BIN;1", kFileLba, kFileSize, false}});
    s[kDeepLba + 512].user = directory(kDeepLba, kRootLba, {{"FAR.BIN;1", kFileLba, kFileSize, false}});
    return s;
}

// The disc as a raw image ("disc.bin") or as its user data only ("disc.iso"); the image's path.
inline fs::path write_disc(const modtest::ScratchDir& dir, bool raw,
                           const std::vector<Sector>& sectors = disc_sectors()) {
    std::string bytes;
    for (uint32_t lba = 0; lba < sectors.size(); ++lba) {
        const std::vector<uint8_t> b = raw ? raw_sector(lba, sectors[lba]) : sectors[lba].user;
        bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return dir.write(raw ? "disc.bin" : "disc.iso", bytes);
}

// A reader of the disc interface the drive reads through, closed at the end.
struct Reader {
    PS1::ISOReader* r;
    explicit Reader(const fs::path& p) : r(iso_open(p.c_str())) {}
    ~Reader() { iso_close(r); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

inline std::shared_ptr<const std::vector<uint8_t>> bytes_of(std::vector<uint8_t> v) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

inline ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> expected,
                                       std::vector<uint8_t> replace) {
    ModResolution::Write w;
    w.target = target;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "pkg";
    w.feature = "disc";
    return w;
}

inline ModResolution::Overlay disc_overlay(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> payload) {
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = bytes_of(std::move(payload));
    o.package = "pkg";
    o.feature = "disc";
    return o;
}

// Each test starts from a fresh, initialised record with an empty ok plan, the drive's layer off; the record
// is emptied again afterwards.
class DiscLayer : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        state().initialized = false;
        state().plan.ok = false;
    }
    static RuntimeMods& state() { return KelvardinV4::mod_runtime_state(); }
    static void reset() {
        RuntimeMods& s = state();
        s.disc_extents.clear();
        s.audio_tracks.clear();
        s.extent_start_lba = 0;
        s.disc_additions_open = false;
        s.plan = ModResolution{};
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, 'f');
        s.disc_path.clear();
        s.effective_disc_path.clear();
        s.initialized = true;
        s.disc_layer_enabled = false;
        s.disc_plan_rejected = false;
        s.current_plugin = nullptr;
        KelvardinV4::mod_build_disc_indices(s);
    }
    // Installs the writes and overlays as the plan's and indexes them.
    static void install(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {}) {
        state().plan.writes = std::move(writes);
        state().plan.overlays = std::move(overlays);
        KelvardinV4::mod_build_disc_indices(state());
    }
};

}  // namespace disc_layer_test
