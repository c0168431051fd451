// Data shards: the folder set-up, and captures and replays driven through the bus as a guest call would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/scheduler.h"
#include "diag/diag.h"
#include "tests/diag/crash_test_support.h"
#include "tests/support/core_fixture.h"
#include "timing/timing.h"

namespace {

// The text goes through a fixed local buffer and comes back as a std::string copy, so callers may
// search or print it after the buffer is gone.
std::string stats() {
    char buffer[1024];
    ds_stats_json(buffer, sizeof buffer);
    return buffer;
}

// For every member but the last one of the list.
bool stat_is(const std::string& name, const std::string& value) {
    // The comma after the value ends the match, so "1" does not match a count of 12. That comma is
    // also why the last member cannot be checked. A member that is a JSON string needs its quotes
    // inside value, as in "\"0x80060004\"".
    return stats().find("\"" + name + "\":" + value + ",") != std::string::npos;
}

TEST(DataShardFolder, GameIdBecomesASafeFolderNameAndEveryLevelIsMade) {
    // A slash, a backslash or a space becomes an underscore while dots and hyphens stay, so
    // "../../etc" turns into the single name ".._.._etc" instead of a path that climbs. An id of
    // ".." would still climb as one name, and an empty id would name the parent, so both become
    // "_".
    const struct {
        const char* id;
        const char* folder;
    } cases[] = {
        {"SLUS-01234", "SLUS-01234"}, {"../../etc", ".._.._etc"}, {"a b/c\\d", "a_b_c_d"}, {"..", "_"}, {"", "_"},
        {"game.v1", "game.v1"}};
    // Everything the set-up made, below the test's folder: a game id must not reach outside its own folder.
    auto made = [](const std::filesystem::path& top) {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
            paths.push_back(std::filesystem::relative(entry.path(), top).generic_string());
        // Directory iteration has no fixed order, so the paths are sorted before they are compared
        // with a list. Parents sort before their children, which is the order the expected list is
        // written in.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    for (const auto& c : cases) {
        // crash_test_folder deletes what an earlier case left under the same name. Without that,
        // the folders of two game ids would add up and the exact comparison below would fail.
        const auto top = crash_test_folder("shards");
        const auto root = top / "cache" / "overlays";
        ds_reset_for_test();
        ds_init(root.c_str(), c.id);
        const std::string folder = std::string("cache/overlays/") + c.folder;
        // The comparison covers the whole tree, so one stray folder anywhere under top fails it.
        // "cache" and "overlays" do not exist before the call, which shows that missing parents
        // are made too.
        const std::vector<std::string> expected = {"cache", "cache/overlays", folder, folder + "/datashards"};
        EXPECT_EQ(made(top), expected) << c.id;
    }
    const auto top = crash_test_folder("shards");
    ds_reset_for_test();
    ds_init(nullptr, "x");
    ds_init(top.c_str(), nullptr);
    EXPECT_TRUE(made(top).empty()) << "a missing argument changes nothing";
}

class DataShards : public GuestMachine {
protected:
    // The base set-up runs first because the rest changes ctx. Registers 4 to 7 carry the four
    // arguments, 29 is the stack pointer and 31 the return address. The tests rely on these
    // values: a replay has to leave ctx.pc at 0x80030000.
    void SetUp() override {
        GuestMachine::SetUp();
        ds_reset_for_test();
        dir_ = crash_test_folder("shard_calls");
        ds_init(dir_.c_str(), "GAME");
        ds_set_enabled(1);
        ctx.gpr[4] = 1, ctx.gpr[5] = 2, ctx.gpr[6] = 3, ctx.gpr[7] = 4;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80030000u;
    }
    void TearDown() override { ds_reset_for_test(); }

    // The recorded function: reads its input word, writes the output word, leaves v0.
    void run_body(uint32_t in, uint32_t out) {
        // Both accesses go through the bus, where the capture can see them. An input of 10 leaves
        // 11 in memory and 20 in register 2, so a replay that restored just one of the two results
        // would be noticed.
        const uint32_t v = psx_read_word(in);
        psx_write_word(out, v + 1);
        ctx.gpr[2] = v * 2;
    }
    // The order of the result is whatever the directory gives, so callers use its size or match on
    // file names and never index into it.
    std::vector<std::filesystem::path> shard_files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "GAME" / "datashards"))
            if (e.path().extension() == ".dss") found.push_back(e.path());
        return found;
    }
    std::filesystem::path dir_;
};

TEST_F(DataShards, ARecordedCallIsReplayedWhileItsInputsHold) {
    psx_write_word(0x80001000u, 10);
    // An answer of 0 means the call was not replayed: the caller has to run the body itself and
    // then report the return, which completes the capture.
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0);
    run_body(0x80001000u, 0x80002000u);
    psx_datashard_ret(&ctx);
    ASSERT_EQ(shard_files().size(), 1u);

    // Both results are wiped first, so the 11 and the 20 found below can come only from the
    // replay, as run_body is not called again.
    psx_write_word(0x80002000u, 0);
    ctx.gpr[2] = 0;
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 1);
    EXPECT_EQ(ctx.pc, 0x80030000u);
    EXPECT_EQ(psx_read_word(0x80002000u), 11u);
    EXPECT_EQ(ctx.gpr[2], 20u);

    // One input byte changed: not replayed, counted, and recorded anew beside the first shard.
    psx_write_word(0x80001000u, 0x0100000A);
    // The word was 0x0000000A, so its low three bytes still match and only the top byte differs.
    // That one byte has to be enough to refuse the replay.
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0);
    EXPECT_TRUE(stat_is("verify_fail", "1")) << stats();
    run_body(0x80001000u, 0x80002000u);
    psx_datashard_ret(&ctx);
    // The new capture has the same key and arguments as the first, yet it does not replace it: two
    // shards are held and two files exist.
    EXPECT_TRUE(stat_is("shards", "2")) << stats();
    EXPECT_EQ(shard_files().size(), 2u);

    // Other arguments: a new capture, not a replay.
    ctx.gpr[7] = 99;
    // Memory still holds 0x0100000A, which the second shard was recorded with, so the changed
    // fourth argument alone prevents a replay.
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0);
}

TEST_F(DataShards, AByteReadAfterItWasWrittenIsNotAnInput) {
    psx_write_word(0x80001000u, 5);
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0);
    // The write comes before the read, so the read sees the function's own 7 and the result does
    // not depend on what the word held at entry.
    psx_write_word(0x80001000u, 7);
    psx_read_word(0x80001000u);
    psx_datashard_ret(&ctx);
    // If the word had been recorded as an input, 123 would not match and the next call would be
    // refused. Instead it is replayed and puts the output 7 back over the 123.
    psx_write_word(0x80001000u, 123);
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 1) << stats();
    EXPECT_EQ(psx_read_word(0x80001000u), 7u);
}

TEST_F(DataShards, RangesRunAcrossAdjacentTouchedPagesOnly) {
    struct Span {
        uint32_t from, to;  // words read: [from, to)
    };
    // Pages are 0x1000 bytes. The second case reads the last word of one page and the first of the
    // next, which touch and form one range. In the third case page 0x12 lies untouched between the
    // reads, so they have to stay two ranges.
    struct Case {
        const char* what;
        std::vector<Span> reads;
        uint32_t ranges;
    } cases[] = {
        {"middle of page 0x11 into the middle of page 0x12", {{0x80011800u, 0x80012800u}}, 1},
        {"end of page 0x11 and start of page 0x12", {{0x80011FFCu, 0x80012000u}, {0x80012000u, 0x80012004u}}, 1},
        {"end of page 0x11 and start of page 0x13", {{0x80011FFCu, 0x80012000u}, {0x80013000u, 0x80013004u}}, 2},
    };
    uint32_t key = 0x80050000u;
    for (const Case& c : cases) {
        // Each case has a key of its own, starting at 0x80050004, so no case can be answered from
        // an earlier shard and the key finds the case's file by name.
        key += 4;
        ASSERT_EQ(psx_datashard_enter(&ctx, key), 0) << c.what;
        for (const Span& span : c.reads)
            for (uint32_t a = span.from; a < span.to; a += 4) psx_read_word(a);
        psx_datashard_ret(&ctx);
        char name[32];
        std::snprintf(name, sizeof name, "%08X_", key);
        bool found = false;
        for (const auto& f : shard_files()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test: the name begins with the key as eight upper-case hex digits and an
            // underscore.
            if (f.filename().string().rfind(name, 0) != 0) continue;
            std::ifstream in(f, std::ios::binary);
            uint8_t header[24];
            in.read(reinterpret_cast<char*>(header), sizeof header);
            // The number of ranges is a 16-bit little-endian value at bytes 16 and 17 of the file.
            EXPECT_EQ(header[16] | header[17] << 8, int(c.ranges)) << c.what;
            found = true;
        }
        // Without this check a capture that wrote no file would pass, since the loop would have
        // compared nothing.
        EXPECT_TRUE(found) << c.what;
    }
}

TEST_F(DataShards, RomReadsAreNoInputsAndRegisterReadsPoisonTheCapture) {
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80060000u), 0);
    psx_read_word(0xBFC00100u);
    psx_datashard_ret(&ctx);
    EXPECT_TRUE(stat_is("captures_ok", "1")) << stats();

    // A hardware register can change without the program writing it, so a result that depended on
    // one cannot be repeated from memory contents. This capture is counted as poisoned and, as the
    // file count at the end shows, leaves no shard.
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80060004u), 0);
    psx_read_word(0x1F801070u);
    psx_datashard_ret(&ctx);
    EXPECT_TRUE(stat_is("captures_poisoned", "1")) << stats();
    EXPECT_TRUE(stat_is("poison_mmio", "1")) << stats();
    EXPECT_TRUE(stat_is("last_poison_key", "\"0x80060004\"")) << stats();
    EXPECT_EQ(shard_files().size(), 1u);
}

// ChangeThread through the system-call trap: a switch to another thread poisons the capture in progress; a
// "switch" to the running thread is no switch.
TEST_F(DataShards, AThreadSwitchByTheSystemCallPoisonsTheCapture) {
    const uint32_t args[4] = {ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]};
    struct Case {
        const char* what;
        uint32_t target_offset;  // from the running thread's control block
        const char* poison_thread;
    } cases[] = {{"to the running thread", 0, "0"}, {"to another thread", 0xC0, "1"}};
    uint32_t key = 0x80070000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(args, args + 4, ctx.gpr + 4);
        // Switching threads replaces the register set. The stack pointer and return address are
        // kept here and put back before psx_datashard_ret, so the return is reported with the
        // values the capture was opened with.
        const uint32_t sp = ctx.gpr[29], ra = ctx.gpr[31];
        // gtest evaluates each argument once, so the key moves on by exactly 4 per case.
        ASSERT_EQ(psx_datashard_enter(&ctx, key += 4), 0);
        ctx.gpr[4] = 3;
        // Offset 0 names the running thread's own control block. Control blocks are 0xC0 bytes
        // long, so the other offset names the next one.
        ctx.gpr[5] = psx_sched_current_tcb(&ctx) + c.target_offset;
        psx_syscall(&ctx, 0);
        // The counter runs on across the cases: it is still 0 after the first and reaches 1 with
        // the second.
        EXPECT_TRUE(stat_is("poison_thread", c.poison_thread)) << stats();
        ctx.gpr[29] = sp, ctx.gpr[31] = ra;
        psx_datashard_ret(&ctx);
    }
    EXPECT_TRUE(stat_is("captures_ok", "1")) << stats();
    EXPECT_TRUE(stat_is("captures_poisoned", "1")) << stats();
}

TEST_F(DataShards, FilesAreLoadedByALaterRunAndDamagedOnesIgnored) {
    psx_write_word(0x80001000u, 10);
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80070000u), 0);
    run_body(0x80001000u, 0x80002000u);
    psx_datashard_ret(&ctx);
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80070010u), 0);
    run_body(0x80001000u, 0x80002004u);
    psx_datashard_ret(&ctx);
    ASSERT_EQ(shard_files().size(), 2u);

    // The second key's file loses its last byte.
    for (const auto& f : shard_files())
        if (f.filename().string().rfind("80070010_", 0) == 0)
            std::filesystem::resize_file(f, std::filesystem::file_size(f) - 1);

    // The reset stands in for a new process. A shard that is replayed after it can only have been
    // read back from its file.
    ds_reset_for_test();
    ds_init(dir_.c_str(), "GAME");
    ds_set_enabled(1);
    psx_write_word(0x80002000u, 0);
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80070000u), 1) << stats();
    EXPECT_EQ(psx_read_word(0x80002000u), 11u);
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80070010u), 0) << "a short file is not loaded";
    // Only the intact file counts. The refused call above has opened a new capture, but without a
    // return it adds no shard.
    EXPECT_TRUE(stat_is("shards", "1")) << stats();
}

}  // namespace
