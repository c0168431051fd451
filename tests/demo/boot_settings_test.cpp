// The demo disc with its SYSTEM.CNF changed by hand, as homebrew discs have it: settings left out boot with the
// kernel's own, and settings that leave the CD-ROM driver no events end in the disc error path and the boot
// error's one stop line (status 1) instead of a silent hang. Each case runs with the ROM as generated code and
// interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/file_read.h"
#include "scene_support.h"

namespace {

using namespace scenes;

const std::string kIso = std::string(ZP_DEMO_DIR) + "/demo.iso";
constexpr const char* kSettings = "TCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

// A copy of the demo image whose settings lines are replaced by `settings`, padded with blanks to the same
// length (the file's size in its directory record stays right); the cue sheet beside it.
fs::path demo_with_settings(const ScratchDir& dir, const std::string& settings) {
    std::string image;
    EXPECT_TRUE(platform_read_regular_file(kIso, size_t(64) << 20, image)) << kIso;
    const size_t at = image.find(kSettings);
    EXPECT_NE(at, std::string::npos) << "the demo's SYSTEM.CNF has changed";
    if (at == std::string::npos) return {};
    std::string replaced = settings;
    EXPECT_LE(replaced.size(), std::strlen(kSettings));
    replaced.resize(std::strlen(kSettings), ' ');
    image.replace(at, replaced.size(), replaced);
    std::ofstream(dir / "game.iso", std::ios::binary) << image;
    std::ofstream(dir / "game.cue") << "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    return dir / "game.cue";
}

// The demo with `settings` for 420 frames, its ROM as generated code or interpreted.
ToolRun boot_with_settings(const std::string& settings, bool interpreted) {
    ScratchDir dir;
    const fs::path cue = demo_with_settings(dir, settings);
    if (cue.empty()) return {};
    std::vector<std::string> args = {"--bios", "--disc", cue.string(), "--frames", "420"};
    if (interpreted) args.push_back("--interpret-bios");
    return run_tool(dir, args);
}

TEST(DemoBootSettings, MissingSettingsTakeTheKernelDefaultsAndNoEventsEndInADiscError) {
    const struct {
        const char* what;
        std::string settings;
        bool boots;
    } kCases[] = {
        {"BOOT line only", "", true},
        {"settings that do not read", "TCB = x\r\nEVENT = -\r\n", true},
        {"no events", "EVENT = 0\r\n", false},
    };
    for (const auto& c : kCases)
        for (const bool interpreted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (interpreted ? ", interpreted" : ", generated"));
            const ToolRun r = boot_with_settings(c.settings, interpreted);
            if (c.boots) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_NE(r.err.find("tty: demo: started\n"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("boot error"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find("disc error"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("BIOS: boot error 0x38A (the boot executable could not be loaded); the guest "
                                     "stops\n"),
                          std::string::npos)
                    << r.err;
                EXPECT_EQ(r.exit_code, 1) << "a stop ends the run with status 1";
                EXPECT_EQ(r.err.find("tty: demo: started\n"), std::string::npos) << r.err;
            }
        }
}

// Thread and event tables that kernel memory cannot hold end in the boot error of the tables' rebuild, in
// generated code and interpreted alike, instead of a kernel that goes on over records the new kernel memory
// hands out again; tables that just fit boot.
struct TableCase {
    const char* what;
    std::string settings;
    const char* printed;  // the set-up's own line
    bool boots;
};

void expect_table_outcomes(const std::vector<TableCase>& cases) {
    const std::string stop = "BIOS: boot error 0x388 (rebuilding the kernel tables); the guest stops\n";
    for (const TableCase& c : cases)
        for (const bool interpreted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (interpreted ? ", interpreted" : ", generated"));
            const ToolRun r = boot_with_settings(c.settings, interpreted);
            EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("FAIL-FAST"), std::string::npos) << r.err;
            if (c.boots) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_NE(r.err.find("tty: demo: started\n"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find(stop), std::string::npos) << r.err;
                EXPECT_EQ(r.exit_code, 1) << "a stop ends the run with status 1";
            }
        }
}

TEST(DemoBootSettings, TablesKernelMemoryCannotHoldEndInTheRebuildsBootError) {
    expect_table_outcomes({
        {"32 threads and 32 events", "TCB = 20\r\nEVENT = 20\r\n", "tty: threads 32\n", true},
        {"256 threads and 1024 events", "TCB = 100\r\nEVENT = 400\r\n", "tty: events 1024\n", false},
        {"256 threads", "TCB = 100\r\n", "tty: threads 256\n", false},
    });
}

// A count whose table size does not fit in 32 bits is refused, not cut to its low 32 bits (a 12-byte event
// table, a 128-byte thread table).
TEST(DemoBootSettings, CountsWhoseTableSizeOverflowsEndInTheRebuildsBootError) {
    expect_table_outcomes({
        {"an event count of 2^32 - 1", "EVENT = FFFFFFFF\r\n", "tty: events -1\n", false},
        {"an event count whose size is 2^34 + 12", "EVENT = 24924925\r\n", "tty: events 613566757\n", false},
        {"a thread count of 2^32 - 1", "TCB = FFFFFFFF\r\n", "tty: threads -1\n", false},
        {"a thread count whose size is 2^32 + 128", "TCB = 1555556\r\n", "tty: threads 22369622\n", false},
    });
}

}  // namespace
