// The function-entry trace and the game-started marker, the segment-miss log, the guest TTY capture, the trace
// rings and the event ring.
#include <fstream>
#include <sstream>

#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {
void returns(CPUState* ctx) {
    enter(0);
    leave(ctx, 0);
}
}  // namespace

class Diagnostics : public ExecMachine {};

TEST_F(Diagnostics, GameIsMarkedStartedOnceAtItsEntry) {
    add_row(0x10000, returns);
    add_row(0x20000, returns);
    fntrace_set_game_range(0x80010000u);
    poke(0x80000000u, 0x11111111u);
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80020000u);
    EXPECT_FALSE(fntrace_is_game_started());
    EXPECT_EQ(peek(0x80000000u), 0x11111111u);

    psx_dispatch(&ctx, 0xA0010000u);  // any segment of the entry counts
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(peek(0x80000000u), 0u);  // the boot scratch words are cleared when the game starts

    poke(0x80000000u, 0x22222222u);
    psx_dispatch(&ctx, 0x80010000u);
    EXPECT_EQ(peek(0x80000000u), 0x22222222u);  // marked once only
}

TEST_F(Diagnostics, FunctionEntryTraceRecordsArmedTargetsAndFreezesAtAWildJump) {
    fntrace_arm(0x80001234u);
    fntrace_arm(0x80001234u);
    EXPECT_EQ(fntrace_arm_count(), 1u);
    for (uint32_t i = 0; i < 40; ++i) fntrace_arm(0x80002000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    fntrace_arm(0);
    setenv("PSX_FNTRACE_TEST_ARM", "0x80012000, all", 1);
    fntrace_arm_from_env("PSX_FNTRACE_TEST_ARM");
    EXPECT_EQ(fntrace_arm_get(0), 0x80012000u);
    unsetenv("PSX_FNTRACE_TEST_ARM");

    const uint64_t before = g_fntrace_seq;
    ctx.gpr[4] = 0xA0;
    fntrace_record(&ctx, 0x80012000u);
    fntrace_record(&ctx, 0x00000010u);  // a wild jump: recorded, then the trace freezes
    fntrace_record(&ctx, 0x80012000u);
    EXPECT_EQ(g_fntrace_seq - before, 2u);
    EXPECT_EQ(g_fntrace_ring[(g_fntrace_seq - 1) & (kFnTraceRingSize - 1)].target, 0x10u);
    EXPECT_EQ(g_fntrace_ring[before & (kFnTraceRingSize - 1)].a0, 0xA0u);
}

TEST_F(Diagnostics, SegmentMissesAreLoggedWithTheirHomeAndSummarised) {
    psx_segment_miss_reset();
    auto is_entry = [](uint32_t a) { return int(a == 0x80012000u || a == 0x80014000u || a == 0x80016000u); };
    EXPECT_EQ(psx_segment_miss_note(0xA0012000u, is_entry, 0, 0, 0), 0x80012000u);
    EXPECT_EQ(psx_segment_miss_note(0x80012000u, is_entry, 0, 0, 0), 0u);
    for (int i = 0; i < 4; ++i) psx_segment_miss_note(0xA0014000u, is_entry, 0, 0, 0);
    for (int i = 0; i < 4; ++i) psx_segment_miss_note(0x00016000u, is_entry, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_total(), 9u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);
    uint32_t targets[4] = {};
    uint64_t counts[4] = {};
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
    EXPECT_EQ(printed, "tty: hi\ntty: there" + std::string(251, 'x') + "\n");
    char tail[8] = {};
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(tail, 4, &total), 4u);
    EXPECT_EQ(total, 309u);
    EXPECT_STREQ(tail, "xxxx");
}

TEST_F(Diagnostics, DeviceTraceNotesRaisedLinesWhenArmed) {
    device_trace_reset();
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
    psx_write_byte(0x80001003u, 1);  // the last byte of the watched word
    g_debug_last_store_pc = 0x80004448u;
    psx_write_byte(0x80001004u, 1);  // the byte after it
    parity_trace_record(0, 0x80001111u, 0, 0, 0x80001111u, parity_rw_cb, &ctx);
    parity_trace_record(0, 0x80005555u, 0, 0, 0x80005555u, parity_rw_cb, &ctx);
    parity_trace_record(0, 0x80006666u, 0, 0, 0x80006666u, parity_rw_cb, &ctx);
    parity_trace_arm(0);
    ParityTraceRecord out[10];
    ASSERT_EQ(parity_trace_get(out, 10), 2u);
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
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const std::string s = text.str();
    std::remove(path.c_str());
    EXPECT_EQ(s.rfind("[{\"seq\":4465,", 0), 0u);
    EXPECT_NE(s.find("\"kind\":\"NONE\",\"mode\":\"STATIC\""), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "]\n");

    n = event_ring_dump_json(buffer, 700, 0);
    EXPECT_LT(n, 700);
    EXPECT_EQ(std::string(buffer + n - 2, 2), "]}");
    event_ring_clear();
    event_ring_record(EVR_ENQ, 1);
    EXPECT_EQ(event_ring_get(0)->seq, 0u);
}
