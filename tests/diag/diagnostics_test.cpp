// The segment-miss log, the guest TTY capture, the trace rings and the event ring.
#include <fstream>
#include <sstream>

#include "cpu/fntrace.h"
#include "diag/crash_internal.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

// The logs and rings under test are global and outlive a test, so each test resets or clears the
// ones it uses before counting anything.
class Diagnostics : public ExecMachine {};

TEST_F(Diagnostics, SegmentMissesAreLoggedWithTheirHomeAndSummarised) {
    psx_segment_miss_reset();
    auto is_entry = [](uint32_t a) { return int(a == 0x80012000u || a == 0x80014000u || a == 0x80016000u); };
    // 0xA0012000 is the uncached mirror of 0x80012000. Since is_entry knows only the second form,
    // the call is noted as a miss and answered with that home address. An address that is already
    // a known entry gets 0 and is not counted.
    EXPECT_EQ(psx_segment_miss_note(0xA0012000u, is_entry, 0, 0, 0), 0x80012000u);
    EXPECT_EQ(psx_segment_miss_note(0x80012000u, is_entry, 0, 0, 0), 0u);
    for (int i = 0; i < 4; ++i) psx_segment_miss_note(0xA0014000u, is_entry, 0, 0, 0);
    for (int i = 0; i < 4; ++i) psx_segment_miss_note(0x00016000u, is_entry, 0, 0, 0);
    // The total is 1 + 4 + 4 = 9 over three different targets; the call with the correct address
    // adds nothing.
    EXPECT_EQ(psx_segment_miss_total(), 9u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);
    uint32_t targets[4] = {};
    uint64_t counts[4] = {};
    // The null arguments are columns the caller does not want. Rows come with the highest count
    // first, so the target seen once is last.
    EXPECT_EQ(psx_segment_miss_summary(targets, nullptr, counts, nullptr, 4), 3u);
    EXPECT_EQ(targets[0], 0x00016000u);  // equal counts: the smaller target first
    EXPECT_EQ(targets[1], 0xA0014000u);
    EXPECT_EQ(targets[2], 0xA0012000u);
    EXPECT_EQ(counts[2], 1u);
}

TEST_F(Diagnostics, GuestTtyCollectsCharactersAndPrintsLines) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (char c : std::string("hi\r\nthere")) psx_guest_tty_putchar(c);
    for (int i = 0; i < 300; ++i) psx_guest_tty_putchar('x');
    const std::string printed = testing::internal::GetCapturedStderr();
    // The carriage return is dropped and the line feed ends the first line. The second is cut at
    // 256 characters: the 5 of "there" plus 251 of the 300 x's. The other 49 have not been
    // printed, because no line end has followed them.
    EXPECT_EQ(printed, "tty: hi\ntty: there" + std::string(251, 'x') + "\n");
    char tail[8] = {};
    uint64_t total = 0;
    // The total counts raw characters, including the carriage return: 9 from the string and 300
    // x's. Only the newest 4 are copied, and the zeros tail started with terminate them for the
    // string comparison.
    EXPECT_EQ(psx_guest_tty_snapshot(tail, 4, &total), 4u);
    EXPECT_EQ(total, 309u);
    EXPECT_STREQ(tail, "xxxx");
}

TEST_F(Diagnostics, DeviceTraceNotesRaisedLinesWhenArmed) {
    device_trace_reset();
    // Raised before arming, so it must leave no record; otherwise the count of 2 below would be 3.
    psx_irq_raise(IRQ_CDROM, 5);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    psx_irq_raise(IRQ_CDROM, 5);
    psx_irq_raise(IRQ_DMA, 6);
    device_trace_arm(0);
    DeviceTraceRecord out[10];
    ASSERT_EQ(device_trace_get(out, 10), 2u);
    EXPECT_EQ(out[0].source, 2u);
    EXPECT_EQ(out[1].detail, 6u);
    EXPECT_STREQ(device_source_str(7), "sio0");
}

TEST_F(Diagnostics, ParityTraceWatchesWritersAndFreezesAtItsTrigger) {
    setup_threads({0xBFC00300u});
    parity_trace_reset();
    const uint32_t watch[] = {0x80001000u};
    parity_trace_config(0, 0x80005555u, 136, 0, watch, 1);
    parity_trace_arm(1);
    g_debug_last_store_pc = 0x80004444u;
    // No guest code runs here, so the store address that the trace attributes a write to is set by
    // hand before each write.
    psx_write_byte(0x80001003u, 1);  // the last byte of the watched word
    g_debug_last_store_pc = 0x80004448u;
    psx_write_byte(0x80001004u, 1);  // the byte after it
    // The first record is an ordinary one, the second hits the configured trigger 0x80005555 and
    // is still kept, and the third comes after the freeze and is dropped. That leaves two.
    parity_trace_record(0, 0x80001111u, 0, 0, 0x80001111u, parity_rw_cb, &ctx);
    parity_trace_record(0, 0x80005555u, 0, 0, 0x80005555u, parity_rw_cb, &ctx);
    parity_trace_record(0, 0x80006666u, 0, 0, 0x80006666u, parity_rw_cb, &ctx);
    parity_trace_arm(0);
    ParityTraceRecord out[10];
    ASSERT_EQ(parity_trace_get(out, 10), 2u);
    // The write to 0x80001004 had a different store address, so finding 0x80004444 here shows that
    // it was not taken for the watched word. Byte 3 of a little-endian word is its top byte, hence
    // 0x01000000.
    EXPECT_EQ(out[0].watch_pc[0], 0x80004444u);
    EXPECT_EQ(out[0].watch_value[0], 0x01000000u);
    EXPECT_EQ(out[0].tcb, tcb(0));
    EXPECT_STREQ(parity_kind_str(out[1].kind), "trigger");
    EXPECT_TRUE(parity_trace_is_frozen());
}

TEST_F(Diagnostics, EventRingDumpsHeldEventsOldestFirst) {
    event_ring_clear();
    char buffer[4096];
    int n = event_ring_dump_json(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n), "{\"total\":0,\"events\":[]}");
    // In the temporary folder, so a run from any folder leaves nothing behind in it.
    const std::string path = zp_test_temp_file("event_ring.json", {});
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 0);

    for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(EVR_DMA_KICK, uint8_t(i & 7), i);
    event_ring_record(0, 0);
    // The return value is the number of events written. With the extra one, 70001 were recorded
    // and the ring keeps 65536, so the oldest one held has sequence number 70001 - 65536 = 4465.
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const std::string s = text.str();
    std::remove(path.c_str());
    EXPECT_EQ(s.rfind("[{\"seq\":4465,", 0), 0u);
    EXPECT_NE(s.find("\"kind\":\"NONE\",\"mode\":\"STATIC\""), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "]\n");

    // 700 bytes cannot hold the full ring, so the dump leaves events out but still closes the
    // array and the object, which keeps the text valid JSON.
    n = event_ring_dump_json(buffer, 700, 0);
    EXPECT_LT(n, 700);
    EXPECT_EQ(std::string(buffer + n - 2, 2), "]}");
    event_ring_clear();
    // Clearing also restarts the numbering: the next event is number 0 again and the total is 1.
    event_ring_record(EVR_ENQ, 1);
    n = event_ring_dump_json(buffer, 700, 0);
    EXPECT_EQ(std::string(buffer, n).rfind("{\"total\":1,\"events\":[{\"seq\":0,", 0), 0u) << buffer;
}

// The reports sit below the rooms they show: once the machine is up, what they read must be the running
// machine's, not the zeros an unfilled source answers with.
TEST_F(Diagnostics, ReportsReadTheRunningMachineOnceItIsUp) {
    const DiagSources& sources = g_diag_sources;
    const std::pair<const char*, bool> filled[] = {
        {"scratchpad", sources.scratchpad != nullptr},
        {"irq_stat", sources.irq_stat != nullptr},
        {"irq_mask", sources.irq_mask != nullptr},
        {"freeze_diag", sources.freeze_diag != nullptr},
        {"device_sample", sources.device_sample != nullptr},
        {"mdec_recently_active", sources.mdec_recently_active != nullptr},
        {"xprobe_json", sources.xprobe_json != nullptr},
        {"bail_ledger_top", sources.bail_ledger_top != nullptr},
        {"bail_first_get", sources.bail_first_get != nullptr},
        {"ra_tripwire_get", sources.ra_tripwire_get != nullptr},
        {"reentry_json", sources.reentry_json != nullptr},
    };
    for (const auto& [name, set] : filled) EXPECT_TRUE(set) << name;

    // The value is written through the bus and read back through the crash reader, so the two have
    // to reach the same scratchpad memory. A value other than zero tells a real read from an
    // unfilled source.
    psx_write_word(0x1F800010u, 0xCAFEF00Du);
    uint8_t bytes[4] = {};
    ASSERT_EQ(crash_guest_peek(0x1F800010u, 4, bytes), 4u);
    EXPECT_EQ(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24,
              0xCAFEF00Du);

    psx_irq_set_stat_bits_for_test(1u << 2);
    event_ring_clear();
    event_ring_record(EVR_MODE, 0);
    char events[1024];
    const int length = event_ring_dump_json(events, sizeof events, 1);
    const std::string dumped(events, length);
    const size_t istat = dumped.find("\"istat\":\"0x");
    // The test has to stop here when the member is absent, because the offset below would be
    // computed from npos. The 11 skips the searched text itself, up to the eight hex digits.
    ASSERT_NE(istat, std::string::npos) << dumped;
    // Only bit 2, which was set above, is compared, so other pending interrupts do not matter.
    EXPECT_EQ(std::stoul(dumped.substr(istat + 11, 8), nullptr, 16) & (1u << 2), 1u << 2) << dumped;
    event_ring_clear();
}
