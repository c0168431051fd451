// BIOS profile loader: values, defaults and messages.
#include "config/bios_profile.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::ScratchDir;
using cfgtest::thrown;
using cfgtest::with_path;

namespace {

// The loader reads addresses and sizes from quoted strings as hexadecimal, with or without a 0x
// prefix, so '80000' means 0x80000. Optional keys are left out here on purpose: the first half of
// the next test checks what the loader fills in for them, and adding one would stop its default
// from being tested.
const char* kProfile =
    "[program]\nname = 'ZidiZEDO'\nrom = 'bios/scph1001.bin'\nload_address = 'BFC00000'\ntext_size = '80000'\n"
    "[recompiler]\nseeds = 'bios_seeds.txt'\n";

}  // namespace

// Loads two profiles in turn: a short one that shows the defaults, then one that sets nearly
// everything and shows which value wins. Relative paths come out joined to the directory holding
// the profile, which is also the project root.
TEST(BiosProfile, ValuesAndDefaults) {
    ScratchDir dir;
    BiosConfig b = load_bios_config(dir.write("bios.toml", kProfile));
    EXPECT_EQ(b.config_path, dir.path() / "bios.toml");
    EXPECT_EQ(b.project_root, dir.path());
    EXPECT_EQ(b.program.name, "ZidiZEDO");
    EXPECT_EQ(b.rom_path, dir.path() / "bios/scph1001.bin");
    // With no entry_pc in the profile, the entry point falls back to load_address.
    EXPECT_EQ(b.program.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.program.text_size, 0x80000u);
    EXPECT_EQ(b.recompiler.seeds, dir.path() / "bios_seeds.txt");
    EXPECT_EQ(b.recompiler.out_dir, dir.path() / "generated");
    EXPECT_TRUE(b.recompiler.strict);
    // The default stem is the ROM's file name without directory or extension: 'bios/scph1001.bin'
    // gives "scph1001". The program name plays no part.
    EXPECT_EQ(b.recompiler.out_stem, "scph1001");
    EXPECT_EQ(b.recompiler.runtime_exports.shell_entry_phys, 0u);

    // This profile holds competing keys, [game] beside [program] and exe beside rom, so that the
    // checks below can tell which one the loader prefers.
    b = load_bios_config(dir.write(
        "full.toml",
        "[game]\nname = 'ignored'\n"
        "[program]\nname = 'P'\nid = 'SCPH'\nrom = 'a.rom'\nexe = 'b.exe'\nload_address = '1'\nentry_pc = '2'\n"
        "text_size = '3'\n[program.image]\nsha256 = 'abc'\nredistributable = true\n"
        "[recompiler]\nseeds = 's'\nout_dir = '/abs/out'\nstrict = false\nout_stem = 'stem'\n"
        "[[recompiler.bios_vectors]]\nram_addr = 'A0'\nindex_reg = 9\ntable_rom_addr = 'BFC10000'\ntable_count = "
        "4294967297\n"
        "[[recompiler.bios_aliases]]\nram_addr = 'B0'\ntarget_key = 'C0'\n"
        "[recompiler.address_model]\nnormalize_mask = '1fffffff'\n"
        "[[recompiler.address_model.copy]]\nname = 'kernel'\nrom_lo = '1'\nrom_hi = '2'\nram_lo = '3'\nruntime_base = "
        "'4'\n"
        "dispatch_key = 'ram'\nkernel_bless = true\n"
        "[[recompiler.install_slots]]\nram_addr = '500'\n"
        "[[recompiler.install_slots]]\nram_addr = '600'\nlen = '20'\nresume = 'none'\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = '30000'\ndeliver_event_ret = '1234'\n"));
    // [program] wins when a [game] block is present too.
    EXPECT_EQ(b.program.name, "P");
    EXPECT_EQ(b.program.id, "SCPH");
    EXPECT_EQ(b.rom_path, dir.path() / "a.rom");
    // An explicit entry_pc overrides load_address, which is 1 here.
    EXPECT_EQ(b.program.entry_pc, 2u);
    EXPECT_EQ(b.program.image.sha256, "abc");
    EXPECT_TRUE(b.program.image.redistributable);
    // An absolute path is kept as written and not joined to the project root.
    EXPECT_EQ(b.recompiler.out_dir, std::filesystem::path("/abs/out"));
    EXPECT_EQ(b.recompiler.out_stem, "stem");
    ASSERT_EQ(b.recompiler.bios_vectors.size(), 1u);
    // 4294967297 is 2^32 + 1; only its low 32 bits are kept, which leaves 1.
    EXPECT_EQ(b.recompiler.bios_vectors[0].table_count, 1);
    EXPECT_EQ(b.recompiler.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(b.recompiler.bios_aliases[0].target_key, 0xC0u);
    ASSERT_EQ(b.recompiler.address_model.copy.size(), 1u);
    EXPECT_TRUE(b.recompiler.address_model.copy[0].dispatch_key);
    EXPECT_TRUE(b.recompiler.address_model.copy[0].kernel_bless);
    ASSERT_EQ(b.recompiler.install_slots.size(), 2u);
    // The first slot gives only ram_addr, so len takes its default of 16 and resume is 0. The
    // second slot's '20' is hexadecimal, so its length is 32 bytes, and its 'none' is stored as 2.
    EXPECT_EQ(b.recompiler.install_slots[0].len, 16u);
    EXPECT_EQ(b.recompiler.install_slots[0].resume, 0);
    EXPECT_EQ(b.recompiler.install_slots[1].len, 0x20u);
    EXPECT_EQ(b.recompiler.install_slots[1].resume, 2);
    EXPECT_EQ(b.recompiler.runtime_exports.shell_entry_phys, 0x30000u);
    EXPECT_EQ(b.recompiler.runtime_exports.deliver_event_ret, 0x1234u);
}

// Each case writes a profile, loads it and compares the whole exception text, so any rewording in
// the loader must be matched here. An empty expected message means the load must succeed.
TEST(BiosProfile, Messages) {
    ScratchDir dir;
    const std::string p = (dir.path() / "bios.toml").string();
    const std::string rec = "[recompiler]\nseeds = 's'\n";
    // Together with rec this makes a profile that loads, so a case that appends a block to both
    // fails only because of that block.
    const std::string prog = "[program]\nname = 'P'\nrom = 'x.bin'\nload_address = '1'\ntext_size = '1'\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"runtime block even empty", prog + rec + "[runtime]\n",
         "$P: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options belong "
         "in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by [recompiler.runtime_exports]: "
         "shell_entry_phys enables the boot-skip, deliver_event_ret enables the kernel-call HLE tier.)"},
        {"no program", rec, "$P: missing [program] (or [game]) block"},
        {"no rom", "[program]\nname = 'P'\n" + rec, "$P: [program] missing 'rom' or 'exe' field"},
        {"no recompiler", prog, "$P: missing [recompiler] block"},
        {"no seeds", prog + "[recompiler]\n", "$P: [recompiler] missing 'seeds' field"},
        {"mask", prog + rec + "[recompiler.address_model]\nnormalize_mask = '0x0FFFFFFF'\n",
         "$P: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"mask upper-case prefix passes", prog + rec + "[recompiler.address_model]\nnormalize_mask = '0X1FFFFFFF'\n",
         ""},
        {"dispatch key case",
         prog + rec +
             "[[recompiler.address_model.copy]]\nname = 'k'\nrom_lo = '1'\nrom_hi = '2'\nram_lo = '3'\n"
             "runtime_base = '4'\ndispatch_key = 'RAM'\n",
         "$P: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"resume", prog + rec + "[[recompiler.install_slots]]\nram_addr = '500'\nresume = 'jump'\n",
         "$P: install_slots 0x00000500: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {"hex", prog + rec + "[[recompiler.bios_aliases]]\nram_addr = 'x'\ntarget_key = '1'\n",
         "config field 'bios_aliases.ram_addr': expected hex string, got 'x' (stoul: no hexadecimal digits)"},
    };
    // Every case overwrites the same file, so one path can replace $P in all the expected
    // messages. The hex error has no $P because it names the field instead of the file.
    for (const Case& c : cases) {
        dir.write("bios.toml", c.text);
        EXPECT_EQ(thrown([&] { load_bios_config(p); }), with_path(c.message, p)) << c.name;
    }
    EXPECT_EQ(thrown([&] { load_bios_config(dir.path() / "none.toml"); }),
              "config file not found: " + (dir.path() / "none.toml").string());
    // The table header is never closed. Only the start of the message is compared, since the rest
    // is the TOML parser's own wording; rfind with position 0 returns 0 exactly when the text
    // begins with the prefix.
    dir.write("bios.toml", "[program\n");
    EXPECT_EQ(thrown([&] { load_bios_config(p); }).rfind("TOML syntax error in " + p + ": ", 0), 0u);
}
