// The CD-ROM commands over a powered-on controller reading the 240p disc through its ports: each reply compared
// byte for byte with the controller's own records, each edge a table row.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_state.h"
#include "devices/audio_output.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "present/present.h"
#include "tests/debug/strf.h"
#include "tests/disc/cdrom_test_support.h"
#include "tests/debug/taken_reply.h"

using namespace cdrom_test;

namespace {

// The command has finished when the runner returns, so the reply can be taken at once, and a test
// may read the controller's state straight before or after it.
std::string run_line(const std::string& line) {
    debug_server_run_command_line(line.c_str());
    return debug_taken_reply();
}

// Sector bytes are printed in lowercase without a prefix, whereas register values in the same
// replies are uppercase with 0x.
std::string hex(const uint8_t* bytes, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += strf("%02x", bytes[i]);
    return s;
}

// Builds one history entry from the controller's record; first leaves out the leading comma. The
// hex text covers bytes_len bytes, the part of the sector the record kept.
std::string sector_record(const CdromSectorRecord& r, bool first) {
    return strf("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                "\"bytes_len\":%u,\"hex\":\"",
                first ? "" : ",", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode, r.have_raw, r.raw_mode,
                r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.data_delivered, r.xa_audio_delivered,
                r.skip_reason, r.bytes_len) +
           hex(r.bytes, r.bytes_len) + "\"}";
}

// Gives the items only; the callers add the brackets. A count of 0 leaves the array empty.
std::string byte_items(const uint8_t* b, unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += strf("%s\"0x%02X\"", i ? "," : "", b[i]);
    return s;
}

// At most 16 parameter and 16 response bytes are listed, while param_count is printed unclipped
// and can be larger than the list beside it.
std::string command_record(const CdromCommandRecord& r, bool first) {
    const char* kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
    return strf("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                "\"params\":[",
                first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, kind, r.cmd,
                r.param_count) +
           byte_items(r.params, r.param_count < 16 ? r.param_count : 16) +
           strf("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_min, r.seek_sec, r.seek_sect, r.read_min,
                r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd, r.queued,
                r.func, r.pc, r.i_stat) +
           byte_items(r.response, r.response_count < 16 ? r.response_count : 16) + "]}";
}

// The letters are case-sensitive: 'S' is a delivered sector and 's' a skipped one, 'D' is a DMA
// event and 'd' a CD audio sector. A letter without a row gives "unknown".
std::string trace_kind(uint8_t k) {
    static const char* const table[][2] = {{"A", "xa_audio"},   {"C", "cmd"},         {"D", "dma"},
                                           {"F", "fire_irq"},   {"I", "set_irq"},     {"N", "init"},
                                           {"O", "overwrite"},  {"P", "int1_lost"},   {"R", "read"},
                                           {"S", "sector"},     {"W", "write"},       {"X", "xa_unsupported"},
                                           {"a", "xa_skip"},    {"d", "cdda_sector"}, {"f", "irq_masked"},
                                           {"s", "sector_skip"}};
    for (const auto& row : table)
        if (row[0][0] == char(k)) return row[1];
    return "unknown";
}

// Each trace entry carries the event together with the controller's registers at that moment.
// Several JSON names differ from the fields behind them, such as resp_read from response_read, so
// changing a name in the reply means changing it here.
std::string trace_record(const CdromTraceRecord& r, bool first) {
    return strf("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                first ? "" : ",", (unsigned long long)r.seq, trace_kind(r.kind).c_str(), r.addr, r.val, r.w, r.func,
                r.pc, r.frame, r.i_stat, r.index, r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.param_count,
                r.response_read, r.response_count, r.sector_available, r.sector_pos, r.sector_size, r.pending_cmd,
                r.pending_active, r.pending_delay, r.reading, r.read_cmd, r.read_delay);
}

// The frame counter is a global that the controller's records copy, so it is set to 0 both before
// and after each test: a test can choose its own frame numbers and leaves none behind.
class DebugCdrom : public Drive {
protected:
    void SetUp() override {
        Drive::SetUp();
        debug_state_reset_for_test();
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_state_reset_for_test();
        s_frame_count = 0;
    }
    // Setloc 00:02:16 (LBA 16) and ReadN, then `count` sectors delivered and read out through port 2.
    void read_sectors(int count) {
        // Setloc takes BCD minutes, seconds and frames, and LBA 0 lies at 00:02:00. So 00:02:16 is
        // 2 * 75 + 16 - 150 = 16.
        exchange(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        // This takes the command's acknowledge. Without it the first pass of the loop would take
        // the acknowledge for a sector and the reads would end one sector short.
        next_irq();
        for (int i = 0; i < count; ++i) {
            // The counter moves before the sector arrives, so each sector is recorded under a
            // frame of its own; the frame filters of the trace test depend on this.
            ++s_frame_count;
            next_irq();
        }
    }
};

// The snapshot is taken before the command runs, and the whole reply must equal it, so the command
// may not advance the controller or touch its registers.
TEST_F(DebugCdrom, StateIsTheControllersSnapshot) {
    read_sectors(2);
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.has_disc, 1);
    EXPECT_EQ(s.reading, 1);
    // Two names do not follow their fields: seq is the snapshot's trace_seq, and int1_pending_now
    // is dataready_deferred.
    const std::string want = strf(
        "{\"id\":3,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}\n",
        (unsigned long long)s.trace_seq, s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode,
        s.param_count, s.response_read, s.response_count, s.sector_available, s.sector_pos, s.sector_size, s.reading,
        s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay, (unsigned long long)s.read_hold_cycles,
        (unsigned long long)s.read_hold_events, (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost,
        s.dataready_deferred, (unsigned long long)s.accel_consumer_waits,
        (unsigned long long)s.accel_consumer_wait_cycles, (unsigned long long)s.ring_starved,
        (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel, s.muted, s.seek_min, s.seek_sec,
        s.seek_sect, s.pending_cmd, s.pending_active, s.pending_delay, s.pending_phase, s.last_sector_lba,
        s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw, s.i_stat);
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_state\",\"id\":3}"), want);
    // Two sectors from LBA 16 end at 17. This literal keeps the test from passing on a snapshot
    // and a reply that are both blank.
    EXPECT_NE(want.find("\"last_sector\":{\"lba\":17,\"size\":2048,"), std::string::npos) << want;
}

TEST_F(DebugCdrom, SectorDumpWindows) {
    // With no sector read yet, the dump answers normally with a length of 0 instead of an error.
    EXPECT_NE(run_line("{\"cmd\":\"cdrom_sector_dump\",\"id\":1}").find("\"offset\":0,\"len\":0,\"hex\":\"\"}\n"),
              std::string::npos)
        << "before any sector";
    read_sectors(1);
    const std::vector<uint8_t> data = image_user_data(16);
    CdromLastSectorInfo info{};
    // A length of 0 with no buffer fetches just the description of the last sector, which fills
    // the parts of the reply that depend on the controller's state.
    cdrom_debug_copy_last_sector(0, 0, nullptr, &info);
    const std::string head =
        strf("{\"id\":1,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":16,"
             "\"size\":2048,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},",
             info.slot_available, info.slot_pos, info.slot_size, info.last_frame, info.last_mode, info.last_have_raw);
    // The length is held to at least 1 and then cut to what remains after the offset: at 2040 a
    // request for 100 gives 2048 - 2040 = 8. An offset at the end or beyond gives no bytes, and a
    // huge one is held at the largest 32-bit signed value, not wrapped into the sector.
    struct Row {
        const char* keys;
        int offset;
        size_t len;
    } rows[] = {
        {"", 0, 128},
        {",\"len\":5000", 0, 2048},          // 2,340 asked for, the sector holds 2,048
        {",\"offset\":-4,\"len\":8", 0, 8},  // a negative offset starts at 0
        {",\"len\":0", 0, 1},
        {",\"len\":-7", 0, 1},
        {",\"offset\":2040,\"len\":100", 2040, 8},
        {",\"offset\":2048", 2048, 0},
        {",\"offset\":99999999999", 0x7FFFFFFF, 0},
        {",\"offset\":\"x\",\"len\":\"y\"", 0, 128},
    };
    for (const Row& r : rows) {
        // The pointer is formed only for a non-empty row, because adding an offset such as
        // 0x7FFFFFFF to the sector's data would already be undefined.
        const std::string want = head + strf("\"offset\":%d,\"len\":%u,\"hex\":\"", r.offset, unsigned(r.len)) +
                                 (r.len ? hex(data.data() + r.offset, r.len) : "") + "\"}\n";
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_sector_dump\",\"id\":1") + r.keys + "}"), want) << r.keys;
    }
}

// Emptying the history first makes sequence numbers start at 0, so in this short run a record's
// sequence number is also its index in the ring.
TEST_F(DebugCdrom, SectorHistoryNewestFirstWithItsLbaFilter) {
    cdrom_debug_clear_sector_history();
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_sector_history\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    read_sectors(3);
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    ASSERT_GE(total, 3u);
    // The lambdas below index the ring by sequence number; this confirms that entry 0 is the first
    // sector of the read.
    ASSERT_EQ(ring[0].lba, 16);
    auto reply = [&](std::vector<uint64_t> seqs) {
        std::string s =
            strf("{\"id\":2,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[", (unsigned long long)total);
        for (size_t i = 0; i < seqs.size(); ++i) s += sector_record(ring[seqs[i]], i == 0);
        return s + strf("],\"emitted\":%d}\n", int(seqs.size()));
    };
    std::vector<uint64_t> all;
    // Counting down with an unsigned variable needs q > 0 as the test and q - 1 as the value; q >=
    // 0 would never end.
    for (uint64_t q = total; q > 0; --q) all.push_back(q - 1);
    // Expected matches are searched for in the ring, so a row for an LBA that was not read expects
    // an empty list.
    auto of_lba = [&](int lba) {
        std::vector<uint64_t> seqs;
        for (uint64_t q : all)
            if (ring[q].lba == lba) seqs.push_back(q);
        return seqs;
    };
    const std::vector<uint64_t> lba16 = of_lba(16), lba17 = of_lba(17), lba26 = of_lba(26);
    ASSERT_EQ(lba16.size(), 1u);
    // A count of 0 is raised to 1. Text is read as hexadecimal with or without 0x and a JSON
    // number is taken as it is, so "10" is 16, "0x11" and 17 agree, and "1A" and 26 agree.
    struct Row {
        const char* keys;
        std::vector<uint64_t> seqs;
    } rows[] = {
        {"", all},
        {",\"count\":1", {total - 1}},
        {",\"count\":0", {total - 1}},
        {",\"lba\":\"10\"", lba16},  // hexadecimal text: LBA 16
        {",\"lba\":\"0x11\"", lba17},
        {",\"lba\":17", lba17},  // a JSON number is that number
        {",\"lba\":\"1A\"", lba26},
        {",\"lba\":26", lba26},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_sector_history\",\"id\":2") + r.keys + "}"), reply(r.seqs))
            << r.keys;
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_sector_history_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(cdrom_debug_get_sector_history(&ring), 0u);
}

TEST_F(DebugCdrom, CommandHistoryNewestFirstWithFrameBounds) {
    cdrom_debug_clear_command_history();
    // Frames 5 and 9 put the first command on one side of the bounds tested below and the other
    // two on the far side.
    s_frame_count = 5;
    exchange(0x01);
    s_frame_count = 9;
    exchange(0x02, {0x00, 0x02, 0x16});
    // Twenty parameter bytes offered with one command: at most sixteen are printed.
    put(0, 0);
    // The values equal their positions, so the first byte that must be missing from the reply, the
    // seventeenth, is 0x10.
    for (int i = 0; i < 20; ++i) put(2, uint8_t(i));
    put(1, 0x01);
    next_irq();
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    // The command with too many parameters still makes a single record, and the indexes 0 to 2
    // used in the rows are valid.
    ASSERT_EQ(total, 3u);
    auto reply = [&](std::vector<uint64_t> seqs) {
        std::string s = "{\"id\":7,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[";
        for (size_t i = 0; i < seqs.size(); ++i) s += command_record(ring[seqs[i]], i == 0);
        return s + strf("],\"emitted\":%d}\n", int(seqs.size()));
    };
    // The records lie at frames 5, 9 and 9. A lower bound of 6 keeps the last two, an upper bound
    // of 6 keeps the first, 6 to 8 falls between them, and negative bounds count as no bound.
    struct Row {
        const char* keys;
        std::vector<uint64_t> seqs;
    } rows[] = {
        {"", {2, 1, 0}},
        {",\"count\":2", {2, 1}},
        {",\"frame_lo\":6", {2, 1}},
        {",\"frame_hi\":6", {0}},
        {",\"frame_lo\":6,\"frame_hi\":8", {}},
        {",\"frame_lo\":-100,\"frame_hi\":-1", {2, 1, 0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_command_history\",\"id\":7") + r.keys + "}"), reply(r.seqs))
            << r.keys;
    // The list must start at the first byte offered and stop before the pair 0x10, 0x11, so it is
    // the tail that is dropped.
    const std::string last = command_record(ring[2], true);
    EXPECT_NE(last.find("\"params\":[\"0x00\",\"0x01\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"0x10\",\"0x11\""), std::string::npos) << last;
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_command_history_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(cdrom_debug_get_command_history(&ring), 0u);
}

TEST_F(DebugCdrom, TraceDumpOldestFirstOverItsWindow) {
    cdrom_debug_clear_trace();
    s_frame_count = 3;
    // Starting from frame 3 puts the command events at frame 3 and the two sectors at 4 and 5,
    // which gives the bound of exactly 4 below something to leave out on each side.
    read_sectors(2);  // frames 4 and 5 for the two sectors
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    ASSERT_GT(total, 10u);
    // The count picks the window first, as the starting sequence number, and the frame bounds then
    // thin it out; emitted counts what is left. A negative bound is off.
    auto reply = [&](uint64_t from, long lo, long hi) {
        std::string s =
            strf("{\"id\":5,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[", (unsigned long long)total);
        int n = 0;
        for (uint64_t q = from; q < total; ++q) {
            if ((lo >= 0 && ring[q].frame < uint32_t(lo)) || (hi >= 0 && ring[q].frame > uint32_t(hi))) continue;
            s += trace_record(ring[q], n++ == 0);
        }
        return s + strf("],\"emitted\":%d}\n", n);
    };
    // The default window is the newest 256 events. A count of -1 is raised to 1, and 65536 covers
    // the whole run here, so those rows start at 0 and show the frame filter alone.
    struct Row {
        const char* keys;
        uint64_t from;
        long lo, hi;
    } rows[] = {
        {"", total > 256 ? total - 256 : 0, -1, -1},
        {",\"count\":1", total - 1, -1, -1},
        {",\"count\":-1", total - 1, -1, -1},
        {",\"count\":5", total - 5, -1, -1},
        {",\"count\":65536,\"frame_lo\":4,\"frame_hi\":4", 0, 4, 4},
        {",\"count\":65536,\"frame_lo\":99", 0, 99, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_trace_dump\",\"id\":5") + r.keys + "}"),
                  reply(r.from, r.lo, r.hi))
            << r.keys;
    // Shows that the frame filter row really lists a sector event; an empty expected list would
    // have matched an empty reply.
    EXPECT_NE(reply(0, 4, 4).find("\"kind\":\"sector\""), std::string::npos);
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_trace_clear\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_trace_dump\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugCdrom, TimingDumpTailAndLbaBounds) {
    // The timing log is not cleared here, so positions are counted from its total at the start;
    // the three reads are base, base + 1 and base + 2, for LBAs 16, 17 and 18.
    const uint64_t base = cdrom_timing_total();
    read_sectors(3);
    const uint64_t total = cdrom_timing_total();
    ASSERT_EQ(total, base + 3);
    // Six flags are unpacked from one word: bit 0 is data, 1 dma, 2 pended, 3 lost, 4 irq_armed
    // and 5 intc_seen. For example, flags of 0x31 would print data, irq_armed and intc_seen as 1
    // and the rest as 0.
    auto piece = [&](uint64_t seq, bool first) {
        CdromTimingRecord r{};
        EXPECT_EQ(cdrom_timing_record(seq, &r), 1);
        return strf(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
            "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}\n",
            first ? "" : ",", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due,
            (unsigned long long)r.buffer, (unsigned long long)r.irq_arm, (unsigned long long)r.intc, r.flags & 1u,
            (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    };
    const std::string head = strf("{\"id\":8,\"ok\":true,\"total\":%llu,\"entries\":[\n", (unsigned long long)total);
    // A tail of 0 is raised to 1. The LBA bounds are inclusive and work inside the tail, and a
    // lower bound above the upper one simply matches nothing.
    struct Row {
        const char* keys;
        std::string body;
    } rows[] = {
        {",\"tail\":3", piece(base, true) + piece(base + 1, false) + piece(base + 2, false)},
        {",\"tail\":0", piece(base + 2, true)},
        {",\"tail\":3,\"lba_lo\":17", piece(base + 1, true) + piece(base + 2, false)},
        {",\"tail\":3,\"lba_hi\":16", piece(base, true)},
        {",\"tail\":3,\"lba_lo\":100,\"lba_hi\":50", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_timing_dump\",\"id\":8") + r.keys + "}"),
                  head + r.body + "]}\n\n")
            << r.keys;
}

// ---- the CD-ROM side of loads ----

// Reads the delivered sector into RAM through DMA channel 3, as a guest driver does after INT1.
void dma_sector_to(uint32_t address) {
    // Index 0 must be chosen first, because it decides which register port 3 reaches; there, bit 7
    // asks for the sector to be made available to the data port.
    mmio_write8(kPort, 0);
    mmio_write8(kPort + 3, 0x80);
    // Bit 15 of DPCR is channel 3's enable. It is merged into the current value so the other
    // channels keep their settings.
    dma_write(0x1F8010F0u, dma_get_dpcr() | 0x00008000u);
    dma_write(0x1F8010B0u, address);
    // One block of 0x200 words: 512 * 4 = 2048 bytes, the user data of one sector.
    dma_write(0x1F8010B4u, 0x00010200u);
    // Bit 24 starts the channel and bit 28 triggers it; bit 0 clear means the direction is from
    // the device to RAM. The address and the size must be in place before this write.
    dma_write(0x1F8010B8u, 0x11000000u);
    // Bit 24 stays set while the transfer runs. The loop gives up after 64 * 4096 = 262144 cycles,
    // so a stuck transfer shows up in the caller's checks and does not hang the test.
    for (int i = 0; i < 64 && (dma_read(0x1F8010B8u) & 0x01000000u); ++i) {
        psx_cycle_count += 4096;
        psx_devices_service_to_now();
    }
}

TEST_F(DebugCdrom, ReadLogFollowsSectorsIntoRam) {
    // The log keeps entries from before this test, so all checks work from this starting total.
    const uint32_t base = cd_dma_log_get_total();
    read_sectors(1);
    dma_sector_to(0x00010000u);
    ASSERT_EQ(cd_dma_log_get_total(), base + 1);
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(base, &lba, &dest, &size);
    EXPECT_EQ(lba, 16);
    EXPECT_EQ(dest, 0x00010000u);
    EXPECT_EQ(size, 2048u);
    // The log says where the sector went; this confirms that its bytes are really there.
    EXPECT_EQ(std::memcmp(g_psx_ram + 0x10000, image_user_data(16).data(), 2048), 0);
    // Further entries as the host-side loader writes them, at chosen LBAs.
    const uint8_t word[4] = {1, 2, 3, 4};
    // The LBAs sit on and just outside the bounds 100 and 200 used below, and each gets its own
    // address: LBA 99 goes to 0x20000 + 99 * 4 = 0x2018C.
    for (int32_t l : {99, 100, 150, 200, 201}) dma_host_cdrom_write(0x00020000u + uint32_t(l) * 4, word, 4, l);
    const uint32_t total = cd_dma_log_get_total();
    // One sector through the DMA channel and five host writes share the same log and the same
    // counter.
    ASSERT_EQ(total, base + 6);
    auto entry = [](int32_t l, bool first) {
        return strf("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":4}\n", first ? "" : ",", l,
                    0x00020000u + uint32_t(l) * 4);
    };
    const std::string first16 = "{\"lba\":16,\"dest\":\"0x00010000\",\"size\":2048}\n";
    // count is the window taken from the end of the log, before the LBA bounds and max_entries cut
    // the list, so it can exceed the number of entries shown.
    auto head = [&](unsigned count) {
        return strf("{\"id\":1,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[\n", total, int(count));
    };
    const unsigned all = total < 256 ? total : 256;
    // max_entries stops the listing from the older end: with a tail of 2 and a limit of 1, the
    // entry for LBA 200 is shown and 201 is not. A limit of 0 or less shows none. A tail of 0
    // stays 0 here, whereas -1 opens the window up to 65536.
    struct Row {
        const char* keys;
        std::string reply;
    } rows[] = {
        {",\"tail\":6", head(6) + first16 + entry(99, false) + entry(100, false) + entry(150, false) +
                            entry(200, false) + entry(201, false)},
        {",\"tail\":6,\"lba_lo\":100,\"lba_hi\":200",
         head(6) + entry(100, true) + entry(150, false) + entry(200, false)},
        {",\"tail\":6,\"max_entries\":0", head(6)},
        {",\"tail\":6,\"max_entries\":-3", head(6)},
        {",\"tail\":2,\"max_entries\":1", head(2) + entry(200, true)},
        {",\"tail\":0", head(0)},
        {",\"tail\":-1", head(total < 65536 ? total : 65536)},
        {",\"tail\":1,\"lba_hi\":150", head(1)},
    };
    for (const Row& r : rows) {
        const std::string got = run_line(std::string("{\"cmd\":\"cd_read_log\",\"id\":1") + r.keys + "}");
        // This window can reach back to entries written before the test, which are unknown here,
        // so only the start of the reply is compared.
        if (std::string(r.keys) == ",\"tail\":-1") {
            EXPECT_EQ(got.substr(0, r.reply.size()), r.reply);
            continue;
        }
        EXPECT_EQ(got, r.reply + "]}\n\n") << r.keys;
    }
    // Without a tail, the window is at most the newest 256 entries; again just the head is known.
    EXPECT_EQ(run_line("{\"cmd\":\"cd_read_log\",\"id\":1}").substr(0, head(all).size()), head(all));
}

TEST_F(DebugCdrom, DiscSelectSwapsThroughTheLidAndRefusesWhatDoesNotOpen) {
    // The roster outlives a test, so it is emptied explicitly before the reply for an unregistered
    // one is checked.
    cdrom_disc_roster_set(nullptr, 0, 0);
    EXPECT_EQ(run_line("{\"cmd\":\"disc_select\",\"id\":2,\"n\":1}"),
              "{\"id\":2,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");

    const std::string first = disc_240p();
    const std::string second = (disc_test::fixtures() / "game_mode2.cue").string();
    // One path serves two checks: no such file can be opened, and its quote, backslash and control
    // byte all need escaping in the reply. The dot after \x01 also ends the hex escape.
    const std::string odd = "/nonexistent/a\"b\\c\x01.cue";
    const char* paths[] = {first.c_str(), second.c_str(), odd.c_str()};
    // Three discs with number 1 selected; disc numbers count from 1, so n of 3 is the path that
    // does not open.
    cdrom_disc_roster_set(paths, 3, 1);
    // Uses the debug server's own escaping; the literal check after the reply lambda ties its
    // result down.
    auto escaped = [](const std::string& s) {
        char out[2048];
        json_escape_string(out, sizeof out, s.c_str());
        return std::string(out);
    };
    auto reply = [&](const char* ok, int selected, const char* has_disc, int sectors) {
        return strf("{\"id\":2,\"ok\":%s,\"count\":3,\"selected\":%d,\"discs\":[\"%s\",\"%s\",\"%s\"],\"has_disc\":%s,"
                    "\"sectors\":%d,\"tracks\":1}\n",
                    ok, selected, escaped(first).c_str(), escaped(second).c_str(), escaped(odd).c_str(), has_disc,
                    sectors);
    };
    EXPECT_NE(escaped(odd).find("a\\\"b\\\\c\\u0001"), std::string::npos) << escaped(odd);
    const int sectors240 = cdrom_mounted_sector_count();
    // The rows run in sequence against one mounted disc, and every one must leave disc 1 selected
    // with its sector count. 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits and
    // pass for a valid choice.
    struct Row {
        const char* keys;
        const char* ok;
    } refusals[] = {
        {"", "true"},  // lists the roster and changes nothing
        {",\"n\":\"x\"", "true"},
        {",\"n\":3", "false"},  // no longer opens: the mounted disc stays
        {",\"n\":4", "false"},
        {",\"n\":-1", "false"},
        {",\"n\":4294967297", "false"},  // not narrowed onto disc 1
    };
    for (const Row& r : refusals) {
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"disc_select\",\"id\":2") + r.keys + "}"),
                  reply(r.ok, 1, "true", sectors240))
            << r.keys;
        EXPECT_FALSE(cd_irq_raised()) << "the lid never moved";
    }

    const std::string swapped = run_line("{\"cmd\":\"disc_select\",\"id\":2,\"n\":2}");
    // The reply already shows the new selection and the new disc's sector count, yet has_disc is
    // false because the lid is still open.
    EXPECT_EQ(swapped, reply("true", 2, "false", cdrom_mounted_sector_count()));  // the lid is open at once
    // The two discs must differ in size, or the sector count in the reply could not tell which one
    // is mounted.
    EXPECT_NE(cdrom_mounted_sector_count(), sectors240);
    // The guest sees the lid open, then closed on the new disc, whose sectors its next read returns.
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, std::vector<uint8_t>>{5, {0x11, 0x08}}));
    // Two seconds of the 33.8688 MHz CPU clock: 2 * 33868800 = 67737600 cycles, after which the
    // lid has closed.
    run(67737600);
    // 0x12 is the motor bit 0x02 with the shell-open bit 0x10, which is still reported once after
    // the lid has closed.
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x12});
    read_sectors(1);
    dma_sector_to(0x00030000u);
    const std::vector<uint8_t> iso = disc_test::read_bytes(disc_test::fixtures() / "game.iso");
    // LBA 16 is the seventeenth sector, so the image needs at least 17 * 2048 bytes before the
    // comparison reads from it. The .iso holds bare 2048-byte sectors, which is why the offset is
    // a plain product.
    ASSERT_GE(iso.size(), 17u * 2048);
    EXPECT_EQ(std::memcmp(g_psx_ram + 0x30000, iso.data() + 16 * 2048, 2048), 0);
    // Takes the roster away again so that it is not still registered when another test runs in
    // this process.
    cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST_F(DebugCdrom, ReinsertOpensAndClosesTheLid) {
    ASSERT_EQ(cdrom_has_disc(), 1);
    // The lid is open by the time the reply is made.
    EXPECT_EQ(run_line("{\"cmd\":\"cd_reinsert\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"has_disc\":false}\n");
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, std::vector<uint8_t>>{5, {0x11, 0x08}}));
    // Asking for the status while the lid is open must show bit 4. Just that bit is checked, since
    // the others are not the point here.
    const std::vector<uint8_t> open = exchange(0x01).second;
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0] & 0x10, 0x10);  // the shell is still open
    run(67737600);
    // The first status after closing still holds the shell-open bit, and reading it clears the
    // bit: 0x12, then 0x02. The order of these two lines therefore matters.
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x12});
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x02});
}

TEST_F(DebugCdrom, InstantRateOverwritesBurstsAndTiming) {
    // A known starting rate, because the first four rows expect the rate to stay as it was.
    cdrom_set_instant_rate(32);
    // Rows build on each other. A missing, zero, negative or non-numeric n keeps the rate, and
    // larger values stop at 4096. 1099511627776 is 2^40, whose low 32 bits are all zero, so a
    // narrowed value would look like 0 and keep the 7.
    struct Row {
        const char* keys;
        int rate;
    } rows[] = {
        {"", 32},
        {",\"n\":0", 32},
        {",\"n\":-3", 32},
        {",\"n\":\"x\"", 32},
        {",\"n\":7", 7},
        {",\"n\":5000", 4096},
        {",\"n\":1099511627776", 4096},
        {",\"n\":1", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"cdrom_instant_rate\",\"id\":4") + r.keys + "}"),
                  strf("{\"id\":4,\"ok\":true,\"instant_max_per_frame\":%d}\n\n", r.rate))
            << r.keys;
    // The bursts reply below is expected to carry a rate of 32, while the last row left 1.
    cdrom_set_instant_rate(32);

    EXPECT_EQ(run_line("{\"cmd\":\"cd_overwrite\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");

    // Two sectors follow at frames 401 and 402, which is why the newest burst must end at frame
    // 402.
    s_frame_count = 400;
    // Clears the timing records so that the statistics below cover just the two sectors read next.
    cdrom_timing_reset();
    read_sectors(2);
    // Takes the count after clamping, so each row pairs the raw key with the value the command
    // should settle on: 0 and -2 become 1, 500 becomes 128, and no key means 32.
    auto bursts = [](int asked) {
        CdromBurst b[kCdromBurstSize];
        const int n = cdrom_get_bursts(b, asked);
        std::string s = strf("{\"id\":6,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":32,\"bursts\":[\n",
                             cdrom_get_burst_total());
        for (int i = 0; i < n; ++i)
            s += strf("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                      "\"divisor\":%u}\n",
                      i ? "," : "", b[i].start_frame, b[i].end_frame, b[i].end_frame - b[i].start_frame + 1,
                      (unsigned long long)(b[i].end_ms - b[i].start_ms), b[i].sectors, unsigned(b[i].rate),
                      unsigned(b[i].divisor));
        return s + "]}\n\n";
    };
    ASSERT_GE(cdrom_get_burst_total(), 1u);
    EXPECT_NE(bursts(1).find("\"end_frame\":402,"), std::string::npos) << bursts(1);
    for (const auto& [keys, asked] : std::vector<std::pair<std::string, int>>{
             {"", 32}, {",\"count\":0", 1}, {",\"count\":1", 1}, {",\"count\":500", 128}, {",\"count\":-2", 1}})
        EXPECT_EQ(run_line("{\"cmd\":\"cdrom_bursts\",\"id\":6" + keys + "}"), bursts(asked)) << keys;

    char stats[2048];
    // Taken before the command, since a reset value of 2 must leave the statistics alone and the
    // reply must match them.
    cdrom_timing_stats_json(stats, sizeof stats);
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_timing\",\"id\":7,\"reset\":2}"),
              strf("{\"id\":7,\"ok\":true,%s}\n\n", stats));
    EXPECT_NE(std::string(stats).find("\"records\":2"), std::string::npos) << stats;
    const std::string reset = run_line("{\"cmd\":\"cdrom_timing\",\"id\":7,\"reset\":1}");
    // Read again after the command: with reset 1 the reply describes the statistics as they are
    // after clearing, not the ones just thrown away.
    cdrom_timing_stats_json(stats, sizeof stats);
    EXPECT_EQ(reset, strf("{\"id\":7,\"ok\":true,%s}\n\n", stats));
    EXPECT_NE(reset.find("\"records\":0"), std::string::npos) << reset;
}

TEST_F(DebugCdrom, LoadAcceleratorSwitchesAndTransitions) {
    // Both switches are process-wide, so they are saved here and put back after the table.
    const bool saved_loads = g_turbo_loads_enabled;
    const int32_t saved_sink = g_turbo_audio_sink_enabled;
    g_turbo_loads_enabled = false;
    g_turbo_audio_sink_enabled = 0;
    // Only 0 and 1 switch; anything else reports the present state. The rows are ordered to show
    // both cases: n of 2 leaves it off, then -1 and "on" leave it on after the 1.
    struct Row {
        const char* keys;
        int loads;
    } rows[] = {{"", 0}, {",\"n\":2", 0}, {",\"n\":1", 1}, {",\"n\":-1", 1}, {",\"n\":\"on\"", 1}, {",\"n\":0", 0}};
    // Each row is sent to both commands, whose switches start equal and follow the same rules, so
    // a single expected value serves for the two.
    for (const Row& r : rows) {
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"turbo_loads\",\"id\":8") + r.keys + "}"),
                  strf("{\"id\":8,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%"
                       "llu}\n\n",
                       r.loads, cdrom_load_in_progress(), fntrace_is_game_started(),
                       (unsigned long long)g_turbo_loads_frames))
            << r.keys;
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"turbo_audio_sink\",\"id\":9") + r.keys + "}"),
                  strf("{\"id\":9,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n\n", r.loads,
                       g_turbo_audio_sink_active, (unsigned long long)g_turbo_audio_sink_frames))
            << r.keys;
    }
    g_turbo_loads_enabled = saved_loads;
    g_turbo_audio_sink_enabled = saved_sink;

    const uint64_t total = load_transition_total();
    // count is the value after clamping (none given is 128, 0 is 1, 100000 is 512), and it is then
    // cut to the number of transitions recorded, so the subtraction below cannot go under 0.
    auto reply = [&](long count) {
        std::string s = strf("{\"id\":10,\"ok\":true,\"total\":%llu,\"edges\":[\n", (unsigned long long)total);
        const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
        int sent = 0;
        for (uint64_t q = total - n; q < total; ++q) {
            LoadTransitionRecord r{};
            // A sequence number whose record cannot be fetched is left out. The comma depends on
            // what has been sent, so a gap at the front does not leave a stray one.
            if (!load_transition_get(q, &r)) continue;
            s += strf(
                "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}\n",
                sent++ ? "," : "", (unsigned long long)q, r.frame, r.host_ms, r.reading, r.loading, r.turbo,
                r.load_run);
        }
        return s + "]}\n\n";
    };
    for (const auto& [keys, count] : std::vector<std::pair<std::string, long>>{
             {"", 128}, {",\"count\":0", 1}, {",\"count\":3", 3}, {",\"count\":100000", 512}})
        EXPECT_EQ(run_line("{\"cmd\":\"load_transitions\",\"id\":10" + keys + "}"), reply(count)) << keys;
}

// ---- DMA channel 3's transfer history, over real sector reads ----

std::string words(const uint32_t* w, unsigned n) {
    // Unlike byte_items, this adds the brackets itself, so a record without captured words prints
    // [].
    std::string s = "[";
    for (unsigned i = 0; i < n; ++i) s += strf("%s\"0x%08X\"", i ? "," : "", w[i]);
    return s + "]";
}

// Fields ending in start and end show the state on both sides of a transfer; the two word lists
// hold the beginning and the end of the data moved, each with its own count.
std::string dma_cd_record(const DmaCdromHistoryRecord& r, bool first) {
    return strf("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%"
                "08X\","
                "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%"
                "08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
                "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
                "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
                first ? "" : ",", (unsigned long long)r.sequence, r.frame_start, r.frame_end, r.address_start,
                r.address_end, r.expected_words, r.delivered_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end,
                r.istat_start, r.istat_end, r.function, r.store_pc, r.cd_lba, int(r.cd_sector_size_start),
                int(r.cd_sector_pos_start), int(r.cd_sector_pos_end), r.cd_mode, r.cd_sector_available_start,
                r.cd_sector_available_end, r.completed) +
           words(r.first_words, r.first_count) + ",\"last_words\":" + words(r.last_words, r.last_count) + "}";
}

TEST_F(DebugCdrom, DmaCdromHistoryOfTenSectorReads) {
    EXPECT_EQ(run_line("{\"cmd\":\"dma_cdrom_history\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    exchange(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    next_irq();
    // Each sector is moved by DMA before the next is awaited, under its own frame number from 10
    // to 19 and into its own 2048-byte stretch of RAM, so every record can be told apart.
    for (uint32_t i = 0; i < 10; ++i) {
        s_frame_count = 10 + i;
        next_irq();
        dma_sector_to(0x00040000u + i * 0x800u);
    }
    const DmaCdromHistoryRecord* ring = nullptr;
    // Exactly ten transfers from an empty history also mean that index and sequence number are the
    // same in the ring.
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        const DmaCdromHistoryRecord& r = ring[i];
        EXPECT_EQ(r.cd_lba, int32_t(16 + i));
        EXPECT_EQ(r.frame_start, 10 + i);
        EXPECT_EQ(r.delivered_words, 512u);
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.cd_sector_available_start, 1);
        const std::vector<uint8_t> data = image_user_data(int(16 + i));
        // The first and last 16 words are compared as 64 bytes each; the last group begins at 2048
        // - 64 = 1984 in the sector.
        EXPECT_EQ(std::memcmp(r.first_words, data.data(), 64), 0);
        EXPECT_EQ(std::memcmp(r.last_words, data.data() + 2048 - 64, 64), 0);
    }
    auto reply = [&](std::vector<uint64_t> seqs) {
        std::string s = "{\"id\":3,\"ok\":true,\"total\":10,\"oldest\":0,\"entries\":[";
        for (size_t k = 0; k < seqs.size(); ++k) s += dma_cd_record(ring[seqs[k]], k == 0);
        return s + strf("],\"emitted\":%d}\n", int(seqs.size()));
    };
    // Entries are listed oldest first in each case; newest only decides from which end the count
    // is taken, so 4 gives 0 to 3 without it and 6 to 9 with it. Counts of 0 and -3 become 1, and
    // a non-numeric newest counts as not given.
    struct Row {
        const char* keys;
        std::vector<uint64_t> seqs;
    } rows[] = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {",\"count\":4", {0, 1, 2, 3}},  // without newest: from the oldest held
        {",\"count\":4,\"newest\":1", {6, 7, 8, 9}},
        {",\"count\":0,\"newest\":1", {9}},
        {",\"count\":-3", {0}},
        {",\"count\":99999,\"newest\":1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {",\"frame_lo\":13,\"frame_hi\":15", {3, 4, 5}},
        {",\"frame_lo\":100", {}},
        {",\"frame_hi\":10,\"newest\":\"x\"", {0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run_line(std::string("{\"cmd\":\"dma_cdrom_history\",\"id\":3") + r.keys + "}"), reply(r.seqs))
            << r.keys;
}

// A disc whose sectors 1 and 2 are XA audio of file 1, channels 0 and 1, between data sectors.
class DebugCdromXa : public DebugCdrom {
protected:
    // Writes the image and its cue sheet into the scratch folder and returns the cue's path, which
    // replaces the fixture's usual disc with this one.
    std::string disc_path() const override {
        std::vector<uint8_t> bin;
        // Submode 0x64 is the combination of real-time 0x40, Form 2 0x20 and audio 0x04, while
        // 0x08 marks plain data. The two audio sectors differ in their channel, so a filter can
        // accept one and refuse the other.
        const std::vector<uint8_t> sectors[] = {mode2_sector(0, 0, 0, 0x08, 0),    mode2_sector(1, 1, 0, 0x64, 0x01),
                                                mode2_sector(2, 1, 1, 0x64, 0x01), mode2_sector(3, 0, 0, 0x08, 0),
                                                mode2_sector(4, 0, 0, 0x08, 0),    mode2_sector(5, 0, 0, 0x08, 0)};
        for (const auto& s : sectors) bin.insert(bin.end(), s.begin(), s.end());
        disc_test::write_bytes(dir_ / "xa.bin", bin);
        // The track holds raw 2352-byte sectors and INDEX 01 is at the start of the file, so a
        // sector's position in the table above is its LBA.
        disc_test::write_file(dir_ / "xa.cue",
                              "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return (dir_ / "xa.cue").string();
    }
    disc_test::ScratchDir dir_;
};

TEST_F(DebugCdromXa, AnXaSectorInTheHistoriesAndTheState) {
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_trace();
    // XA-ADPCM on with the filter on file 1, channel 0: sector 1 plays, sector 2 is filtered out.
    exchange(0x0D, {0x01, 0x00});
    // Mode 0x48 is 0x40, XA-ADPCM playback, with 0x08, the file and channel filter; without the
    // second bit, the filter set just before would have no effect.
    exchange(0x0E, {0x48});
    // 00:02:01 is LBA 1, the first audio sector.
    exchange(0x02, {0x00, 0x02, 0x01});
    command(0x1B);
    next_irq();
    for (int i = 0; i < 3; ++i) next_irq();
    // Pause ends the read, so no further sectors join the records while they are compared with the
    // replies.
    exchange(0x09);

    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    ASSERT_GE(total, 3u);
    const CdromSectorRecord* audio = nullptr;
    // Searches by LBA, since the position of the audio sector in the history is not assumed; if
    // LBA 1 appeared twice, the later record would be used.
    for (uint64_t q = 0; q < total; ++q)
        if (ring[q].lba == 1) audio = &ring[q];
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->xa_file, 1);
    EXPECT_EQ(audio->xa_channel, 0);
    EXPECT_EQ(audio->xa_submode, 0x64);
    EXPECT_EQ(audio->xa_coding, 0x01);
    EXPECT_EQ(audio->xa_audio_delivered, 1);
    // The sector went to the audio decoder instead of the data port, so exactly one of the two
    // delivery marks is set.
    EXPECT_EQ(audio->data_delivered, 0);
    // The history newest first, and only LBA 1 with the filter; the audio record's own fields in its text.
    std::string all =
        strf("{\"id\":2,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[", (unsigned long long)total);
    // Newest first: q runs from total down to 1 and stands for record q - 1, so the first one
    // printed is the pass where q equals total.
    for (uint64_t q = total; q > 0; --q) all += sector_record(ring[q - 1], q == total);
    EXPECT_EQ(run_line("{\"cmd\":\"cdrom_sector_history\",\"id\":2}"), all + strf("],\"emitted\":%d}\n", int(total)));
    const std::string one = run_line("{\"cmd\":\"cdrom_sector_history\",\"id\":2,\"lba\":\"1\"}");
    EXPECT_EQ(one, strf("{\"id\":2,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[", (unsigned long long)total) +
                       sector_record(*audio, true) + "],\"emitted\":1}\n");
    // Literal values beside the computed record, so a swap of two fields in both the printer and
    // sector_record would still be caught.
    EXPECT_NE(one.find("\"xa_file\":1,\"xa_channel\":0,\"xa_submode\":\"0x64\",\"xa_coding\":\"0x01\","
                       "\"data_delivered\":0,\"xa_audio_delivered\":1,"),
              std::string::npos);

    // The event trace names the played sector "xa_audio"; the state shows the filter.
    const CdromTraceRecord* trace = nullptr;
    const uint64_t events = cdrom_debug_get_trace(&trace);
    // The dump can return at most 65536 events, and the loop below uses sequence numbers as
    // indexes; both hold only while the trace has not outgrown that.
    ASSERT_LE(events, 65536u);
    std::string want =
        strf("{\"id\":5,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[", (unsigned long long)events);
    for (uint64_t q = 0; q < events; ++q) want += trace_record(trace[q], q == 0);
    const std::string dump = run_line("{\"cmd\":\"cdrom_trace_dump\",\"id\":5,\"count\":65536}");
    EXPECT_EQ(dump, want + strf("],\"emitted\":%d}\n", int(events)));
    EXPECT_NE(dump.find("\"kind\":\"xa_audio\""), std::string::npos);
    // The filter set through the command must show up in the state reply as file 1 and channel 0,
    // even after the read was paused.
    const std::string state = run_line("{\"cmd\":\"cdrom_state\",\"id\":1}");
    EXPECT_NE(state.find("\"filter_file\":1,\"filter_channel\":0,"), std::string::npos) << state;
}

}  // namespace
