// The capture store and its files: which transfers are remembered, what a transfer over executed code
// preserves and clears, the windows a snapshot writes, the history folder, the addendum and the commit order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "overlay/overlay_capture.h"
#include "tests/overlay/code_bitmaps.h"
#include "tests/support/guest_boot.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t history_count_of(const std::string& folder) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        overlay_capture_reset_for_test();
        overlay_capture_files_reset_for_test();
        zp_test_boot_machine(&ctx);
        clear_bitmaps();
        g_overlay_region_floor = 0x98000;
        folder = fs::current_path() /
                 ("capture_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "overlay_captures.json").string();
        fntrace_restore_game_started(1);
    }
    void TearDown() override {
        overlay_capture_reset_for_test();
        overlay_capture_files_reset_for_test();
        fntrace_restore_game_started(0);
        clear_bitmaps();
        fs::remove_all(folder);
    }
    static void clear_bitmaps() { clear_code_bitmaps(); }
    void executed(uint32_t offset) {
        set_bit(g_dirty_ram_exec_pc_bitmap, offset);
        g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
    }
    void entered(uint32_t offset, int plane) {
        set_bit(g_dirty_ram_dispatch_pc_bitmap, offset);
        if (plane >= 0) set_bit(g_dirty_ram_dispatch_seg_bitmap[plane], offset);
    }
    // Commits the live bitmaps over the page range [first, last] with every page of it set.
    uint64_t commit_pages(uint32_t first, uint32_t last, uint64_t sequence, const char* reason = "test") {
        std::vector<uint32_t> pages(16, 0);
        for (uint32_t p = first; p <= last; ++p) pages[p >> 5] |= 1u << (p & 31);
        return write_and_commit_snapshot(16, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                         &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                         memory_get_ram_ptr(), reason, sequence);
    }
    size_t history_count() const { return history_count_of(path + ".d"); }

    CPUState ctx{};
    fs::path folder;
    std::string path;
};

// A transfer before the game started is neither remembered nor preserved, and does not set the latch; the
// first one after it does.
TEST_F(Capture, TransfersCountOnlyOnceTheGameHasStarted) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(0);
    executed(0x20000);
    uint8_t* ram = memory_get_ram_ptr();
    overlay_capture_before_dma(0x20000, 16);
    overlay_capture_on_dma(0x20000, 16, ram + 0x20000);
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_EQ(overlay_capture_started(), 0);
    EXPECT_TRUE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x20000));
    EXPECT_EQ(overlay_capture_write_json(), 0u);
    EXPECT_FALSE(fs::exists(path));
    fntrace_restore_game_started(1);
    overlay_capture_on_dma(0x20000, 16, ram + 0x20000);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_started(), 1);
}

// Identical bytes to a known destination change nothing; other bytes or another length replace the copy; a
// full table ignores new destinations but still updates known ones.
TEST_F(Capture, WindowTableKeepsOneCopyPerDestination) {
    overlay_capture_set_enabled(1);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    overlay_capture_on_dma(0x1000, 8, bytes);
    const uint32_t first = overlay_capture_get_region_crc(0x1000, 8);
    overlay_capture_on_dma(0x1000, 8, bytes);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 8), first);
    bytes[0] = 9;
    overlay_capture_on_dma(0x1000, 8, bytes);
    EXPECT_NE(overlay_capture_get_region_crc(0x1000, 8), first);
    overlay_capture_on_dma(0x1000, 4, bytes);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 8),
              crc32_compute(std::vector<uint8_t>{9, 2, 3, 4, 0, 0, 0, 0}.data(), 8));
    for (uint32_t k = 1; k < 4096; ++k) overlay_capture_on_dma(0x1000 + 8 * k, 4, bytes);
    EXPECT_EQ(overlay_capture_count(), 4096u);
    overlay_capture_on_dma(0x100000, 4, bytes);
    EXPECT_EQ(overlay_capture_count(), 4096u);
    EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 4), crc32_compute(std::vector<uint8_t>(4, 0).data(), 4));
    overlay_capture_on_dma(0x1000, 8, bytes);  // known: updated
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 4), crc32_compute(bytes, 4));
}

// What a transfer clears: the whole pages it touches when one of them holds executed code, nothing otherwise.
TEST_F(Capture, TransferOverExecutedCodePreservesAndClearsItsWholePages) {
    struct Row {
        const char* name;
        uint32_t offset, length;
        uint32_t executed_at;               // 0: none
        uint32_t cleared_from, cleared_to;  // the cleared span (empty when nothing is preserved)
    };
    const uint32_t ram = 0x200000;
    const Row rows[] = {
        {"one byte", 0x30010, 1, 0x30F00, 0x30000, 0x31000},
        {"past the end of RAM", ram - 8, 64, ram - 0x1000, ram - 0x1000, ram},
        {"two pages", 0x40FFC, 8, 0x40000, 0x40000, 0x42000},
        {"never executed", 0x50000, 0x2000, 0, 0, 0},
    };
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    overlay_capture_set_enabled(1);
    const uint8_t word[4] = {};
    overlay_capture_on_dma(0x100000, 4, word);  // the first transfer after the start sets the latch
    for (const Row& r : rows) {
        clear_bitmaps();
        if (r.executed_at) executed(r.executed_at);
        // Marks beside the executed word, and dispatch marks in a page that was never executed.
        entered(r.cleared_from ? r.cleared_from + 4 : r.offset, 1);
        const size_t before = fs::exists(path + ".d") ? history_count() : 0;
        overlay_capture_before_dma(r.offset, r.length);
        if (r.cleared_to) {
            EXPECT_FALSE(has_bit(g_dirty_ram_exec_pc_bitmap, r.executed_at)) << r.name;
            EXPECT_FALSE(has_bit(g_dirty_ram_dispatch_pc_bitmap, r.cleared_from + 4)) << r.name;
            EXPECT_FALSE(has_bit(g_dirty_ram_dispatch_seg_bitmap[1], r.cleared_from + 4)) << r.name;
            EXPECT_EQ(g_dirty_ram_exec_page_bitmap[r.executed_at >> 17] >> ((r.executed_at >> 12) & 31) & 1u, 0u)
                << r.name;
            overlay_capture_wait_pending();  // the writer drains its queue
            EXPECT_EQ(history_count(), before + 1) << r.name;
            ASSERT_EQ(preserve_writer_start(), 1);
        } else {
            EXPECT_TRUE(has_bit(g_dirty_ram_dispatch_pc_bitmap, r.offset)) << r.name;
        }
    }
    // The preserved snapshot holds the outgoing code's window.
    const std::string latest = read_file(path);
    EXPECT_NE(latest.find("\"load_addr\": \"0x80040000\""), std::string::npos);
}

// The windows a snapshot writes, case by case.
TEST_F(Capture, SnapshotWindows) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    struct Row {
        const char* name;
        uint32_t first_page, last_page;
        std::vector<uint32_t> executed, dispatch;  // offsets
        std::vector<std::string> load_addrs, sizes, guards;
    };
    const uint32_t last = 0x1FF;  // last page of 2 MiB
    const std::vector<Row> rows = {
        {"no set bit writes only the brackets", 1, 0, {}, {}, {}, {}, {}},
        {"a run ending on the last page has no guard",
         last - 1,
         last,
         {last * 4096u},
         {},
         {"0x801FE000"},
         {"8192"},
         {"0"}},
        {"any other run takes the guard word", 0x20, 0x21, {0x21000}, {}, {"0x80020000"}, {"8196"}, {"4"}},
        {"a run across the region floor is two windows",
         0x96,
         0x99,
         {0x96000, 0x98000},
         {},
         {"0x80096000", "0x80098000"},
         {"8196", "8196"},
         {"4", "4"}},
        {"pages without marks write no window", 0x30, 0x31, {}, {}, {}, {}, {}},
        {"a run of 0x10000 is cut there",
         0xF,
         0x10,
         {0xF000, 0x10000},
         {},
         {"0x8000F000", "0x80010000"},
         {"4100", "4100"},
         {"4", "4"}},
    };
    uint64_t seq = 0;
    for (const Row& r : rows) {
        clear_bitmaps();
        for (uint32_t o : r.executed) executed(o);
        for (uint32_t o : r.dispatch) entered(o, 1);
        std::vector<uint32_t> pages(16, 0);
        for (uint32_t p = r.first_page; p <= r.last_page; ++p) pages[p >> 5] |= 1u << (p & 31);
        ASSERT_NE(write_and_commit_snapshot(16, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                            &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                            memory_get_ram_ptr(), "test", ++seq),
                  0u)
            << r.name;
        const std::string text = read_file(path);
        if (r.load_addrs.empty()) {
            EXPECT_EQ(text, "[\n\n]\n") << r.name;
        }
        EXPECT_EQ(all(text, "\"load_addr\": \"(0x[0-9A-F]{8})\""), r.load_addrs) << r.name;
        EXPECT_EQ(all(text, "\"size\": ([0-9]+)"), r.sizes) << r.name;
        EXPECT_EQ(all(text, "\"guard_bytes\": ([0-9]+)"), r.guards) << r.name;
    }
}

// The address lists: executed words, dispatch entries, their segments, and the guard word's marks; a
// dispatch entry without a segment bit is in no segment list.
TEST_F(Capture, AddressListsFollowTheBitmaps) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    executed(0x20000);
    executed(0x20004);
    executed(0x21000);  // the guard word of the page 0x20 run
    entered(0x20000, 0);
    entered(0x20004, 2);
    entered(0x20008, -1);
    ASSERT_NE(commit_pages(0x20, 0x20, 1), 0u);
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80020000\", \"0x80020004\", \"0x80021000\"],"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"dispatch_entry_pcs\": [\"0x80020000\", \"0x80020004\", \"0x80020008\"],"),
              std::string::npos);
    EXPECT_NE(text.find("\"dispatch_entry_segments\": {\"kuseg\": [\"0x00020000\"], \"kseg0\": [], \"kseg1\": "
                        "[\"0xA0020004\"]},"),
              std::string::npos);
    EXPECT_NE(text.find(
                  "\"function_entry_pcs\": [],\n    \"seeds\": [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n  }"),
              std::string::npos);
    // Base64 of the window's 4100 bytes: 4100 mod 3 is 2, so one "=".
    const std::vector<std::string> b64 = all(text, "\"bytes_b64\": \"([^\"]*)\"");
    ASSERT_EQ(b64.size(), 1u);
    EXPECT_EQ(b64[0].size(), 4 * ((4100 + 2) / 3));
    EXPECT_EQ(b64[0].substr(b64[0].size() - 2), "A=");
}

// Base64 padding by the window's size: 4096n + 4 bytes end in "==" when that is 1 mod 3, "=" when 2.
TEST_F(Capture, Base64PaddingBySize) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    for (uint32_t n : {1u, 2u, 3u}) {
        clear_bitmaps();
        executed(0x20000);
        ASSERT_NE(commit_pages(0x20, 0x20 + n - 1, n), 0u);
        const std::string b64 = all(read_file(path), "\"bytes_b64\": \"([^\"]*)\"").at(0);
        const uint32_t size = 4096 * n + 4;
        const size_t pad = b64.size() - b64.find_last_not_of('=') - 1;
        EXPECT_EQ(pad, size % 3 == 1 ? 2u : size % 3 == 2 ? 1u : 0u) << n;
        EXPECT_EQ(b64.size(), 4 * ((size + 2) / 3)) << n;
    }
}

// The history folder: one file per content, numbered names for a clash, a lower sequence never replaces the
// latest file; the content signature names the file.
TEST_F(Capture, HistoryFolderAndLatestFile) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    executed(0x20000);
    const uint64_t a = commit_pages(0x20, 0x20, 5);
    ASSERT_NE(a, 0u);
    char name[64];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)a);
    const std::string first = read_file(path);
    EXPECT_EQ(read_file(path + ".d/" + name), first);
    EXPECT_EQ(overlay_capture_signature(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
                                        0x14650FB0739D0383ull),
              a);
    EXPECT_EQ(commit_pages(0x20, 0x20, 6), a);
    EXPECT_EQ(history_count(), 1u);
    // An older snapshot goes into the history but leaves the latest file.
    executed(0x30000);
    const uint64_t b = commit_pages(0x20, 0x30, 2);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(history_count(), 2u);
    EXPECT_EQ(read_file(path), first);
    // A clash: a file of the coming signature with other bytes already there.
    clear_bitmaps();
    executed(0x40000);
    fs::path probe_folder = folder / "probe";
    fs::create_directories(probe_folder);
    ASSERT_EQ(overlay_capture_set_path((probe_folder / "c.json").string().c_str()), 1);
    const uint64_t c = commit_pages(0x40, 0x40, 7);
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)c);
    std::ofstream(path + ".d/" + name + ".json") << "other";
    std::ofstream(path + ".d/" + name + "-1.json") << "other too";
    EXPECT_EQ(commit_pages(0x40, 0x40, 8), c);
    EXPECT_TRUE(fs::exists(path + ".d/" + name + "-2.json"));
    EXPECT_EQ(read_file(path + ".d/" + name + "-2.json"), read_file(path));
}

// A snapshot that cannot be written (its folder went away during the run) changes nothing: no file, no
// temporary left, signature 0.
TEST_F(Capture, FailedWriteLeavesNothing) {
    const std::string missing = (folder / "gone" / "overlay_captures.json").string();
    fs::create_directories(folder / "gone");
    ASSERT_EQ(overlay_capture_set_path(missing.c_str()), 1);
    fs::remove_all(folder / "gone");
    executed(0x20000);
    EXPECT_EQ(commit_pages(0x20, 0x20, 1), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
    std::string too_long(800, 'a');
    EXPECT_EQ(overlay_capture_set_path(too_long.c_str()), 0);
}

// A capture path whose folder is missing, is not a folder, or cannot be written is refused when it is set,
// with a line naming the file and the reason, instead of a run that ends having written nothing.
TEST_F(Capture, UnwritablePathsAreRefusedWhenSet) {
    std::ofstream(folder / "plain") << "x";
    fs::create_directories(folder / "locked");
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // A store that is there but is no regular file would hold the writers (a FIFO) or swallow the captures.
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_directories(folder / "folder.json");
    struct Row {
        fs::path path;
        const char* reason;
    } rows[] = {
        {folder / "no-such-folder" / "overlay_captures.json", "No such file or directory"},
        {folder / "plain" / "overlay_captures.json", "Not a directory"},
        {folder / "locked" / "overlay_captures.json", "Permission denied"},
        {folder / "fifo.json", "it is a FIFO, not a regular file"},
        {folder / "zero.json", "it is a device, not a regular file"},
        {folder / "folder.json", "it is a folder, not a regular file"},
    };
    for (const Row& row : rows) {
        if (row.path.parent_path() == folder / "locked" && ::geteuid() == 0) continue;  // root writes anyway
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(overlay_capture_set_path(row.path.c_str()), 0) << row.path;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(row.path.string()), std::string::npos) << said;
        EXPECT_NE(said.find(row.reason), std::string::npos) << said;
    }
    fs::permissions(folder / "locked", fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "locked"), fs::directory_iterator{}), 0);
}

// The addendum: v1 lines with the compacted capture, v2 lines naming the persisted copy, no second line for
// the same content, and a last line without its line end repaired first.
TEST_F(Capture, DurableHistoryAddendum) {
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    overlay_capture_configure_history(1, nullptr, "SLUS 012.34");
    const std::string addendum = (folder / "overlay_captures.addendum.jsonl").string();
    executed(0x20000);
    const uint64_t a = commit_pages(0x20, 0x20, 1, "autocap");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(commit_pages(0x20, 0x20, 2, "autocap"), a);
    std::string text = read_file(addendum);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    char sig[20];
    std::snprintf(sig, sizeof sig, "%016llX", (unsigned long long)a);
    EXPECT_EQ(
        text.rfind("{\"schema\":\"kelvardin overlay capture addendum v1\",\"game\":\"SLUS_012_34\",\"session\":\"", 0),
        0u);
    EXPECT_NE(text.find(std::string("\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"") + sig +
                        "\",\"captures\":[{\"schema\":\"kelvardin overlay capture v3\",\"load_addr\":\"0x80020000\""),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "]}\n");

    // Persisted copies: a v2 line, after the repaired line end.
    std::ofstream(addendum, std::ios::app) << "{\"torn\":1}";
    const fs::path persist = folder / "persist";
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.string().c_str(), nullptr);
    executed(0x30000);
    const uint64_t b = commit_pages(0x20, 0x30, 3, "preserve-outgoing");
    ASSERT_NE(b, 0u);
    text = read_file(addendum);
    EXPECT_NE(text.find("{\"torn\":1}\n{\"schema\":\"kelvardin overlay capture addendum v2\",\"game\":\"UNKNOWN\""),
              std::string::npos);
    std::snprintf(sig, sizeof sig, "%016llX", (unsigned long long)b);
    const std::vector<std::string> named = all(text, "\"snapshot\":\"([^\"]*)\"");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find(std::string("_0001_") + sig + ".json"), std::string::npos);
    char hist[40];
    std::snprintf(hist, sizeof hist, "/%s.json", sig);
    EXPECT_EQ(read_file(named[0]), read_file(path + ".d" + hist));
}

// While the program runs the preserve queue holds at most four snapshots: a writer that cannot write makes the
// oldest waiting one give way, counted; once writing works again the rest reach the history.
TEST_F(Capture, PreserveQueueIsBounded) {
    // The folder goes away after the path is set (a path in a missing folder is refused at once).
    const std::string missing = (folder / "later" / "overlay_captures.json").string();
    fs::create_directories(folder / "later");
    ASSERT_EQ(overlay_capture_set_path(missing.c_str()), 1);
    fs::remove_all(folder / "later");
    overlay_capture_set_enabled(1);
    executed(0x20000);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 7; ++k) {
        OverlayCaptureSnapshot* s = capture_snapshot_create(0x20000, 0x21000);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(preserve_enqueue(s), 1);
    }
    // Each snapshot that gives way says so.
    const std::string said = testing::internal::GetCapturedStderr();
    size_t dropped = 0;
    for (size_t at = said.find("discarding stale epoch"); at != std::string::npos;
         at = said.find("discarding stale epoch", at + 1))
        ++dropped;
    EXPECT_GE(dropped, 2u) << said;  // four waiting, one being written at most
    EXPECT_LE(dropped, 3u) << said;
    fs::create_directories(folder / "later");
    overlay_capture_wait_pending();
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(history_count_of(missing + ".d"), 1u);  // the same content each time
}

}  // namespace
