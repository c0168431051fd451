// The boot shell's own CD-ROM driver and disc check, polled as the shell's main program polls it
// (tests/guest/shell_cd.c) over ISO9660 images that xorriso makes here, patched where a case needs: run
// natively and interpreted with the same devices, both runs ending alike, and the driver's states, the
// commands the controller received and the outcome showing what the shell decides about each disc.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/rom/cd_machine.h"
#include "tests/rom/shell_discs.h"
#include "tests/support/guest_program.h"

namespace {

using namespace cd_test;
namespace fs = std::filesystem;

struct Results {
    uint32_t limit, budget, polls, accepted, finished, state15, finished_at, count;
    uint32_t log[96];
};

using shell_discs::make_image;
using shell_discs::TempDir;

uint32_t root_lba(const std::vector<uint8_t>& iso) { return le32(iso, 16 * 2048 + 158); }

// The offset of the root-directory record whose identifier is `name`.
size_t record_of(const std::vector<uint8_t>& iso, const std::string& name) {
    const size_t base = size_t(root_lba(iso)) * 2048;
    for (size_t at = base; at < base + 2048 && iso[at];) {
        if (iso[at + 32] == name.size() &&
            std::string(reinterpret_cast<const char*>(&iso[at + 33]), name.size()) == name)
            return at;
        at += iso[at];
    }
    ADD_FAILURE() << name << " not in the root directory";
    return 0;
}

struct Polled {
    Results r;
    std::vector<uint32_t> states;  // the logged state changes, without the retry counts
    std::vector<CdromCommandRecord> commands;
};

// Polls the shell's driver on `image` (an empty path: no disc) with wait limit `limit`, `budget` frames at most.
Polled poll_disc(const std::string& image, uint32_t limit = 60, uint32_t budget = 600) {
    GuestProgram program;
    auto prepare = [&](CPUState* c) {
        machine_on_disc(c, image);
        std::memcpy(memory_get_ram_ptr() + 0x30000, rom_test::rom_bytes().data() + 0xA500, 0x13D44);
        std::memset(memory_get_ram_ptr() + 0x43D44, 0, 0x45088 - 0x43D44);  // the shell's BSS as start-up leaves it
        c->cop0[PSX_COP0_SR] &= ~1u;                                        // the shell runs with interrupts off
        load_program(c, "shell_cd", &program);
        const uint32_t at = program.sym("results") & 0x1FFFFFu;
        std::memcpy(memory_get_ram_ptr() + at, &limit, 4);
        std::memcpy(memory_get_ram_ptr() + at + 4, &budget, 4);
        cdrom_debug_clear_command_history();
    };
    const End end = run_both_ways(prepare, 0x80010000u, rom_test::kSentinel);
    Polled run{};
    std::memcpy(&run.r, end.machine.ram.data() + (end.machine.ctx.gpr[2] & 0x1FFFFFu), sizeof run.r);
    for (uint32_t i = 0; i < run.r.count && i < 96; ++i) run.states.push_back(run.r.log[i] & 0xFF);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t n = cdrom_debug_get_command_history(&ring);
    for (uint64_t i = 0; i < n && i < 64; ++i)
        if (ring[i].kind == 'C') run.commands.push_back(ring[i]);
    return run;
}

const std::vector<uint32_t> kWholeChain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

std::string describe(const std::vector<uint32_t>& v) {
    std::string s;
    for (uint32_t x : v) s += std::to_string(x) + " ";
    return s;
}

TEST(ShellCd, DiscsHoldingABootFileAreAcceptedAfterTheWholeChain) {
    TempDir dir("zp_shell_cd_");
    const fs::path iso = dir.path / "made.iso";
    struct Case {
        const char* what;
        std::vector<std::string> files;
    } cases[] = {
        {"PSX.EXE", {"PSX.EXE"}},
        {"SYSTEM.CNF", {"SYSTEM.CNF", "OTHER.BIN"}},
        // Names sorting before it: the boot file's record is the last one of the sector.
        {"PSX.EXE in the last record", {"A01.TXT", "A02.TXT", "A03.TXT", "B.DAT", "OTHER.BIN", "PSX.EXE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_image(dir.path, c.files);
        const Polled run = poll_disc(iso.string());
        EXPECT_EQ(run.states, kWholeChain) << describe(run.states);
        EXPECT_EQ(run.r.accepted, 1u);
        EXPECT_EQ(run.r.finished, 0u);
        EXPECT_EQ(run.r.state15, 0u);
        // The commands of the chain, in order, with Setmode 0x00 and the two Setlocs.
        std::vector<uint8_t> cmds;
        for (const CdromCommandRecord& r : run.commands) cmds.push_back(r.cmd);
        const std::vector<uint8_t> want = {0x0A, 0x0A, 0x13, 0x1A, 0x0E, 0x02, 0x06, 0x09, 0x02, 0x06, 0x09};
        EXPECT_EQ(cmds, want);
        if (cmds == want) {
            EXPECT_EQ(run.commands[4].param_count, 1u);
            EXPECT_EQ(run.commands[4].params[0], 0x00u);
            EXPECT_EQ(std::vector<uint8_t>(run.commands[5].params, run.commands[5].params + 3),
                      (std::vector<uint8_t>{0x00, 0x02, 0x16}));
        }
    }
}

// Patches a made image, polls it, and returns the run.
Polled poll_patched(const TempDir& dir, const std::vector<std::string>& files,
                    const std::function<void(std::vector<uint8_t>&)>& patch, uint32_t budget = 600,
                    uint32_t limit = 60) {
    std::vector<uint8_t> iso = make_image(dir.path, files);
    patch(iso);
    const fs::path patched = dir.path / "patched.iso";
    std::ofstream(patched, std::ios::binary)
        .write(reinterpret_cast<const char*>(iso.data()), std::streamsize(iso.size()));
    return poll_disc(patched.string(), limit, budget);
}

TEST(ShellCd, RefusedDiscsRestartTheChainFromInitAfterAWait) {
    TempDir dir("zp_shell_cd_");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::function<void(std::vector<uint8_t>&)> patch;
        uint32_t refused_in;  // the state the refusal comes from
    } cases[] = {
        {"neither name", {"README.TXT", "PSX.BIN"}, [](std::vector<uint8_t>&) {}, 13},
        {"CD002", {"PSX.EXE"}, [](std::vector<uint8_t>& iso) { iso[16 * 2048 + 5] = '2'; }, 9},
        {"version 2", {"PSX.EXE"}, [](std::vector<uint8_t>& iso) { iso[16 * 2048 + 6] = 2; }, 9},
        // An identifier of 10 or 11 characters is never compared, even when it begins with a search name.
        {"PSX.EXE;1 read as 10 characters",
         {"PSX.EXE"},
         [](std::vector<uint8_t>& iso) { iso[record_of(iso, "PSX.EXE;1") + 32] = 10; },
         13},
        {"SYSTEM.CNF;1 read as 11 characters",
         {"SYSTEM.CNF"},
         [](std::vector<uint8_t>& iso) { iso[record_of(iso, "SYSTEM.CNF;1") + 32] = 11; },
         13},
        // The record holding the name lies past a length byte of 0: the walk stops before it.
        {"a zero length before the name",
         {"A.TXT", "PSX.EXE"},
         [](std::vector<uint8_t>& iso) { iso[record_of(iso, "A.TXT;1")] = 0; },
         13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Polled run = poll_patched(dir, c.files, c.patch, 60, 10);
        EXPECT_EQ(run.r.accepted, 0u);
        EXPECT_EQ(run.r.finished, 0u) << "a refusal is no error: the finished test never reports it";
        // Up to the refusal the chain as for an accepted disc; then state 1 and, after one wait, Init again.
        const auto refused = std::find(run.states.begin(), run.states.end(), c.refused_in);
        ASSERT_NE(refused, run.states.end()) << describe(run.states);
        EXPECT_EQ(std::vector<uint32_t>(run.states.begin(), refused + 1),
                  std::vector<uint32_t>(kWholeChain.begin(), kWholeChain.begin() + c.refused_in));
        ASSERT_GE(run.states.end() - refused, 4) << describe(run.states);
        EXPECT_EQ(refused[1], 1u);
        EXPECT_EQ(refused[2], 2u) << "Init again after the wait";
        EXPECT_EQ(refused[3], 3u);
        size_t inits = 0;
        for (const CdromCommandRecord& r : run.commands) inits += r.cmd == 0x0A;
        EXPECT_GE(inits, 3u);
    }
}

TEST(ShellCd, TheRootDirectorysPlaceBecomesABcdSetloc) {
    TempDir dir("zp_shell_cd_");
    struct Case {
        uint32_t lba;
        uint8_t m, s, f;
    } cases[] = {{22, 0x00, 0x02, 0x22}, {4350, 0x01, 0x00, 0x00}, {4499 - 150 + 75 * 60, 0x01, 0x59, 0x74}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const Polled run = poll_patched(
            dir, {"PSX.EXE"},
            [&](std::vector<uint8_t>& iso) {
                const uint32_t lba = c.lba;
                std::memcpy(&iso[16 * 2048 + 158], &lba, 4);
            },
            60);
        std::vector<const CdromCommandRecord*> setlocs;
        for (const CdromCommandRecord& r : run.commands)
            if (r.cmd == 0x02) setlocs.push_back(&r);
        ASSERT_GE(setlocs.size(), 2u);
        EXPECT_EQ(std::vector<uint8_t>(setlocs[1]->params, setlocs[1]->params + setlocs[1]->param_count),
                  (std::vector<uint8_t>{c.m, c.s, c.f}));
    }
}

TEST(ShellCd, AnEmptyDriveCountsErrorsAndRestartsAfterTheTwentyFirst) {
    // A short wait limit keeps the 21 waits short; what a wait does does not depend on the limit.
    const Polled run = poll_disc("", 5, 200);
    EXPECT_EQ(run.r.accepted, 0u);
    std::vector<std::pair<uint32_t, uint32_t>> log;  // (state, retries) at each change
    for (uint32_t i = 0; i < run.r.count && i < 96; ++i) log.push_back({run.r.log[i] & 0xFF, run.r.log[i] >> 8});
    // The chain reaches GetID, whose errors are counted; the one that finds 20 sends it back to state 1, and
    // the next Init completion (state 2) clears the counter.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 21}, {2, 0}};
    ASSERT_GE(log.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), log.begin())) << "the state changes with the retry counter differ";
    // The finished test turns 1 with the tenth error, which follows nine waits of five frames each.
    EXPECT_GE(run.r.finished_at, 45u);
    EXPECT_LT(run.r.finished_at, 60u);
    // GetID again after every wait while in state 4: the 21 errors are 21 GetIDs.
    size_t getids = 0;
    for (const CdromCommandRecord& r : run.commands) getids += r.cmd == 0x1A;
    EXPECT_GE(getids, 21u);
}

}  // namespace
