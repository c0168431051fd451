// The built boot ROM image: its size, every pinned entry at its address with a generated routine behind it,
// the fixed words (reset, vector stubs, patch ranges, fill table), and the call tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cpu/dispatch.h"
#include "diag/hash.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

struct Entry {
    std::string group;
    uint32_t address;
    uint32_t room;
    std::string name;
};

std::vector<Entry> pinned_entries() {
    std::vector<Entry> out;
    std::ifstream in(ZP_ROM_ENTRIES);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        Entry e;
        std::string addr;
        f >> e.group >> addr >> e.room;
        std::getline(f, e.name);
        e.address = uint32_t(std::stoul(addr, nullptr, 16));
        out.push_back(e);
    }
    return out;
}

std::map<std::string, uint32_t> symbols() {
    std::map<std::string, uint32_t> out;
    std::ifstream in(ZP_ROM_MAP);
    std::string addr, type, name;
    while (in >> addr >> type >> name) out[name] = uint32_t(std::stoul(addr, nullptr, 16));
    return out;
}

// The address a routine is linked at: ROM code at KSEG1, kernel code at its RAM address, shell code at RAM.
uint32_t linked_address(const Entry& e) {
    if (e.group == "kernel") return e.address;
    if (e.group == "shell") return e.address - 0x1FC0A500u + 0x80030000u;
    return e.address | 0xA0000000u;
}

TEST(RomLayout, ImageSize) { EXPECT_EQ(rom_bytes().size(), 524288u); }

TEST(RomLayout, EveryPinnedEntryIsInPlaceWithARoutine) {
    const auto entries = pinned_entries();
    const auto syms = symbols();
    ASSERT_EQ(entries.size(), 526u);
    std::map<std::string, int> per_group;
    for (const Entry& e : entries) {
        char name[16];
        std::snprintf(name, sizeof name, "r_%08X", e.address);
        const auto it = syms.find(name);
        ASSERT_NE(it, syms.end()) << e.name;
        EXPECT_EQ(it->second, linked_address(e)) << e.name;
        EXPECT_NE(find_row(e.address), nullptr) << e.name << " has no generated routine";
        ++per_group[e.name.find("piece:") != std::string::npos ? e.group + " piece" : e.group];
    }
    EXPECT_EQ(per_group["rom"], 286);
    EXPECT_EQ(per_group["kernel"], 134);
    EXPECT_EQ(per_group["kernel piece"], 2);  // inner points the generated code leaves at
    EXPECT_EQ(per_group["shell"], 102);
    EXPECT_EQ(per_group["shell piece"], 2);  // the CD driver's restart and its directory walk
}

TEST(RomLayout, FixedWords) {
    const struct {
        uint32_t address, word;
        const char* what;
    } kWords[] = {
        {0x1FC00070u, 0x0BF0006Bu, "reset: J 0xBFC001AC"},
        {0x1FC00194u, 0x0FF01CE4u, "boot main: JAL 0xBFC07390"},
        {0x1FC00198u, 0xAC004C68u, "boot main: SW zero, 0x4C68 in the slot"},
        {0x1FC002A0u, 0x0FF015FCu, "boot routine: JAL 0xBFC057F0"},
        {0x1FC00378u, 0x0FF0244Bu, "boot routine: JAL 0xBFC0912C"},
        {0x1FC00394u, 0x1000FFFFu, "boot routine: halt loop"},
        {0x1FC05BBCu, 0x0FF01FA1u, "B0 request: JAL 0xBFC07E84, return 0xBFC05BC4"},
        {0x1FC05BE4u, 0x0FF01FA1u, "C0 request: JAL 0xBFC07E84, return 0xBFC05BEC"},
        {0x1FC06950u, 0x3C1A0000u, "exception stub"},
        {0x1FC06954u, 0x275A27ACu, "exception stub"},
        {0x1FC06958u, 0x03400008u, "exception stub"},
        {0x1FC0695Cu, 0x00000000u, "exception stub"},
        {0x1FC06960u, 0x24082A80u, "A0 stub"},
        {0x1FC06964u, 0x01000008u, "A0 stub"},
        {0x1FC06968u, 0u, "A0 stub"},
        {0x1FC0696Cu, 0u, "A0 stub"},
        {0x1FC06970u, 0x24082AA0u, "B0 stub"},
        {0x1FC06980u, 0x24082AC0u, "C0 stub"},
        {0x1FC06990u, 0x240A00A0u, "A0:3F stub"},
        {0x1FC06994u, 0x01400008u, "A0:3F stub"},
        {0x1FC06998u, 0x2409003Fu, "A0:3F stub"},
        {0x1FC00080u, 0u, "second start-up list"},
        {0x1FC076F4u, 0x3C020000u, "fast-path call: LUI v0, 0"},
        {0x1FC076F8u, 0x24423554u, "fast-path call: ADDIU v0, v0, 0x3554"},
        {0x1FC076FCu, 0x0040F809u, "fast-path call: JALR v0 (ra = 0x282C once copied to 0x281C)"},
        {0x1FC07700u, 0u, "fast-path call: delay slot"},
    };
    for (const auto& w : kWords) EXPECT_EQ(rom_word(w.address), w.word) << w.what;
    EXPECT_NE(rom_word(0x1FC00000u), 0xBFC00000u);
}

TEST(RomLayout, KernelWords) {
    const uint32_t kExceptionSave[] = {0, 0,           0x241A0100u, 0x8F5A0008u, 0,           0x8F5A0000u,
                                       0, 0x235A0008u, 0xAF410004u, 0xAF420008u, 0xAF43000Cu, 0xAF5F007Cu};
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(kernel_word(0x27B4 + 4 * i), kExceptionSave[i]) << i;
    for (uint32_t a = 0x281C; a < 0x2858; a += 4) EXPECT_EQ(kernel_word(a), 0u) << std::hex << a;
    const uint32_t kSioTest[] = {0x8C621074u, 0, 0x30420080u, 0x10400044u};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kernel_word(0x357C + 4 * i), kSioTest[i]) << i;
    const uint32_t kFillHeads[] = {0x5D0, 0x5B8, 0x5C0, 0x5C8};  // by misalignment 0..3
    for (uint32_t m = 0; m < 4; ++m) EXPECT_EQ(kernel_word(0x5A8 + 4 * m), kFillHeads[m]) << m;
    EXPECT_EQ(kernel_word(0x4B88), 0x4C74u);  // error word pointer: into the cleared kernel data
    // The restore escapes the generator is told of sit on the final jumps into a reloaded context: the
    // custom exception exit's and longjmp's `jr ra`.
    EXPECT_EQ(kernel_word(0x29C4), 0x03E00008u);
    EXPECT_EQ(rom_word(0x1FC0671Cu), 0x03E00008u);
}

// Data whose place and content are fixed: lengths, tables of handler addresses, identifiers, digits.
TEST(RomLayout, FixedData) {
    const struct {
        uint32_t address;
        std::vector<uint32_t> words;
        const char* what;
    } kTables[] = {
        {0x1FC09604u, {0x46A0, 0x65BC}, "kernel copy and clear lengths"},
        {0x1FC0A070u, {0x0B7C, 0x0CC0, 0x0DF0, 0x1128, 0x121C}, "CD interrupt types"},
        {0x1FC0A2CCu, {0x10, 0x20, 0x40, 0x01}, "counter mask bits"},
        {0x1FC0A324u,
         {0x2BAC, 0x2C18, 0x2C4C, 0x2CF8, 0x2D2C, 0x2D60, 0x2D74, 0x2D88, 0x2DB8, 0x2DCC, 0x2E28, 0x2E74, 0x2ED0},
         "card read steps"},
        {0x1FC0A358u,
         {0x2F9C, 0x3014, 0x3048, 0x30EC, 0x3120, 0x3168, 0x31BC, 0x31E4, 0x31F8, 0x3228},
         "card write steps"},
        {kKernelRom + 0x45EC - kKernelRam,
         {0, 0x1C6C, 0x1B7C, 0, 0, 0x1C38, 0x1B24, 0, 0, 0x1C04, 0x1ACC, 0, 0, 0x1BD0, 0x1A74, 0, 0, 0, 0x16E4, 0},
         "counter and default dispatcher records"},
    };
    for (const auto& t : kTables)
        for (size_t i = 0; i < t.words.size(); ++i)
            EXPECT_EQ(rom_word(t.address + 4 * uint32_t(i)), t.words[i]) << t.what << " " << i;
    auto text = [](uint32_t a, size_t n) {
        return std::string(reinterpret_cast<const char*>(rom_bytes().data() + (a & 0x7FFFFu)), n);
    };
    EXPECT_EQ(text(0x1FC096F8u, 6), std::string("CD001", 6));
    EXPECT_EQ(text(0x1FC1E4C0u, 16), "0123456789ABCDEF");
    EXPECT_EQ(text(0x1FC1E278u, 52), std::string(52, ' '));
    EXPECT_NE(rom_bytes()[0x7FF52], 0x45);  // not a 50 Hz image
    // Pinned data items that later work fills keep their symbols at their addresses.
    const auto syms = symbols();
    for (uint32_t a : {0x1FC095F8u, 0x1FC09FD0u, 0x1FC0A020u, 0x1FC0A380u, 0x1FC0A3D0u, 0x1FC66000u}) {
        char name[16];
        std::snprintf(name, sizeof name, "d_%08X", a);
        ASSERT_TRUE(syms.count(name)) << name;
        EXPECT_EQ(syms.at(name), a | 0xA0000000u) << name;
    }
}

// The dummy console, the default console: a terminal whose every entry leads to a routine.
TEST(RomLayout, DummyConsoleDescriptor) {
    const uint32_t d = 0x1FC0A380u;
    EXPECT_EQ(rom_word(d + 4) & 0x2u, 0x2u);  // terminal
    const uint32_t name = rom_word(d);
    ASSERT_EQ(name >> 19, 0xBFC00000u >> 19);
    EXPECT_STREQ(reinterpret_cast<const char*>(rom_bytes().data() + (name & 0x7FFFFu)), "tty");
    for (uint32_t e = 16; e < 80; e += 4) {
        const uint32_t v = rom_word(d + e);
        ASSERT_TRUE(v != 0 && (v & 3) == 0) << e;
        EXPECT_NE(find_row(table_key(v)), nullptr) << e;
    }
}

// No slot is 0 or odd, and every slot leads to a routine the backend can run.
TEST(RomLayout, CallTableSlots) {
    const struct {
        const char* table;
        uint32_t base, slots;
    } kTables[] = {{"A0", 0x464C, 192}, {"C0", 0x494C, 32}, {"B0", 0x49CC, 0x60}, {"fourth", 0x4B7C, 2}};
    for (const auto& t : kTables) {
        for (uint32_t n = 0; n < t.slots; ++n) {
            const uint32_t v = kernel_word(t.base + 4 * n);
            ASSERT_NE(v, 0u) << t.table << ":" << std::hex << n;
            ASSERT_EQ(v & 3, 0u) << t.table << ":" << std::hex << n;
            EXPECT_NE(find_row(table_key(v)), nullptr) << t.table << ":" << std::hex << n << " -> " << v;
        }
    }
    EXPECT_EQ(kernel_word(0x494C + 4 * 6), 0x27ACu);         // C0:06, read by programs as the exception entry
    EXPECT_EQ(kernel_word(0x494C + 4 * 7), 0xBFC05B64u);     // C0:07 installs the exception vector
    EXPECT_EQ(kernel_word(0x464C + 4 * 0x3F), 0xBFC04F64u);  // A0:3F printf
    EXPECT_EQ(kernel_word(0x464C + 4 * 0x44), 0xBFC057F0u);  // A0:44 cache flush
    EXPECT_EQ(kernel_word(0x49CC + 4 * 0x17), 0x29CCu);      // B0:17 return from exception
    // A0:00-09 and 3B-3E already hold what the adjustment copies from B0.
    for (uint32_t n = 0; n <= 9; ++n) EXPECT_EQ(kernel_word(0x464C + 4 * n), kernel_word(0x49CC + 4 * (0x32 + n))) << n;
    for (uint32_t n = 0x3B; n <= 0x3E; ++n)
        EXPECT_EQ(kernel_word(0x464C + 4 * n), kernel_word(0x49CC + 4 * (n + 1))) << n;
}

TEST(RomLayout, BuiltInBackendDescribesTheImage) {
    uint32_t n = 0;
    const PsxDispatchEntry* rows = ZidiZEDO_psx_dispatch_rows_for_test(&n);
    ASSERT_GT(n, 516u);
    for (uint32_t i = 1; i < n; ++i) ASSERT_LT(rows[i - 1].key, rows[i].key) << i;
    const PsxBiosImage& img = ZidiZEDO_psx_bios_image;
    EXPECT_STREQ(img.id, "ZIDIZEDO");
    EXPECT_EQ(img.built_in, 1u);
    EXPECT_EQ(img.kernel_ram_lo, 0x500u);
    EXPECT_EQ(img.kernel_ram_hi, 0x4BA0u);
    EXPECT_EQ(img.kernel_rom_offset, 0x1E4D4u);
    EXPECT_EQ(img.size, 0x80000u);
    uint32_t sum = 0;
    for (uint32_t a = 0; a < 0x80000; a += 4) sum += rom_word(0x1FC00000u + a);
    EXPECT_EQ(img.word_sum, sum);
    EXPECT_EQ(img.crc32, crc32_compute(rom_bytes().data(), rom_bytes().size()));
    EXPECT_EQ(std::strlen(img.sha256_hex), 64u);
    const PsxBiosBackend& b = ZidiZEDO_psx_bios_backend;
    ASSERT_EQ(b.kernel_patch_range_count, 3u);
    EXPECT_EQ(b.kernel_patch_ranges[0].start, 0x27B4u);
    EXPECT_EQ(b.kernel_patch_ranges[2].end, 0x358Cu);
    ASSERT_GT(b.kernel_body_count, 128u);
    for (uint32_t i = 0; i < b.kernel_body_count; ++i) {
        const PsxBiosKernelBody& k = b.kernel_bodies[i];
        EXPECT_TRUE(k.start <= k.address && k.address < k.end && k.end <= 0x4BA0u) << std::hex << k.address;
    }
}

// The image's memory bus: a BIOS profile may select the built image by its path; a missing or short file
// never runs on zeros.
TEST(RomLayoutDeath, MissingOrShortImageEndsTheProcess) {
    const std::string short_path =
        zp_test_temp_file("rom_short.bin", std::vector<uint8_t>(rom_bytes().begin(), rom_bytes().begin() + 1000));
    EXPECT_EXIT(memory_init(short_path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file " + short_path + " is 1000 bytes \\(expected 524288\\)");
    // A folder opens but reads nothing: the short-file message with 0 bytes.
    const std::string folder = ::testing::TempDir();
    EXPECT_EXIT(memory_init(folder.c_str()), ::testing::ExitedWithCode(1), "is 0 bytes \\(expected 524288\\)");
}

}  // namespace
