// game.toml loader: the frame, [game], [netplay], [recompiler], [data_shards], [load_accel.vsync_query],
// their defaults, their messages (path first) and which fault a file with several reports.
#include <cstdio>
#include <cstring>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::kBaseGame;
using cfgtest::ScratchDir;
using cfgtest::thrown;
using cfgtest::with_path;

namespace {

// The helpers write their text to the same game.toml in the test's own folder, so a test can load
// many variants in turn. Files written beside it, such as executables, stay until the fixture is
// destroyed and can influence later loads in the same test.
class GameToml : public ::testing::Test {
protected:
    ScratchDir dir;
    // The absolute path as the loader prints it, used to fill in the expected messages.
    std::string path() const { return (dir.path() / "game.toml").string(); }
    // An exception from the loader is not caught here, so a text that is meant to load but does
    // not fails the test with the loader's message.
    GameConfig load(const std::string& text) {
        dir.write("game.toml", text);
        return load_game_config(dir.path() / "game.toml");
    }
    // The result is empty when the text loads, which lets a table of cases use an empty message
    // for input that must be accepted.
    std::string error(const std::string& text) {
        dir.write("game.toml", text);
        return thrown([&] { load_game_config(dir.path() / "game.toml"); });
    }
    // A PS-X EXE with the given header words and payload size.
    void write_exe(const std::string& rel, uint32_t pc, uint32_t load, uint32_t payload, uint32_t sp,
                   bool mark = true) {
        // The header takes the first 2048 bytes and the payload follows. Everything starts as
        // zero, so header words that are not set below read as 0.
        std::string bytes(2048 + payload, '\0');
        // Without the mark the other header words are still filled in, so a test can show that
        // they are ignored and not merely missing.
        if (mark) std::memcpy(bytes.data(), "PS-X EXE", 8);
        // Words are stored low byte first, as the header requires: 0x80010800 becomes 00 08 01 80.
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<char>(v >> (8 * i));
        };
        put(0x10, pc);
        put(0x18, load);
        put(0x1C, payload);
        put(0x30, sp);
        dir.write(rel, bytes);
    }
};

TEST_F(GameToml, MinimalFileGivesDefaultsEverywhere) {
    const GameConfig c = load(kBaseGame);
    // The loader keeps the path it was given, which is already absolute here; the test for
    // relative paths covers the other case.
    EXPECT_EQ(c.config_path, dir.path() / "game.toml");
    // The folder is its own project root because the scratch folder holds the licence marker.
    EXPECT_EQ(c.project_root, dir.path());
    EXPECT_EQ(c.game.name, "Test Game");
    EXPECT_EQ(c.game.id, "");
    EXPECT_EQ(c.game.players, 1);
    // A relative path is resolved against the project folder. No MAIN.EXE exists here, and loading
    // still works because the text gives all four header values.
    EXPECT_EQ(c.game.exe, dir.path() / "MAIN.EXE");
    EXPECT_EQ(c.game.load_address, 0x80010000u);
    EXPECT_EQ(c.game.entry_pc, 0x80010100u);
    EXPECT_EQ(c.game.text_size, 0x20000u);
    EXPECT_EQ(c.game.stack_base, 0x801FFF00u);
    EXPECT_TRUE(c.game.discs.empty());
    // Whether a checksum was given is kept in a flag of its own, so no checksum value has to be
    // reserved for "none".
    EXPECT_FALSE(c.game.has_disc_crc);
    EXPECT_EQ(c.recompiler.seeds, dir.path() / "seeds.txt");
    EXPECT_TRUE(c.recompiler.bios_thunks.empty());
    EXPECT_EQ(c.recompiler.out_dir, dir.path() / "generated");
    EXPECT_TRUE(c.recompiler.strict);
    EXPECT_EQ(c.recompiler.discovery, "whole-image");
    // The stem comes from the executable's name, MAIN.EXE, with its extension dropped.
    EXPECT_EQ(c.recompiler.out_stem, "MAIN");
    EXPECT_FALSE(c.video.offer_vulkan);
    EXPECT_FALSE(c.netplay.require_cue);
    // A func of 0 stands for a query routine that is not configured.
    EXPECT_EQ(c.load_accel.vsync_query.func, 0u);
    EXPECT_TRUE(c.widescreen.offer);
    EXPECT_TRUE(c.widescreen.native_wide);
    EXPECT_TRUE(c.draw_distance.clamp.empty());
}

TEST_F(GameToml, GameBlockValues) {
    // One text sets nearly every key of the block, together with a competing [program] block and a
    // disc key that must lose against discs.
    const GameConfig c =
        load("[program]\nname = 'P'\n"
             "[game]\nname = 'G'\nid = 'SLUS_000.01'\nregion = 'NTSC-U'\nplayers = 4294967297\n"
             "rom = 'bin/PROG.X'\nload_address = '80010000'\nentry_pc = '0x80010000'\ntext_size = '1000'\n"
             "stack_base = '0'\ndiscs = ['a.cue', '/abs/b.cue']\ndisc = 'ignored.cue'\n"
             "disc_serials = ['SLUS-00001', 'x']\ndisc_crc = 'DEADBEEF'\ndisc_sha1 = 'ABCDEF'\n"
             "[recompiler]\nseeds = 's'\n");
    // With both blocks present the values come from [game], and the name in [program] is not used.
    EXPECT_EQ(c.game.name, "G");
    EXPECT_EQ(c.game.id, "SLUS_000.01");
    EXPECT_EQ(c.game.region, "NTSC-U");
    // The value is narrowed to 32 bits: 4294967297 is 2^32 + 1, of which 1 remains.
    EXPECT_EQ(c.game.players, 1);
    // The rom key serves as the executable when exe is absent.
    EXPECT_EQ(c.game.exe, dir.path() / "bin/PROG.X");
    // The .X stays in the stem, whereas MAIN.EXE gives MAIN and x.bin below gives x, so only
    // certain extensions are dropped.
    EXPECT_EQ(c.recompiler.out_stem, "PROG.X");
    EXPECT_EQ(c.game.stack_base, 0u);
    ASSERT_EQ(c.game.discs.size(), 2u);
    // Entries of discs are resolved one by one: the relative one goes under the project folder and
    // the absolute one stays as written.
    EXPECT_EQ(c.game.discs[0], dir.path() / "a.cue");
    EXPECT_EQ(c.game.discs[1], std::filesystem::path("/abs/b.cue"));
    EXPECT_EQ(c.game.disc_serials, (std::vector<std::string>{"SLUS-00001", "x"}));
    EXPECT_TRUE(c.game.has_disc_crc);
    EXPECT_EQ(c.game.disc_crc, 0xDEADBEEFu);
    // The digest is lower-cased on loading, so code that compares it needs only one spelling.
    EXPECT_EQ(c.game.disc_sha1, "abcdef");

    // Without [game] the [program] block supplies the values, and a single disc key becomes a list
    // with one entry.
    const GameConfig p = load("[program]\nname = 'P'\nexe = 'x.bin'\nload_address = '1'\ntext_size = '2'\n"
                              "disc = 'one.cue'\n[recompiler]\nseeds = 's'\n");
    EXPECT_EQ(p.game.name, "P");
    ASSERT_EQ(p.game.discs.size(), 1u);
    EXPECT_EQ(p.game.discs[0], dir.path() / "one.cue");
    EXPECT_EQ(p.recompiler.out_stem, "x");

    const GameConfig e = load("[game]\nname = 'E'\nexe = 'x'\nload_address = '1'\ntext_size = '2'\n"
                              "discs = []\ndisc = 'one.cue'\n[recompiler]\nseeds = 's'\n");
    // An empty discs list still counts as given, so the disc key beside it is not used as a
    // fallback.
    EXPECT_TRUE(e.game.discs.empty());
}

TEST_F(GameToml, HeaderFallbackForMissingAddresses) {
    // Entry, load address, payload size and stack all differ, so a value read from the wrong
    // header offset would show up in the checks below.
    write_exe("MAIN.EXE", 0x80010800, 0x80010000, 0x1800, 0x801FF000);
    const char* recompiler = "[recompiler]\nseeds = 's'\n";
    GameConfig c = load(std::string("[game]\nname = 'G'\nexe = 'MAIN.EXE'\n") + recompiler);
    EXPECT_EQ(c.game.load_address, 0x80010000u);
    EXPECT_EQ(c.game.entry_pc, 0x80010800u);
    EXPECT_EQ(c.game.text_size, 0x2000u);  // 0x1800 rounded up to a page
    EXPECT_EQ(c.game.stack_base, 0x801FF000u);

    // A payload that already fills whole pages must not grow: 0x2000 stays 0x2000, where 0x1800
    // above was rounded up.
    write_exe("PAGE.EXE", 0x80010800, 0x80010000, 0x2000, 0);
    c = load(std::string("[game]\nname = 'G'\nexe = 'PAGE.EXE'\n") + recompiler);
    EXPECT_EQ(c.game.text_size, 0x2000u);
    EXPECT_EQ(c.game.stack_base, 0x801FFFF0u);  // header stack 0 means none

    // Without a usable header, entry_pc follows load_address and the stack gets its default.
    write_exe("BAD.EXE", 1, 2, 0x10, 3, /*mark=*/false);
    // BAD.EXE exists but lacks the mark, and MISSING.EXE was never written. If the unmarked header
    // were used, entry_pc would be 1 and the stack 3.
    for (const char* exe : {"BAD.EXE", "MISSING.EXE"}) {
        c = load(std::string("[game]\nname = 'G'\nexe = '") + exe +
                 "'\nload_address = '80020000'\ntext_size = '100'\n" + recompiler);
        EXPECT_EQ(c.game.entry_pc, 0x80020000u) << exe;
        EXPECT_EQ(c.game.stack_base, 0x801FFFF0u) << exe;
    }
    // All four given: the executable is never needed.
    c = load(kBaseGame);
    // MAIN.EXE still exists from the first step, and its header would give 0x2000, so 0x20000
    // shows that a value in the file wins over the header.
    EXPECT_EQ(c.game.text_size, 0x20000u);
}

TEST_F(GameToml, FrameAndGameBlockMessages) {
    const std::string p = path();
    // Each text is complete up to the fault under test, because the loader stops at the first one.
    // In the messages $P stands for the path of game.toml; some messages begin with the bare file
    // name or the field instead and pass through unchanged.
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"no game block", "[recompiler]\nseeds = 's'\n", "$P: missing [game] (or [program]) block"},
        {"no exe", "[game]\nname = 'G'\n[recompiler]\nseeds='s'\n", "$P: [game] missing 'exe' or 'rom' field"},
        {"no load address", "[game]\nname = 'G'\nexe = 'none.exe'\ntext_size = '1'\n[recompiler]\nseeds='s'\n",
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size", "[game]\nname = 'G'\nexe = 'none.exe'\nload_address = '1'\n[recompiler]\nseeds='s'\n",
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"bad hex", "[game]\nname = 'G'\nexe = 'x'\nload_address = 'zz'\ntext_size = '1'\n[recompiler]\nseeds='s'\n",
         "config field 'game.load_address': expected hex string, got 'zz' (stoul: no hexadecimal digits)"},
        {"no recompiler", "[game]\nname = 'G'\nexe = 'x'\nload_address = '1'\ntext_size = '1'\n",
         "$P: missing [recompiler] block"},
        {"no seeds", "[game]\nname = 'G'\nexe = 'x'\nload_address = '1'\ntext_size = '1'\n[recompiler]\n",
         "$P: [recompiler] missing 'seeds' field"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.text), with_path(c.message, p)) << c.name;

    // A missing name is toml11's own key error.
    EXPECT_NE(error("[game]\nexe = 'x'\n").find("key \"name\" not found"), std::string::npos);
}

TEST_F(GameToml, MissingFileRelativePathAndMalformedToml) {
    EXPECT_EQ(thrown([&] { load_game_config(dir.path() / "nope.toml"); }),
              "game config not found: " + (dir.path() / "nope.toml").string());

    // A relative path is made absolute first; messages show the absolute path.
    dir.write("game.toml", "[recompiler]\nseeds = 's'\n");
    // The working directory belongs to the whole process, so it is saved here and put back before
    // any check. The thrown helper catches the loader's exception, which ensures that the line
    // restoring it is reached.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string msg = thrown([] { load_game_config("game.toml"); });
    std::filesystem::current_path(cwd);
    EXPECT_EQ(msg, path() + ": missing [game] (or [program]) block");

    // Malformed TOML: the path, then toml11's report with the line.
    const std::string syntax = error(std::string(kBaseGame) + "bad = = 1\n");
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + path() + ": ", 0), 0u) << syntax;
    EXPECT_NE(syntax.find(" 11 | bad = = 1"), std::string::npos) << syntax;

    // A folder named game.toml is refused with a message instead of being parsed.
    std::filesystem::create_directories(dir.path() / "folder.toml");
    EXPECT_EQ(thrown([&] { load_game_config(dir.path() / "folder.toml"); }),
              (dir.path() / "folder.toml").string() + ": is a folder, not a regular file");
}

TEST_F(GameToml, NetplayValues) {
    // Mixed-case values are used on purpose, to show which of them the loader lower-cases.
    const GameConfig c = load(std::string(kBaseGame) +
                              "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\n"
                              "required_leadout_lba = 0\nrequired_disc_fp = 'ABCD'\nrequired_disc_fps = ['EF', 'aB']\n"
                              "local_viewport = 'Vertical_Split'\nlocal_viewport_aspect = '16:9'\n"
                              "local_viewport_renderer = 'PROJECTION'\n"
                              "local_viewport_width_sites = ['0x80010000', '0x007FFFFC']\n"
                              "local_viewport_state_addr = '800F0000'\nlocal_viewport_state_values = ['1', '2']\n");
    const auto& n = c.netplay;
    EXPECT_TRUE(n.content_negotiation);
    EXPECT_TRUE(n.require_cue);
    EXPECT_EQ(n.required_tracks, 3);
    // A required lead-out of 0 is a real value, so a separate flag records that the key was
    // present.
    EXPECT_TRUE(n.has_required_leadout_lba);
    EXPECT_EQ(n.required_leadout_lba, 0u);
    EXPECT_EQ(n.required_disc_fp, "abcd");
    EXPECT_EQ(n.required_disc_fps, (std::vector<std::string>{"ef", "ab"}));
    EXPECT_EQ(n.local_viewport, "vertical_split");
    EXPECT_EQ(n.local_viewport_renderer, "projection");
    // Sites keep the address as written, segment included. 0x007FFFFC is the last aligned word
    // below 8 MiB and is still accepted.
    EXPECT_EQ(n.local_viewport_width_sites, (std::vector<uint32_t>{0x80010000u, 0x007FFFFCu}));
    EXPECT_EQ(n.local_viewport_state_addr, 0x800F0000u);
    EXPECT_EQ(n.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));

    // An empty layout is accepted and means that no viewport was chosen; an empty renderer, by
    // contrast, is refused in the message test below.
    EXPECT_EQ(load(std::string(kBaseGame) + "[netplay]\nlocal_viewport = ''\n").netplay.local_viewport, "");
}

TEST_F(GameToml, NetplayMessages) {
    std::string sixteen;
    // The sites run from 80010000 to 8001003C in steps of 4. They are aligned and distinct, so the
    // list can break no rule except the limit on its length.
    for (int i = 0; i < 16; ++i) {
        // Two quotes, eight hex digits and the terminator need 11 bytes, so the text is never cut.
        char site[16];
        std::snprintf(site, sizeof site, "'%X'", 0x80010000u + 4u * i);
        sixteen += (i ? ", " : "") + std::string(site);
    }
    // The layout and renderer that width sites depend on come first; without them the cases would
    // stop at the earlier checks and never reach the one for the sites.
    const std::string vp = "local_viewport = 'vertical_split'\nlocal_viewport_renderer = 'projection'\n";
    // Several cases sit on a boundary. The seventeenth site is '1', which is unaligned as well, so
    // the count message proves that the limit is checked first. A07FFFFC has the physical address
    // 007FFFFC and passes, while 80800000 is the first word past 8 MiB. Sites that differ only in
    // segment, such as 00010000 and 80010000, count as duplicates.
    struct Case {
        const char* name;
        std::string body;
        const char* message;  // "" = loads
    } cases[] = {
        {"layout", "local_viewport = 'Horizontal'",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"aspect", "local_viewport = 'vertical_split'\nlocal_viewport_aspect = '4:3'",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"aspect alone", "local_viewport_aspect = 'Fixed'", "[netplay] local_viewport_aspect requires local_viewport"},
        {"renderer empty", "local_viewport_renderer = ''",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"renderer alone", "local_viewport_renderer = 'native_wide'",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"sites need projection",
         "local_viewport = 'vertical_split'\nlocal_viewport_renderer = 'native_wide'\n"
         "local_viewport_width_sites = ['100']",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"sixteen sites", vp + "local_viewport_width_sites = [" + sixteen + "]", ""},
        {"seventeen sites checked before any site", vp + "local_viewport_width_sites = [" + sixteen + ", '1']",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"last word of 8 MiB", vp + "local_viewport_width_sites = ['A07FFFFC']", ""},
        {"past 8 MiB", vp + "local_viewport_width_sites = ['80800000']",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"unaligned", vp + "local_viewport_width_sites = ['80010002']",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"kuseg and kseg0", vp + "local_viewport_width_sites = ['00010000', '80010000']",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"kseg0 and kseg1", vp + "local_viewport_width_sites = ['80010000', 'A0010000']",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"state addr only", "local_viewport = 'vertical_split'\nlocal_viewport_state_addr = '1'",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state without viewport", "local_viewport_state_addr = '1'\nlocal_viewport_state_values = ['1']",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"state values empty",
         "local_viewport = 'vertical_split'\nlocal_viewport_state_addr = '1'\n"
         "local_viewport_state_values = []",
         "[netplay] local_viewport_state_values must not be empty"},
        {"site hex", vp + "local_viewport_width_sites = ['q']",
         "config field 'netplay.local_viewport_width_sites': expected hex string, got 'q' (stoul: no hexadecimal "
         "digits)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error(std::string(kBaseGame) + "[netplay]\n" + c.body + "\n"), c.message) << c.name;
}

TEST_F(GameToml, RecompilerValuesAndPatches) {
    // The plain keys come first because they continue the [recompiler] block that kBaseGame leaves
    // open; after the first patch header they would belong to that patch.
    const GameConfig c =
        load(std::string(kBaseGame) +
             "bios_thunks = 'thunks.toml'\nbios_config = '/abs/bios.toml'\nout_dir = 'out'\n"
             "strict = false\ndiscovery = 'reachable'\nout_stem = 'custom'\n"
             "mod_instruction_sites = ['00010000', '801FFFFC', 'A07FFFFC']\n"
             "mod_function_entry_funcs = ['3', '1']\nhot_funcs = ['10', '20']\nload_charge_batch = true\n"
             "[[recompiler.patch]]\nid = 'a'\naddress = '80012340'\nexpected = '1'\nreplacement = '2'\n"
             "note = 'why'\n"
             "[[recompiler.patch]]\nid = 'b'\naddress = '00012344'\nexpected = '3'\nreplacement = '4'\n"
             "[data_shards]\nfuncs = ['80020000']\n");
    const auto& r = c.recompiler;
    // Relative paths go under the project folder, and the absolute bios_config below stays as
    // written.
    EXPECT_EQ(r.bios_thunks, dir.path() / "thunks.toml");
    EXPECT_EQ(r.bios_config, std::filesystem::path("/abs/bios.toml"));
    EXPECT_EQ(r.out_dir, dir.path() / "out");
    EXPECT_FALSE(r.strict);
    EXPECT_EQ(r.discovery, "reachable");
    EXPECT_EQ(r.out_stem, "custom");
    ASSERT_EQ(r.patch.size(), 2u);
    EXPECT_EQ(r.patch[0].id, "a");
    // The address keeps its segment here; only the duplicate check and the code-generation hash
    // disregard it.
    EXPECT_EQ(r.patch[0].address, 0x80012340u);
    EXPECT_EQ(r.patch[0].note, "why");
    EXPECT_EQ(r.patch[1].note, "");
    // The three sites use three different segments and reach up to the last word of 8 MiB, and all
    // of them are accepted.
    EXPECT_EQ(r.mod_instruction_sites.size(), 3u);
    // The order of the file is kept; sorting is left to code that needs it, such as the hash.
    EXPECT_EQ(r.mod_function_entry_funcs, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(r.load_charge_batch_funcs, (std::vector<uint32_t>{0x10, 0x20}));  // copied from hot_funcs
    EXPECT_EQ(c.data_shards.funcs, (std::vector<uint32_t>{0x80020000u}));

    // An explicit list wins, and hot_funcs is not merged into it.
    EXPECT_EQ(load(std::string(kBaseGame) +
                   "hot_funcs = ['1']\nload_charge_batch = true\nload_charge_batch_funcs = ['7']\n")
                  .recompiler.load_charge_batch_funcs,
              (std::vector<uint32_t>{7}));
    // With batching off nothing is copied from hot_funcs.
    EXPECT_TRUE(load(std::string(kBaseGame) + "hot_funcs = ['1']\nload_charge_batch = false\n")
                    .recompiler.load_charge_batch_funcs.empty());
}

TEST_F(GameToml, RecompilerMessages) {
    const std::string p = path();
    // Both instruction words are fixed at 0, so two patches built here can differ only in id and
    // address, the two fields whose rules are tested.
    auto patch = [](const char* id, const char* addr) {
        return std::string("[[recompiler.patch]]\nid = '") + id + "'\naddress = '" + addr +
               "'\nexpected = '0'\nreplacement = '0'\n";
    };
    // Texts with two faults pin the order of the checks. The unaligned patch also repeats the id
    // 'a', and alignment is reported; the next case repeats both id and address, and the id is
    // reported. For mod sites the segment matters too: C0000000 without its top three bits is 0,
    // which would pass as aligned RAM if only the masked address were tested.
    struct Case {
        const char* name;
        std::string tail;
        std::string message;
    } cases[] = {
        {"discovery case", "discovery = 'Reachable'\n",
         "$P: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty id", patch("", "80010000"), "recompiler.patch.id must not be empty"},
        {"unaligned before duplicates", patch("a", "80010000") + patch("a", "80010002"),
         "$P: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
        {"duplicate id even with duplicate address", patch("a", "80010000") + patch("a", "80010000"),
         "$P: duplicate [[recompiler.patch]] id 'a'"},
        {"kuseg and kseg0", patch("a", "80012340") + patch("b", "00012340"),
         "$P: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"mod site in kseg2", "mod_instruction_sites = ['C0000000']\n",
         "mod instruction site must be aligned main RAM"},
        {"mod site past 8 MiB", "mod_instruction_sites = ['80800000']\n",
         "mod instruction site must be aligned main RAM"},
        {"mod site unaligned", "mod_instruction_sites = ['80010001']\n",
         "mod instruction site must be aligned main RAM"},
        {"four of five",
         "[load_accel.vsync_query]\nfunc = '1'\ncounter_addr = '2'\ngpustat_ptr_addr = '3'\n"
         "timer1_ptr_addr = '4'\n",
         "$P: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(std::string(kBaseGame) + c.tail), with_path(c.message, p)) << c.name;
}

TEST_F(GameToml, VsyncQueryBlock) {
    // Giving only the site list is no error, although four of the five addresses without the fifth
    // are refused above.
    GameConfig c = load(std::string(kBaseGame) + "[load_accel.vsync_query]\nevent_horizon_sites = ['1']\n");
    EXPECT_TRUE(c.load_accel.vsync_query.event_horizon_sites.empty());  // ignored without the routine

    c = load(std::string(kBaseGame) +
             "[load_accel.vsync_query]\nfunc = '80011000'\ncounter_addr = '2'\ngpustat_ptr_addr = '3'\n"
             "timer1_ptr_addr = '4'\ntimer1_cache_addr = '5'\nevent_horizon_sites = ['10', '10']\n"
             "event_horizon_extra_sites = ['20']\nevent_horizon_any = true\n");
    // This reference points into c, so c must not be loaded again while q is in use.
    const auto& q = c.load_accel.vsync_query;
    EXPECT_EQ(q.func, 0x80011000u);
    EXPECT_EQ(q.timer1_cache_addr, 5u);
    // Repeated sites are kept as written; the loader neither sorts this list nor removes
    // duplicates.
    EXPECT_EQ(q.event_horizon_sites, (std::vector<uint32_t>{0x10, 0x10}));
    EXPECT_EQ(q.event_horizon_extra_sites, (std::vector<uint32_t>{0x20}));
    EXPECT_TRUE(q.event_horizon_any);
}

TEST_F(GameToml, FirstErrorFollowsBlockOrder) {
    const std::string p = path();
    // [netplay] is read before [recompiler]; [widescreen] after it; the preference blocks before
    // [draw_distance].
    EXPECT_EQ(error(std::string(kBaseGame) + "discovery = 'x'\n[netplay]\nlocal_viewport = 'x'\n"),
              "[netplay] local_viewport must be \"vertical_split\", got 'x'");
    // The faulty [widescreen] value is the one reported by the next check, where discovery is left
    // at its default. Only the order of reading hides it here.
    EXPECT_EQ(error(std::string(kBaseGame) + "discovery = 'x'\n[widescreen]\nnw_textured_edge_scale = 1\n"),
              p + ": [recompiler].discovery must be 'whole-image' or 'reachable'");
    // The buffer_ms value is out of range as well, as the check after this one shows, but
    // [widescreen] is read first.
    EXPECT_EQ(error(std::string(kBaseGame) + "[widescreen]\nnw_textured_edge_scale = 1\n[audio]\nbuffer_ms = 1\n"),
              p + ": [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
    EXPECT_EQ(error(std::string(kBaseGame) +
                    "[audio]\nbuffer_ms = 1\n[[draw_distance.clamp]]\naddress='1'\nexpected='0'\nreg=1\nmax=0\n"),
              "[audio] buffer_ms out of range (30..500): 1");
    // A width of 0 is refused when written out, although leaving the key out is valid and stands
    // for 320. The message therefore names the key even though 0 might look like "unset".
    EXPECT_EQ(error(std::string(kBaseGame) + "[widescreen.cull]\nclip_edge_width = 0\nguard_pixels = 999\n"),
              p + ": [widescreen.cull] clip_edge_width must be 1..1024");
}

}  // namespace
