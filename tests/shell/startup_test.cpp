// The executable's start-up, run as a child process from a private folder that holds a copy of it (so the
// launcher settings and remembered choices beside it are the test's own): information queries, the exit
// codes of the start-up failures, and a whole run on a small disc image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <vector>

#include "bios/bios.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtureCue = fs::path(ZP_SHARED_DIR) / "fixtures/discs/240p/240pTestSuitePS1.cue";

using RunResult = ProgramRun;

class Startup : public ::testing::Test {
protected:
    TempFolder t;
    ExecutableCopy copy{t};
    const fs::path& exe = copy.exe;

    // A run that reaches the guest ends after two frames unless the test asks for more.
    RunResult run(const std::string& args, const std::map<std::string, std::string>& env = {}, int timeout_s = 120) {
        return copy.run(t, args, env, "2", timeout_s);
    }

    static std::string header() { return "PS1_ZORVANE_BUILD:[0-9a-f]{64}\nPS1_PGXP_HOOKS:1\nPS1_NATIVE_SETTINGS:1\n"; }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(Startup, RuntimeInfoWinsOverEverythingElse) {
    const RunResult r = run("--disc nothing.cue --zorvane-runtime-info --headless");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("PS1_ZORVANE_BUILD:[0-9a-f]{64}\n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

// A FIFO at the launcher settings file (or beside it at input.ini and keybinds.ini) is named and passed over;
// start-up goes on instead of waiting for a writer that never comes.
TEST_F(Startup, FifoSettingsFilesAreNamedAndStartupGoesOn) {
    for (const char* name : {"zorvane-port.ini", "input.ini", "keybinds.ini"})
        ASSERT_EQ(::mkfifo((t / "bin" / name).c_str(), 0600), 0) << name;
    RunResult r = run("--zorvane-settings-info", {}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: " + (t / "bin" / "zorvane-port.ini").string() +
                               " is a FIFO, not a regular file; its settings are not used\n"))
        << r.err;
    if (!psx_bios_bundled()) return;
    // A windowed run (on the dummy video driver) reads the input settings.
    r = run("--disc '" + kFixtureCue.string() + "'", {}, 40);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"input.ini", "keybinds.ini"})
        EXPECT_TRUE(has(r.err, (t / "bin" / name).string() +
                                   " is a FIFO, not a regular file; it is left as it is and the defaults are used\n"))
            << name << "\n"
            << r.err;
}

TEST_F(Startup, SettingsInfoListsTheIniSortedThenTheEffectiveFill) {
    write_text(t / "bin" / "zorvane-port.ini", "# launcher\nwidth=1920\naspect=16:9\nrefresh=\n");
    RunResult r = run("--zorvane-settings-info");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(header() + "aspect=16:9\nrefresh=\nwidth=1920\neffective_fill=1\n")))
        << r.out;
    write_text(t / "bin" / "zorvane-port.ini", "fill=0\n");
    r = run("--zorvane-settings-info");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(header() + "fill=0\neffective_fill=0\n"))) << r.out;
}

TEST_F(Startup, AuditNeedsAtLeastOneFolderAndNoError) {
    write_text(
        t / "work" / "packs" / "p" / "manifest.toml",
        "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"G\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"cam\"\n"
        // The plug-ins built into the program are registered in every run: declared here, they pass.
        "[[plugin]]\nfeature = \"f\"\nid = \"psx.fast-loading\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.cd-speed\"\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"psx.8mb-ram\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"zorvane.demo\"\n");
    struct Case {
        std::string args;
        int status;
        std::string verdict;
    } cases[] = {{"--audit-mod-plugins", 1, "mod plugin audit: FAIL\n"},
                 {"--audit-mod-plugins packs --headless", 0,
                  "mod plugin audit: 1 manifest(s), 8 declared id(s), 7 registered id(s)\nmod plugin audit: PASS\n"},
                 {"--audit-mod-plugins packs missing", 1,
                  "  manifest error: missing: not a directory\nmod plugin audit: FAIL\n"}};
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_TRUE(has(r.out, c.verdict)) << c.args << "\n" << r.out;
    }
}

TEST_F(Startup, WithoutADiscAndWithoutAPickerItSaysHowToGiveOneAndExits2) {
    for (const std::string args : {"", "--headless", "--hidden-window"}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "zorvane-port --disc <image")) << args << "\n" << r.err;
        // No guest ran: there is no run to report, and the working folder stays as it was.
        EXPECT_TRUE(fs::is_empty(t / "work")) << args;
    }
}

TEST_F(Startup, RefusedDiscEndsTheStartUpWithoutTryingTheRememberedOne) {
    write_text(t / "bin" / "disc.cfg", kFixtureCue.string() + "\n");
    const RunResult r = run("--hidden-window --disc missing.cue");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Disc Image Not Found: ")) << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: no disc image selected; exiting.\n")) << r.err;
    EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
}

TEST_F(Startup, BrokenGameConfigurationIsReportedWithExitCode1) {
    write_text(t / "work" / "game.toml", "[game\nname = \n");
    const RunResult r = run("--headless --game game.toml --disc '" + kFixtureCue.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "kelvardin: failed to load --game " + (t / "work" / "game.toml").string() + ": ")) << r.err;
}

TEST_F(Startup, PickedDiscIsRememberedBesideTheExecutable) {
    const RunResult r = run("", {{"ZORVANE_PICKER_ANSWER", kFixtureCue.string()}});
    EXPECT_EQ(read_text(t / "bin" / "disc.cfg"), kFixtureCue.string() + "\n") << r.err;
    // A cancelled picker chooses no disc.
    fs::remove(t / "bin" / "disc.cfg");
    const RunResult cancelled = run("", {{"ZORVANE_PICKER_ANSWER", ""}});
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_TRUE(has(cancelled.err, "kelvardin: no disc image selected; exiting.\n")) << cancelled.err;
    EXPECT_FALSE(fs::exists(t / "bin" / "disc.cfg"));
}

// The whole run: disc, the built ROM, the window on SDL's dummy driver, a fixed number of frames and the
// exit trace.
TEST_F(Startup, RunsTheDiscFromTheRomResetAndEndsWithTheExitTrace) {
    const RunResult r = run("--disc '" + kFixtureCue.string() + "'", {{"ZORVANE_EXIT_AFTER_FRAMES", "30"}});
    if (!psx_bios_bundled()) {
        // This build links no built-in BIOS backend yet: the start-up ends at the BIOS choice.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "kelvardin: no BIOS selected; exiting.\n")) << r.err;
        GTEST_SKIP() << "no built-in BIOS backend is linked; the run stops at the BIOS choice";
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin runtime: loading BIOS from " + (t / "bin" / "bios" / "zidizedo.bin").string()))
        << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin runtime: executing from PC=0xBFC00000\n")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin: ZORVANE_EXIT_AFTER_FRAMES=30 reached; ending the run\n")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin runtime: execution completed, PC=0x")) << r.out;
    const std::string trace = read_text(t / "work" / "psx_cps_exit_trace.json");
    EXPECT_TRUE(std::regex_search(trace, std::regex("^\\{\n  \"final_pc\": \"0x[0-9A-F]{8}\",\n"))) << trace;
    EXPECT_TRUE(has(trace, "  ]\n}\n"));
}

// The boot ROM boots the disc: the boot shell's intro accepts it, start-up reads SYSTEM.CNF, loads the boot
// executable from the disc and hands over to it, and the log tells each step; the program's own console lines
// follow.
TEST_F(Startup, HeadlessRunBootsTheDiscsProgram) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const RunResult r = run("--headless --disc '" + kFixtureCue.string() + "'", {{"ZORVANE_EXIT_AFTER_FRAMES", "700"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"tty: boot shell: disc accepted\n", "tty: config cdrom:SYSTEM.CNF;1\n",
                             "tty: boot cdrom:240P.EXE;1\n", "tty: exe pc 80010000 text 80010000 size 60800\n",
                             "tty: run 80010000 stack 801ffff0\n", "tty: Initializing PSXSDK"})
        EXPECT_TRUE(has(r.err, line)) << line << " in\n" << r.err;
    EXPECT_FALSE(has(r.err, "boot error")) << r.err;
}

TEST_F(Startup, HeadlessRunHasNoWindowAndEndsTheSameWay) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const RunResult r = run("--headless --disc '" + kFixtureCue.string() + "'", {{"ZORVANE_EXIT_AFTER_FRAMES", "5"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: renderer backend requested: software (headless)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin: headless frontend enabled\n")) << r.out;
    EXPECT_FALSE(has(r.out, "ZORVANE_DISPLAY")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin: ZORVANE_EXIT_AFTER_FRAMES=5 reached; ending the run\n")) << r.out;
    EXPECT_TRUE(fs::exists(t / "work" / "psx_cps_exit_trace.json"));
}

// Precise geometry is armed from the settings and the session's own environment switches, and the outcome is
// printed for the launcher.
TEST_F(Startup, PreciseGeometryIsArmedAndReported) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    struct Case {
        std::map<std::string, std::string> env;
        const char* precision;
        const char* status;  // null: no status line
    } cases[] = {
        {{}, "ZORVANE_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0\n", nullptr},
        {{{"PSX_GEOMETRY_CORRECTION", "1"}},
         "ZORVANE_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=0\n",
         "kelvardin: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
         "visible)\n"},
        {{{"PSX_PERSPECTIVE_TEXTURING", "yes"}, {"PSX_GEOMETRY_CORRECTION", "0"}},
         "ZORVANE_PRECISION geometry=0 perspective=1 cpu_tracking=0 culling=0\n",
         "kelvardin: geometry correction off, perspective texturing on\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run("--headless --disc '" + kFixtureCue.string() + "'", c.env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.precision)) << r.out;
        if (c.status)
            EXPECT_TRUE(has(r.out, c.status)) << r.out;
        else
            EXPECT_FALSE(has(r.out, "kelvardin: geometry correction")) << r.out;
    }
}

// The launcher's texture pack: opened before the status lines, which report it; a pack that cannot be opened is
// reported on standard error and the run goes on without one.
TEST_F(Startup, TexturePackFromTheLauncherIsOpenedAndReported) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const fs::path pack = t / "pack";
    write_text(pack / "1-2.png", "\x89PNG");  // the index reads names only
    write_text(pack / "3-4.png", "\x89PNG");
    RunResult r = run("--disc '" + kFixtureCue.string() + "'", {{"PS1_ZORVANE_HD_TEXTURE_ROOT", pack.string()},
                                                                {"PS1_ZORVANE_HD_REPLACEMENTS", "1"},
                                                                {"PS1_ZORVANE_HD_DUMP", "0"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: texture pack '" + pack.string() + "': 2 replacements, 0 ambiguous, 0 ignored\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " hd_active=1 replacements=1 dump=0 replacement_count=2\n")) << r.out;
    // A folder that does not exist opens as an empty name-keyed pack; a file is no pack at all.
    write_text(t / "plain", "x");
    r = run("--disc '" + kFixtureCue.string() + "'",
            {{"PS1_ZORVANE_HD_TEXTURE_ROOT", (t / "plain").string()}, {"PS1_ZORVANE_HD_REPLACEMENTS", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "ZORVANE_TEXTURES failed: texture pack root is not a directory\n")) << r.err;
    EXPECT_TRUE(has(r.out, " hd_active=0 replacements=0 dump=0 replacement_count=0\n")) << r.out;
}

TEST_F(Startup, HeadlessByEnvironment) {
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {{"1", "kelvardin: headless \xE2\x80\x94 cannot prompt for"},
                 {"yes", "kelvardin: headless \xE2\x80\x94 cannot prompt for"},
                 {"0", "kelvardin: no file picker is installed"},
                 {"", "kelvardin: no file picker is installed"}};
    for (const Case& c : cases) {
        const RunResult r = run("", {{"PSX_HEADLESS", c.value}});
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_TRUE(has(r.err, c.message)) << "PSX_HEADLESS=" << c.value << "\n" << r.err;
    }
}

TEST_F(Startup, BiosChoiceFollowsTheBuiltInRules) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    write_text(t / "work" / "bogus.bin", std::string(1024, 'x'));
    write_text(t / "work" / "licenses" / "kelvardin-LICENSE", "licence\n");
    write_text(t / "work" / "no-zidizedo.toml",
               "[game]\nname = \"G\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
               "text_size = \"0x800\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"s.txt\"\n\n"
               "[runtime]\nzidizedo = false\n");
    const std::string disc = " --disc '" + kFixtureCue.string() + "'";
    // Only the built-in backend exists, so a user BIOS is not even looked at.
    RunResult r = run("--hidden-window --bios bogus.bin" + disc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "BIOS Mismatch")) << r.err;
    // With the built-in image not allowed, the user's file is the only candidate and it does not match.
    r = run("--hidden-window --game no-zidizedo.toml --bios bogus.bin" + disc);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "BIOS Mismatch: That BIOS (1024 bytes, CRC32 ")) << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: no BIOS selected; exiting.\n")) << r.err;
    // The built-in image missing beside the executable.
    fs::remove(t / "bin" / "bios" / "zidizedo.bin");
    r = run("--hidden-window" + disc);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Bundled BIOS Missing: This build ships its own BIOS (")) << r.err;
    EXPECT_TRUE(has(r.err, "Expected next to the executable:\nbios/zidizedo.bin\n")) << r.err;
}

TEST_F(Startup, DiscCandidatesInOrder) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    // settings.toml names a disc that does not validate: the remembered disc is tried next.
    write_text(t / "bin" / "settings.toml", "[disc]\npath = \"missing.cue\"\n");
    write_text(t / "bin" / "disc.cfg", kFixtureCue.string() + "\r\n");
    RunResult r = run("--hidden-window");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin runtime: loading BIOS from")) << r.out;
    // Nothing validates and no picker can ask: the run says how to give a disc.
    fs::remove(t / "bin" / "disc.cfg");
    r = run("--hidden-window");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, "--disc")) << r.err;
}

TEST_F(Startup, WritableStateFolderFromTheCommandLine) {
    const std::string disc = " --headless --disc '" + kFixtureCue.string() + "'";
    write_text(t / "work" / "a-file", "x");
    RunResult r = run("--memcard-dir '" + (t / "work" / "a-file" / "cards").string() + "'" + disc);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        has(r.err, "kelvardin: cannot create --memcard-dir " + (t / "work" / "a-file" / "cards").string() + ": "))
        << r.err;
    if (!psx_bios_bundled()) return;
    r = run("--memcard-dir cards/run1" + disc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(t / "bin" / "cards" / "run1"));  // relative to the executable's folder
    EXPECT_TRUE(
        has(r.out, "kelvardin: CLI writable-state directory = " + (t / "bin" / "cards" / "run1").string() + "\n"))
        << r.out;
}

TEST_F(Startup, NetplayRequestEndsBeforeTheGuestRuns) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const std::string failed = "kelvardin: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was "
                               "built without the netplay library. ";
    struct Case {
        std::string args;
        std::map<std::string, std::string> env;
        std::string line;
    } cases[] = {
        {"--net-peer 10.0.0.2:7000", {}, failed + "(slot=0 bind=0.0.0.0:7777 peer=10.0.0.2:7000)\n"},
        // The environment asks for the session; the command line changes one field of it.
        {"--net-slot 1", {{"PSX_NETPLAY", "1"}, {"PSX_NET_BIND", ":9000"}}, failed + "(slot=1 bind=:9000 peer=)\n"},
        {"", {{"PSX_NETPLAY", "1"}}, failed + "(slot=0 bind=0.0.0.0:7777 peer=)\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run("--headless " + c.args + " --disc '" + kFixtureCue.string() + "'", c.env);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(has(r.err, c.line)) << c.args << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "executing from PC")) << r.out;
    }
}

TEST_F(Startup, HaltOnExitAfterTheTraceIsWritten) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    for (const char* halt : {"0", "1"}) {
        fs::remove(t / "work" / "psx_cps_exit_trace.json");
        const RunResult r = run("--headless --disc '" + kFixtureCue.string() + "'", {{"PSX_EXIT_HALT", halt}});
        EXPECT_EQ(r.status, halt[0] == '1' ? 1 : 0) << halt << "\n" << r.err;
        EXPECT_TRUE(fs::exists(t / "work" / "psx_cps_exit_trace.json")) << halt;
        EXPECT_EQ(has(r.out, "kelvardin runtime: execution completed"), halt[0] == '0') << halt << "\n" << r.out;
    }
}

// The memory cards are opened in the writable-state folder at start-up and written there by the end of the
// run; a slot that settings.toml disables has no file.
TEST_F(Startup, MemoryCardFilesAppearInTheWritableStateFolder) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    struct Case {
        const char* settings;
        bool card1, card2;
    } cases[] = {{"", true, true}, {"[memcard]\nenable2 = false\n", true, false}};
    for (const Case& c : cases) {
        fs::remove_all(t / "bin" / "cards");
        write_text(t / "bin" / "settings.toml", c.settings);
        const RunResult r = run("--headless --memcard-dir cards --disc '" + kFixtureCue.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, want] : {std::pair{"card1.mcd", c.card1}, std::pair{"card2.mcd", c.card2}}) {
            const fs::path card = t / "bin" / "cards" / name;
            EXPECT_EQ(fs::exists(card), want) << c.settings << name;
            if (want) {
                EXPECT_EQ(fs::file_size(card), 131072u) << name;
            }
        }
    }
}

// The game's serial gives the disc its region when the disc itself names none, and the game's disc speed
// reaches the drive.
TEST_F(Startup, DiscRegionAndSpeedReachTheDrive) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    write_text(t / "work" / "licenses" / "kelvardin-LICENSE", "licence\n");
    struct Case {
        const char* id;
        const char* speed;
        const char* region_line;  // empty: no region line
        const char* speed_line;   // empty: no speed line
    } cases[] = {
        {"SLES-01234", "2x", "kelvardin: disc region PAL (serial )\n",
         "kelvardin: disc speed divisor=2 (applied post-BIOS, instant budget "},
        {"SLUS-00001", "8x", "kelvardin: disc region NTSC-U (serial )\n", ""},
        {"", "instant", "", "kelvardin: disc speed divisor=0 (applied post-BIOS, instant budget "},
    };
    for (const Case& c : cases) {
        write_text(t / "work" / "g.toml",
                   std::string("[game]\nname = \"G\"\nid = \"") + c.id +
                       "\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                       "text_size = \"0x800\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"s.txt\"\n\n"
                       "[runtime]\ndisc_speed = \"" +
                       c.speed + "\"\n");
        const RunResult r = run("--headless --game g.toml --disc '" + kFixtureCue.string() + "'");
        ASSERT_EQ(r.status, 0) << c.id << "\n" << r.err;
        EXPECT_EQ(has(r.out, "kelvardin: disc region "), *c.region_line != 0) << c.id << "\n" << r.out;
        if (*c.region_line) {
            EXPECT_TRUE(has(r.out, c.region_line)) << c.id << "\n" << r.out;
        }
        EXPECT_EQ(has(r.out, "kelvardin: disc speed divisor="), *c.speed_line != 0) << c.speed << "\n" << r.out;
        if (*c.speed_line) {
            EXPECT_TRUE(has(r.out, c.speed_line)) << c.speed << "\n" << r.out;
        }
    }
}

// The renderer choice at start-up: OpenGL from the command line or the settings starts its context (SDL's
// offscreen driver with Mesa's software OpenGL); a video driver without OpenGL falls back to the software
// back end with a message and the run goes on; the hidden validation of --headless-opengl never falls back.
TEST_F(Startup, RendererChoiceStartsOpenGlOrFallsBackToSoftware) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const std::string gl_line = "ZORVANE_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=";
    struct Case {
        std::string args;
        const char* settings;
        const char* driver;
        int status;
        std::vector<std::string> out, err;
        bool opengl;
    } cases[] = {
        {"--hidden-window --renderer opengl",
         "",
         "offscreen",
         0,
         {"kelvardin: renderer = opengl (", gl_line},
         {},
         true},
        {"--hidden-window", "[video]\nrenderer = \"opengl\"\n", "offscreen", 0, {gl_line}, {}, true},
        // The default renderer on a software rasteriser gives way to the software back end, saying so.
        {"--hidden-window",
         "",
         "offscreen",
         0,
         {"kelvardin: OpenGL draws on a software rasteriser (llvmpipe",
          "ZORVANE_DISPLAY renderer=0 requested_scale=1 effective_scale=1\n"},
         {},
         false},
        // The command line wins over the settings.
        {"--hidden-window --renderer software",
         "[video]\nrenderer = \"opengl\"\n",
         "offscreen",
         0,
         {"kelvardin: renderer backend requested: software\n",
          "ZORVANE_DISPLAY renderer=0 requested_scale=1 effective_scale=1\n"},
         {},
         false},
        {"--hidden-window --renderer opengl",
         "",
         "dummy",
         0,
         {"kelvardin: OpenGL window unavailable (", "ZORVANE_DISPLAY renderer=0 requested_scale=1 effective_scale=1\n"},
         {},
         false},
        // The software back end that takes over draws at its own limit, and the status line says so.
        {"--hidden-window --renderer opengl",
         "[video]\nsupersampling = 9\n",
         "dummy",
         0,
         {"kelvardin: OpenGL window unavailable (", "ZORVANE_DISPLAY renderer=0 requested_scale=9 effective_scale=4\n"},
         {},
         false},
        {"--headless-opengl",
         "",
         "offscreen",
         0,
         {"kelvardin: renderer backend requested: opengl (hidden context)\n",
          "kelvardin: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"},
         {},
         true},
        {"--headless-opengl", "", "dummy", 1, {}, {"kelvardin: hidden OpenGL window failed: "}, false},
    };
    for (const Case& c : cases) {
        write_text(t / "bin" / "settings.toml", c.settings);
        const RunResult r = run(c.args + " --disc '" + kFixtureCue.string() + "'",
                                {{"SDL_VIDEODRIVER", c.driver}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
        const std::string what = c.args + " / " + c.driver;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        for (const std::string& line : c.out) EXPECT_TRUE(has(r.out, line)) << what << ": " << line << "\n" << r.out;
        for (const std::string& line : c.err) EXPECT_TRUE(has(r.err, line)) << what << ": " << line << "\n" << r.err;
        EXPECT_EQ(has(r.out, "kelvardin: renderer = opengl ("), c.opengl) << what << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "requested but unavailable")) << what << "\n" << r.out;
        if (c.status == 0) {
            EXPECT_TRUE(has(r.out, "kelvardin runtime: execution completed")) << what << "\n" << r.out;
        }
    }
}

// The render-thread setting: with the hidden OpenGL context the first VBlank starts the render thread with the
// frames in flight asked for, and the run ends through the renderer's shutdown (which stops it) as usual; on the
// software back end the setting is refused with its reason and the run goes on.
TEST_F(Startup, RenderThreadSettingStartsItOnOpenGlAndTheRunEndsCleanly) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    struct Case {
        std::string args;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines;
        std::vector<std::string> warnings = {};  // on stderr
    } cases[] = {
        {"--headless-opengl",
         {{"PSX_RENDER_THREAD_FRAMES", "3"}},
         {"kelvardin: render thread on (OpenGL, 3 frame(s) in flight)\n"}},
        {"--hidden-window --renderer opengl",
         {{"PSX_PRESENT_THREAD", "1"}},
         {"kelvardin: present thread on (3 slots)\n", "kelvardin: render thread on (OpenGL, 2 frame(s) in flight)\n"}},
        {"--hidden-window --renderer software",
         {},
         {},
         {"kelvardin: render thread requested but not started (needs the OpenGL backend"}},
    };
    for (Case& c : cases) {
        c.env["PSX_RENDER_THREAD"] = "1";
        c.env["SDL_VIDEODRIVER"] = "offscreen";
        c.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
        c.env["ZORVANE_EXIT_AFTER_FRAMES"] = "8";
        const RunResult r = run(c.args + " --disc '" + kFixtureCue.string() + "'", c.env);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out << r.err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has(r.out, line)) << c.args << ": " << line << "\n" << r.out;
        for (const std::string& line : c.warnings) {
            EXPECT_TRUE(has(r.err, line)) << c.args << ": " << line << "\n" << r.err;
            EXPECT_FALSE(has(r.out, line)) << c.args << ": " << line << "\n" << r.out;
        }
        EXPECT_TRUE(has(r.out, "kelvardin runtime: execution completed")) << c.args << "\n" << r.out;
        EXPECT_FALSE(has(r.err, "terminate called")) << c.args << "\n" << r.err;
    }
}

// --help lists the options and ends at once, reading and writing no file.
TEST_F(Startup, HelpPrintsTheOptionsAndWritesNothing) {
    for (const std::string args : {"--help", "-h", "--headless --help --disc x.cue"}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        for (const char* option :
             {"--disc IMAGE", "--bios FILE", "--renderer NAME", "--headless", "--memcard-dir", "--install-mod ARCHIVE",
              "--list-mods", "--enable-mod ID", "--disable-mod ID", "--remove-mod ID[@VERSION]", "--help"})
            EXPECT_TRUE(has(r.out, option)) << args << ": " << option << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "a relative FOLDER is taken from the program's folder")) << args << "\n" << r.out;
        EXPECT_EQ(r.err, "") << args;
        EXPECT_TRUE(fs::is_empty(t / "work")) << args;
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(t / "bin")) beside.push_back(e.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"bios", "zorvane-port"})) << args;
    }
}

namespace {

// Waits up to timeout_ms for fd to become readable; false when it did not.
bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

}  // namespace

// A shutdown signal while start-up waits for good (here the disc picker, which the user left open) ends the
// process within its grace period, and the picker goes with it; nothing waits for the user to answer.
TEST_F(Startup, SigtermEndsStartupWhileThePickerWaits) {
    fs::create_directories(t / "pickers");
    ASSERT_EQ(::mkfifo((t / "ready").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "hold").c_str(), 0600), 0);
    // The stand-in picker says its pid, then blocks until the test lets it go (no writer ever comes otherwise).
    write_text(t / "pickers" / "zenity",
               "#!/bin/sh\necho $$ > '" + (t / "ready").string() + "'\nexec cat '" + (t / "hold").string() + "'\n");
    fs::permissions(t / "pickers" / "zenity", fs::perms::owner_all);
    // Read and write ends both held here: the picker's line never blocks, and no end-of-file is seen early.
    const int ready = ::open((t / "ready").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ready, 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir((t / "work").c_str()) != 0) ::_exit(120);
        const int out = ::open((t / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((t / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const std::string path = "PATH=" + (t / "pickers").string() + ":/usr/bin:/bin";
        const char* envp[] = {path.c_str(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                              "ZORVANE_EXIT_AFTER_FRAMES=2", nullptr};
        const char* argv[] = {exe.c_str(), nullptr};
        ::execve(exe.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(121);
    }
    const int program = int(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(program, 0);
    pollfd waits[2] = {{ready, POLLIN, 0}, {program, POLLIN, 0}};
    ASSERT_EQ(::poll(waits, 2, 30000), 1) << "the picker did not start";
    ASSERT_TRUE(waits[0].revents & POLLIN) << "the program ended before its picker:\n"
                                           << ExecutableCopy::captured(t / "err.txt");
    char line[32] = {};
    ASSERT_GT(::read(ready, line, sizeof line - 1), 0);
    const int picker = int(::syscall(SYS_pidfd_open, pid_t(std::atoi(line)), 0));
    ASSERT_GE(picker, 0);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const bool ended = readable_within(program, 20000);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool picker_ended = readable_within(picker, 10000);
    // Lets a picker that outlived the program go.
    const int hold = ::open((t / "hold").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (hold >= 0) ::close(hold);
    ::close(picker);
    ::close(program);
    ::close(ready);
    EXPECT_TRUE(ended) << "SIGTERM did not end start-up";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(picker_ended) << "the picker outlived the program";
    EXPECT_TRUE(has(ExecutableCopy::captured(t / "err.txt"),
                    "kelvardin: start-up did not reach a safe point after the signal; ending now\n"));
}

// A --bios that cannot be an image at all is not used: one line says why, and the built-in image runs.
TEST_F(Startup, UnusableBiosFileIsNamedAndTheBuiltInImageRuns) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    write_text(t / "work" / "short.bin", std::string(1000, 'x'));
    write_text(t / "work" / "odd.bin", std::string(524288, 'x'));
    fs::create_directories(t / "work" / "folder.bin");
    // A FIFO is not waited on, and a link to a device is named for what it is, not for its size of 0.
    ASSERT_EQ(::mkfifo((t / "work" / "fifo.bin").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", t / "work" / "zero.bin");
    struct Case {
        const char* file;
        const char* why;
    } cases[] = {
        {"missing.bin", "not found"},
        {"short.bin", "1000 bytes long, not a 524288-byte BIOS image"},
        {"folder.bin", "is a folder, not a regular file"},
        {"odd.bin", "is not the image this build runs"},
        {"fifo.bin", "is a FIFO, not a regular file"},
        {"zero.bin", "is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        const RunResult r =
            run(std::string("--headless --bios ") + c.file + " --disc '" + kFixtureCue.string() + "'", {}, 40);
        const std::string line =
            std::string("kelvardin: --bios ") + c.file + " " + c.why + "; using the built-in BIOS image instead\n";
        EXPECT_TRUE(has(r.err, line)) << c.file << "\n" << r.err;
        EXPECT_EQ(r.err.find("--bios"), r.err.rfind("--bios")) << "one line: " << r.err;
        EXPECT_TRUE(
            has(r.out, "kelvardin runtime: loading BIOS from " + (t / "bin" / "bios" / "zidizedo.bin").string()))
            << c.file << "\n"
            << r.out;
    }
    // The built-in image itself, named, is used without a word.
    const RunResult r = run("--headless --bios '" + (t / "bin" / "bios" / "zidizedo.bin").string() + "' --disc '" +
                            kFixtureCue.string() + "'");
    EXPECT_FALSE(has(r.err, "--bios")) << r.err;
}

// What start-up does with a disc beside the one named is said: an empty sheet falls back to the image of its
// name, a sheet cut after a complete track mounts that track; a folder or an empty file named as the disc is
// refused for what it is, before anything reads it.
TEST_F(Startup, DiscResolutionSaysWhatItTookOrWhatTheFileIs) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const fs::path bin = fs::path(kFixtureCue).replace_extension(".bin");
    fs::create_symlink(bin, t / "work" / "x.bin");
    write_text(t / "work" / "x.cue", "");
    write_text(t / "work" / "cut.cue", "FILE \"" + bin.string() +
                                           "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AU");
    fs::create_directories(t / "work" / "folder.iso");
    write_text(t / "work" / "empty.iso", "");
    struct Case {
        const char* disc;
        int status;
        std::string said;
    } cases[] = {
        {"x.cue", 0,
         "Disc Image Warning: The cue sheet \"x.cue\" does not resolve to a usable BINARY payload; falling "
         "back to \"x.bin\"."},
        {"cut.cue", 0,
         "Disc Image Warning: The cue sheet \"cut.cue\" is mounted with the 1 complete track it describes; "
         "the rest is not used: line 4 is cut short: the sheet ends in the middle of it (track 2 has no "
         "INDEX 01).\n"},
        {"folder.iso", 1,
         "Disc Image Not Usable: The disc image " + (t / "work" / "folder.iso").string() + " is a folder.\n"},
        {"empty.iso", 1,
         "Disc Image Not Usable: The disc image " + (t / "work" / "empty.iso").string() + " is empty.\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(std::string("--headless --disc ") + c.disc);
        EXPECT_EQ(r.status, c.status) << c.disc << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.said)) << c.disc << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "will try to run it anyway")) << c.disc << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "Disc Image Not Found")) << c.disc << "\n" << r.err;
    }
}

// A cue sheet that is cut short or lists no track is refused with status 1, its problem named with the line.
TEST_F(Startup, MalformedCueSheetIsRefusedNamingItsProblem) {
    const fs::path bin = fs::path(kFixtureCue).replace_extension(".bin");
    struct Case {
        const char* what;
        std::string text;
        std::string problem;
    } cases[] = {
        {"cut in its FILE line", "FILE \"" + bin.string() + "\" BIN",
         "line 1 is cut short: the sheet ends in the middle of it (FILE \"" + bin.string() + "\" is of type BIN"},
        {"cut in its INDEX line", "FILE \"" + bin.string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:",
         "line 3 is cut short: the sheet ends in the middle of it (INDEX needs a number and a position mm:ss:ff)"},
        {"no track", "FILE \"" + bin.string() + "\" BINARY\n", "the sheet has no TRACK line"},
    };
    for (const Case& c : cases) {
        write_text(t / "work" / "game.cue", c.text);
        const RunResult r = run("--headless --disc game.cue");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.problem)) << c.what << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "non-BINARY track payload")) << c.what << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "loading BIOS")) << c.what << "\n" << r.out;
    }
}

// Without any display the run goes on offscreen, and says that no window could be opened.
TEST_F(Startup, NoDisplaySaysNoWindowCouldBeOpened) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const RunResult r =
        run("--disc '" + kFixtureCue.string() + "'", {{"SDL_VIDEODRIVER", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: no window could be opened")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: ZORVANE_EXIT_AFTER_FRAMES=2 reached; ending the run\n")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(t / "work" / "psx_last_run_report.json"));
}

// A guest that reached the BIOS's boot error has stopped for good: a headless run ends by itself with status 1
// after the stop line and writes no freeze dump; a window run names the stop and stays until it is closed. The
// disc is the 240p image with its boot executable's directory record renamed: the boot shell accepts the disc
// (it holds SYSTEM.CNF), but start-up finds no 240P.EXE to load.
TEST_F(Startup, GuestThatStoppedForGoodEndsTheRunAndIsNoFreeze) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    std::string image = read_text(kFixtureCue.parent_path() / "240pTestSuitePS1.bin");
    ASSERT_GT(image.size(), 16u * 2352 + 30);
    int renamed = 0;
    for (size_t at = image.find("240P.EXE;1"); at != std::string::npos; at = image.find("240P.EXE;1", at + 1))
        if (at > 0 && image[at - 1] == '\x0A') {  // the identifier's length byte: a directory record
            image[at + 3] = 'Q';
            ++renamed;
        }
    ASSERT_EQ(renamed, 1);
    write_text(t / "work" / "unmountable.bin", image);
    write_text(t / "work" / "unmountable.cue",
               "FILE \"unmountable.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path unmountable = t / "work" / "unmountable.cue";
    const std::string stop = "BIOS: boot error 0x38A (the boot executable could not be loaded); the guest stops\n";
    // The frame limit stands in for the user: far beyond the stop, and beyond the watchdog's freeze window.
    const RunResult headless =
        run("--headless --disc '" + unmountable.string() + "'", {{"ZORVANE_EXIT_AFTER_FRAMES", "100000"}});
    EXPECT_EQ(headless.status, 1) << headless.out << headless.err;
    EXPECT_TRUE(has(headless.err, stop)) << headless.err;
    EXPECT_TRUE(has(headless.out, "kelvardin: the guest stopped for good; ending the run\n")) << headless.out;
    EXPECT_FALSE(has(headless.out, "ZORVANE_EXIT_AFTER_FRAMES=100000 reached")) << headless.out;

    // The boot shell's intro takes some 330 frames before start-up goes on to its stop (drawn by the software
    // renderer, which keeps up with the window's pace here).
    const RunResult window = run("--hidden-window --renderer software --disc '" + unmountable.string() + "'",
                                 {{"ZORVANE_EXIT_AFTER_FRAMES", "480"}});
    EXPECT_EQ(window.status, 0) << window.out << window.err;
    EXPECT_TRUE(has(window.err, stop)) << window.err;
    EXPECT_TRUE(has(window.out, "kelvardin: the guest stopped for good; the window shows it until it is closed\n"))
        << window.out;
    EXPECT_TRUE(has(window.out, "kelvardin: ZORVANE_EXIT_AFTER_FRAMES=480 reached; ending the run\n")) << window.out;
    for (const auto& e : fs::directory_iterator(t / "work"))
        EXPECT_NE(e.path().filename().string().rfind("psx_freeze_dump_", 0), 0u) << e.path();
}

// A card file that is no card file (here a FIFO, whose open would block) does not hold start-up: the port is
// empty, stderr says why, and a window shows it as a disc problem is shown.
TEST_F(Startup, CardFileThatIsNotAFileIsShownAndDoesNotHoldStartUp) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    fs::create_directories(t / "work" / "cards");
    ASSERT_EQ(::mkfifo((t / "work" / "cards" / "card1.mcd").c_str(), 0600), 0);
    const std::string disc =
        " --memcard-dir '" + (t / "work" / "cards").string() + "' --disc '" + kFixtureCue.string() + "'";
    const std::string reason = "/cards/card1.mcd': not a regular file; the slot stays empty";
    const RunResult headless = run("--headless" + disc);
    EXPECT_EQ(headless.status, 0) << headless.out << headless.err;
    EXPECT_TRUE(has(headless.err, "memory card 1: cannot read '")) << headless.err;
    EXPECT_TRUE(has(headless.err, reason)) << headless.err;
    EXPECT_FALSE(has(headless.err, "Memory Card Problem")) << headless.err;
    const RunResult window = run("--hidden-window --renderer software" + disc);
    EXPECT_EQ(window.status, 0) << window.out << window.err;
    EXPECT_TRUE(has(window.err, "Memory Card Problem: Memory card 1: cannot read '")) << window.err;
    EXPECT_TRUE(has(window.err, reason)) << window.err;
    EXPECT_EQ(fs::status(t / "work" / "cards" / "card1.mcd").type(), fs::file_type::fifo);
}

// A fatal halt with the overlay cache on (its capture writers running) ends the run as any fatal halt does:
// status 1, the halt's message, and no temporary file left behind.
TEST_F(Startup, FatalHaltWithTheOverlayCacheOnEndsWithStatusOne) {
    write_text(t / "work" / "game.toml",
               "[game]\nname = \"Test Game\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010100\"\ntext_size = \"0x5800\"\nstack_base = \"0x801FFF00\"\n"
               "\n[recompiler]\nseeds = \"seeds.txt\"\n\n[runtime]\noverlay_cache = true\n");
    // The halt comes where the run's own end would have been: after the frames, before the shutdown.
    const RunResult r =
        run("--headless --game game.toml --disc '" + kFixtureCue.string() + "'", {{"PSX_EXIT_HALT", "1"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "top-level dispatch returned PC=0")) << r.err;
    EXPECT_FALSE(has(r.err, "terminate called")) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(t.path)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// With the overlay cache on, the overlay bootstrap sets up the data-shard folder for the game in the cache
// beside the executable; without it no cache folder appears.
TEST_F(Startup, OverlayCacheSetsUpTheGamesDataShardFolder) {
    const std::string game =
        "[game]\nname = \"Test Game\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
        "entry_pc = \"0x80010100\"\ntext_size = \"0x5800\"\nstack_base = \"0x801FFF00\"\n"
        "\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::string args = "--headless --game game.toml --disc '" + kFixtureCue.string() + "'";
    write_text(t / "work" / "game.toml", game);
    RunResult r = run(args);
    EXPECT_FALSE(fs::exists(t / "bin" / "cache")) << r.out << r.err;

    write_text(t / "work" / "game.toml", game + "\n[runtime]\noverlay_cache = true\n");
    r = run(args);
    EXPECT_TRUE(fs::is_directory(t / "bin" / "cache" / "SLUS-00001" / "datashards")) << r.out << r.err;
    const std::string store =
        "kelvardin: additive overlay capture store = " + (t / "bin" / "overlay_captures.json").string() +
        " (+ .d history)\n";
    EXPECT_TRUE(has(r.out, store)) << r.out;
    // No compiler on PATH and no toolchain folder: the tcc tier says the gaps stay interpreted.
    EXPECT_TRUE(has(r.out, "kelvardin: tcc tier active but no bundled toolchain at " +
                               (t / "bin" / "overlay_toolchain").string() + " (overlay gaps -> interpreter)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "overlay autocompile enabled")) << r.out;

    // A configured command turns the compile driver and autocapture on.
    write_text(t / "work" / "game.toml", game + "\n[runtime]\noverlay_cache = true\noverlay_backend = \"gcc\"\n"
                                                "overlay_autocompile_cmd = \"/bin/true\"\n");
    r = run(args);
    EXPECT_TRUE(has(r.out, store)) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin: overlay autocompile interpreter: /bin/true\n")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvardin: overlay autocompile enabled (gcc); cache=" + (t / "bin" / "cache").string() +
                               "; captures=" + (t / "bin" / "overlay_captures.json").string() + "\n"))
        << r.out;
}
