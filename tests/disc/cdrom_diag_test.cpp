// The controller's diagnostics: ring wrap-around detected by sequence numbers, timing records and their
// statistics window, read bursts, the debug copies.
#include "tests/disc/cdrom_test_support.h"

#include <string>

#include "debug/debug_server.h"

using namespace cdrom_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Adds to the Drive fixture a short read and the timing report as a string, so each test can start
// from known controller activity.
class CdromDiag : public Drive {
protected:
    // Setloc 00:02:16 is LBA 16, since 2 * 75 + 16 - 150 = 16. The first next_irq takes ReadN's
    // INT3, then one INT1 is taken and acknowledged per sector. The stream is left running, so a
    // caller that needs the drive quiet must pause it.
    void read_sectors(int count) {
        exchange(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        next_irq();
        for (int i = 0; i < count; ++i) next_irq();
    }
    static std::string stats() {
        char buf[2048];
        cdrom_timing_stats_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(CdromDiag, TraceRingWrapsAndTheSequenceShowsIt) {
    cdrom_debug_clear_trace();
    // A status read adds one record. The ring has 65,536 slots, so the last of 65,537 reads,
    // sequence number 65,536, lands in slot 0 while slot 1 still holds number 1. The returned
    // total keeps counting past the ring's size.
    for (int i = 0; i < 65537; ++i) status();
    const CdromTraceRecord* ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);  // record 0 was overwritten
    EXPECT_EQ(ring[0].kind, 'R');
    EXPECT_EQ(ring[0].addr, kPort);
    EXPECT_EQ(ring[1].seq, 1u);
}

TEST_F(CdromDiag, CommandHistoryKeepsParametersAndQueuedCommands) {
    cdrom_debug_clear_command_history();
    command(0x02, {0x00, 0x02, 0x16});
    command(0x01);  // queued behind the Setloc's INT3
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 2u);
    EXPECT_EQ(ring[0].kind, 'C');
    EXPECT_EQ(ring[0].cmd, 0x02);
    EXPECT_EQ(ring[0].param_count, 3);
    EXPECT_EQ(ring[0].params[2], 0x16);
    EXPECT_EQ(ring[0].response_count, 1);
    EXPECT_EQ(ring[1].kind, 'Q');
    EXPECT_EQ(ring[1].cmd, 0x01);
}

TEST_F(CdromDiag, TimingRecordsAndTheirStatistics) {
    cdrom_timing_reset();
    const std::string empty = stats();
    EXPECT_NE(empty.find("\"records\":0,\"dropped\":0,\"data_sectors\":0"), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"data_span_cycles\":0"), std::string::npos);
    const uint64_t base = cdrom_timing_total();  // the records run on across resets
    read_sectors(3);
    EXPECT_EQ(cdrom_timing_total(), base + 3);
    CdromTimingRecord r{};
    // The read began at LBA 16, so record base + 1 is LBA 17. Valid numbers here run from base to
    // base + 2; base + 3 and the largest 64-bit value must both be refused.
    ASSERT_EQ(cdrom_timing_record(base + 1, &r), 1);
    EXPECT_EQ(r.lba, 17);
    EXPECT_EQ(r.flags, 0x01 | 0x10 | 0x20);  // data, armed, seen at the interrupt controller
    EXPECT_EQ(r.buffer, r.due);
    EXPECT_EQ(r.irq_arm, r.buffer);
    EXPECT_EQ(r.intc - r.buffer, kLatency);
    EXPECT_EQ(cdrom_timing_record(base + 3, &r), 0);
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
    EXPECT_EQ(cdrom_timing_record(base, nullptr), 0);
    const std::string s = stats();
    // The two 903168 values measure different things: three sectors span two periods of 451,584
    // cycles, while the read start is the delay from the command to the first sector.
    for (const char* member : {"\"stream_starts\":1,\"records\":3", "\"schedule_exact\":3", "\"intc_exposed\":3",
                               "\"exposure_delay_avg\":5000", "\"data_span_cycles\":903168",
                               "\"read_start_count\":1,\"read_start_cycles\":903168"})
        EXPECT_NE(s.find(member), std::string::npos) << member << " in " << s;
}

TEST_F(CdromDiag, TimingRecordsOlderThanTheRingAreGone) {
    set_drive_speed(0);
    // At this rate a sector takes 500 cycles instead of 451,584, which keeps thousands of
    // deliveries cheap.
    cdrom_set_instant_rate(4096);
    // The whole disc, over and over: each pass ends with the read error one past the image's end.
    while (cdrom_timing_total() < 4200) {
        exchange(0x02, {0x00, 0x02, 0x00});
        command(0x06);
        next_irq();
        // INT1 means another sector; any other type ends the pass, here the INT5 of the read
        // error.
        while (next_irq().first == 1) {
        }
    }
    set_drive_speed(1);
    const uint64_t total = cdrom_timing_total();
    CdromTimingRecord r{};
    // The ring keeps 4,096 records, so total - 4096 is the oldest one still readable.
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);  // its slot now holds a newer record
    EXPECT_EQ(cdrom_timing_record(total - 4200, &r), 0);
}

TEST_F(CdromDiag, BurstsSplitAfterThirtyQuietFrames) {
    struct Case {
        uint64_t gap;
        uint32_t bursts;
    };
    // The limit is inclusive: after 30 quiet frames the second read extends the first burst, after
    // 31 it starts another.
    for (const Case& c : {Case{30, 1}, Case{31, 2}}) {  // new bursts for two one-sector reads
        SCOPED_TRACE(c.gap);
        const uint32_t before = cdrom_get_burst_total();
        cdrom_init(disc_240p().c_str());
        s_frame_count += 1000;  // well apart from any earlier burst
        read_sectors(1);
        // Pause answers twice: exchange takes the INT3 and next_irq the completion, so no sector
        // arrives during the gap.
        exchange(0x09);
        next_irq();
        s_frame_count += c.gap;
        EXPECT_EQ(cdrom_load_in_progress(), c.gap <= 30 ? 1 : 0);
        read_sectors(1);
        EXPECT_EQ(cdrom_get_burst_total() - before, c.bursts);  // the first read began one
        CdromBurst newest[2];
        ASSERT_GE(cdrom_get_bursts(newest, 2), 1);
        EXPECT_EQ(newest[0].end_frame, uint32_t(s_frame_count));
    }
    EXPECT_EQ(cdrom_get_bursts(nullptr, 2), 0);
}

TEST_F(CdromDiag, LastSectorCopyAndDebugSnapshot) {
    read_sectors(1);
    CdromLastSectorInfo info{};
    Bytes buf(4096, 0xEE);
    // The sector has 2,048 bytes, so a request for 100 at offset 2040 is cut to 8.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 100, buf.data(), &info), 8u);
    const Bytes sector = image_user_data(16);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), Bytes(sector.begin() + 2040, sector.end()));
    EXPECT_EQ(info.last_lba, 16);
    EXPECT_EQ(info.last_size, 2048);
    EXPECT_EQ(info.slot_available, 1);
    CdromLastSectorInfo again{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 100, buf.data(), &again), 0u);
    EXPECT_EQ(again.last_lba, 16);  // filled all the same
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, nullptr), 0u);

    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.reading, 1);
    // 0x22 is the motor bit 0x02 plus the reading bit 0x20.
    EXPECT_EQ(s.stat, 0x22);
    EXPECT_EQ(s.sector_size, 2048);
    EXPECT_EQ(s.last_sector_lba, 16);
    EXPECT_EQ(s.has_disc, 1);
    // The stream has already moved on to the sector after the delivered one.
    EXPECT_EQ(s.read_sect, 17);
    cdrom_debug_snapshot(nullptr);
}

}  // namespace
