// The interrupt, timer and DMA commands: each reply compared byte for byte with the state the devices report,
// after driving them through their registers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "sio/sio.h"
#include "tests/debug/cmds_support.h"
#include "include/psx_runtime.h"
#include "tests/debug/strf.h"
#include "timing/timing.h"

namespace {

// Sets device state by register writes and direct calls, sends a JSON command line to debug_run,
// and compares the answer with text built from the devices' own accessors. Since both sides then
// draw on the same source, several tests also pin literal values, so that a wrong device state
// cannot pass unnoticed. No device write or advance may come between reading the accessors and
// running the command, or the two would describe different moments. The ring tests fix the window
// rules as well: which records a count selects, in what order, and which are lost after wrapping.
constexpr uint32_t kDicr = 0x1F8010F4u;
constexpr uint32_t kImask = 0x1F801074u;

// The DMA controller and timers are initialised after the base set-up, so that each test starts
// with an empty DMA trace and idle counters. Some tests expect exact totals from zero and would
// fail on leftovers.
class DebugIrqDma : public DebugCmds {
protected:
    void SetUp() override {
        DebugCmds::SetUp();
        dma_init();
        timers_init();
    }
};

// Builds one record of dma_trace_dump. The separating comma goes in front and is left out for the
// first record, so callers can simply append records in a loop. A kind byte other than W, S or C
// prints as "unknown".
std::string trace_record(const DmaTraceEntry& e, bool first) {
    const char* kind = e.kind == 'W' ? "write" : e.kind == 'S' ? "start" : e.kind == 'C' ? "complete" : "unknown";
    return strf("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                first ? "" : ",", (unsigned long long)e.sequence, e.frame, kind, uint32_t(e.channel), e.words, e.madr,
                e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.function,
                e.store_pc);
}

TEST_F(DebugIrqDma, IrqStateReadsSrFromTheRegisteredContextOnly) {
    // Mask 0x00D opens bits 0, 2 and 3. VBLANK is bit 0 and TIMER2 is bit 6, so of the two
    // interrupts raised next only VBLANK can be pending: 0x41 & 0x0D = 0x01.
    psx_write_word(kImask, 0x00Du);
    psx_irq_raise(IRQ_VBLANK, 0);
    psx_irq_raise(IRQ_TIMER2, 0);
    const uint32_t dpcr = dma_get_dpcr(), dicr = dma_get_dicr();
    // No context: SR counts as 0.
    EXPECT_EQ(
        debug_run("{\"cmd\":\"irq_state\",\"id\":3}"),
        strf("{\"id\":3,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x0000000D\",\"pending\":\"0x%08X\","
             "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}\n",
             psx_irq_get_stat(), psx_irq_get_stat() & 0xDu, dpcr, dicr));
    // Both sources are latched in the status register even though one is masked, so the smaller
    // pending value above comes from the mask and not from a lost interrupt.
    EXPECT_EQ(psx_irq_get_stat() & 0x41u, 0x41u);
    // BEV is bit 22, IM2 bit 10 and IEc bit 0, which together give 0x00400401. The command sees SR
    // once the context is registered through debug_cpu_ptr.
    ctx.cop0[12] = (1u << 22) | (1u << 10) | 1u;
    debug_cpu_ptr = &ctx;
    EXPECT_NE(debug_run("{\"cmd\":\"irq_state\",\"id\":3}")
                  .find("\"pending\":\"0x00000001\",\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1,"),
              std::string::npos);
    // The context stays registered, so changing the register in place is enough for the next
    // reply. With only bit 10 left, IM2 must stay 1 while the other two drop to 0, which shows
    // that each flag is taken from its own bit.
    ctx.cop0[12] = 1u << 10;
    EXPECT_NE(debug_run("{\"cmd\":\"irq_state\",\"id\":3}").find("\"IEc\":0,\"IM2\":1,\"BEV\":0,"), std::string::npos);
}

TEST_F(DebugIrqDma, VblankRateAndDeadlines) {
    // Three different counts, so that a reply with two of its fields swapped would not match.
    g_vblank_raise_count = 7;
    g_vblank_deliver_count = 6;
    g_pollhack_vblank_count = 2;
    EXPECT_EQ(debug_run("{\"cmd\":\"vblank_rate\",\"id\":1}"),
              strf("{\"id\":1,\"ok\":true,\"cycle_paced_raise\":7,\"delivered\":6,\"pollhack_raise\":2,"
                   "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                   "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}\n",
                   int(gpu::g_doff_min_last), int(gpu::g_doff_max_last), uint32_t(gpu::g_doff_cnt_last),
                   psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
                   g_psx_lines_per_frame, psx_video_timing_generation()));
    psx_video_timing_set_pal(1);
    EXPECT_NE(debug_run("{\"cmd\":\"vblank_rate\",\"id\":1}").find("\"video_standard\":\"PAL\""), std::string::npos);
    // These are globals that would outlast the test, so the video standard and the counters are
    // put back here. The expectations above do not return on failure, so this line is reached in
    // that case too.
    psx_video_timing_set_pal(0);
    g_vblank_raise_count = g_vblank_deliver_count = g_pollhack_vblank_count = 0;

    // Every source masked: no device has an event to report.
    psx_write_word(kImask, 0);
    // 4294967295 is 0xFFFFFFFF, the deadline a device gives when it has nothing to report. The
    // overall cycles_to_next_event is asked from its own function because it need not equal the
    // smallest device deadline.
    EXPECT_EQ(debug_run("{\"cmd\":\"cycles_to_next_event\",\"id\":2}"),
              strf("{\"id\":2,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x00000000\",\"cycles_to_next_event\":%u,"
                   "\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}\n",
                   psx_irq_get_stat(), cycles_to_next_event()));
    // Counter 0 counting to a target of 100 with its interrupt on: the deadline appears under "timers".
    psx_write_word(kImask, 0x7FFu);
    // On the console, writing the mode register restarts the count at 0, so the target is set
    // first and the mode last. The whole distance to 100 then still lies ahead.
    timers_write(0x1F801108u, 100);
    timers_write(0x1F801104u, 0x0058u);
    const uint32_t due = timers_cycles_to_irq(0x7FFu);
    // The expected reply takes its timer value from the same function as the command. Without this
    // bound, a counter that never armed would give 4294967295 on both sides and still match.
    EXPECT_LE(due, 101u);
    EXPECT_EQ(debug_run("{\"cmd\":\"cycles_to_next_event\",\"id\":2}"),
              strf("{\"id\":2,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x000007FF\",\"cycles_to_next_event\":%u,"
                   "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}\n",
                   psx_irq_get_stat(), cycles_to_next_event(), due, cdrom_cycles_to_irq(0x7FFu),
                   dma_cycles_to_irq(0x7FFu), sio_cycles_to_irq(0x7FFu)));
}

TEST_F(DebugIrqDma, TimersStateAfterATargetInterrupt) {
    timers_write(0x1F801108u, 50);
    timers_write(0x1F801104u, 0x0058u);  // reset at target, interrupt at target, repeat
    // Counter 1 gets only a target, with no mode write, so its row differs from that of counter 0
    // and a mix-up of channels would show.
    timers_write(0x1F801118u, 0x1234u);
    // 60 steps carry counter 0 past its target of 50, so the reply is compared after a target hit
    // and not in the initial state.
    timers_advance(60);
    uint16_t v[3], t[3];
    uint32_t m[3], l[3], f[3];
    // Fills all three rows of each array, which are left uninitialised until here. It must follow
    // the advance and come before the command.
    timers_get_snapshot(v, m, t, l, f);
    EXPECT_EQ(t[0], 50);
    EXPECT_EQ(t[1], 0x1234);
    std::string want = "{\"id\":9,\"ok\":true,\"timers\":[";
    for (int ch = 0; ch < 3; ++ch)
        want += strf("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                     ch ? "," : "", ch, unsigned(v[ch]), m[ch], unsigned(t[ch]), int(l[ch]), f[ch]);
    EXPECT_EQ(debug_run("{\"cmd\":\"timers_state\",\"id\":9}"), want + "]}\n");
}

// The dma_state reply its format gives for the controller's state as it stands.
static std::string dma_state_reply(int id) {
    // The reply's names differ from the structure's: progress_a is printed as remaining_words,
    // progress_b as cycles_accum and busy as active. Renaming either side means changing this
    // function too.
    DmaDebugState s{};
    dma_debug_get_state(&s);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    std::string want =
        strf("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    for (int ch = 0; ch < 7; ++ch)
        want += strf("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                     "\"remaining_words\":%u,\"cycles_accum\":%u}",
                     ch ? "," : "", ch, s.channels[ch].madr, s.channels[ch].bcr, s.channels[ch].chcr,
                     s.channels[ch].busy, s.channels[ch].progress_a, s.channels[ch].progress_b);
    // Here too the names change on the way out: starts_during_walk becomes starts_dropped, and the
    // step counts last_steps and max_steps appear as words_last and words_max.
    want += strf("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                 "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                 "\"cycles_max\":%llu,\"active\":%u}",
                 (unsigned long long)ot.walks_started, (unsigned long long)ot.starts_during_walk,
                 (unsigned long long)ot.walks_completed, (unsigned long long)ot.walks_cancelled, ot.last_nodes,
                 ot.max_nodes, ot.last_steps, ot.max_steps, (unsigned long long)ot.last_cycles,
                 (unsigned long long)ot.max_cycles, unsigned(ot.walk_active));
    want += strf(",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
                 "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                 (unsigned long long)ot.chcr_reads, (unsigned long long)ot.chcr_reads_during_walk, ot.cancel_index,
                 ot.initiator_pc);
    // cancel_index is a running count that does not wrap, while the records sit in eight slots.
    // After 11 cancels shown is 8 and k runs from 3 to 10, reading slots 3 to 7 and then 0 to 2,
    // oldest first. With no cancels the loop does not run and the list stays empty.
    const uint32_t c = ot.cancel_index, shown = c < 8 ? c : 8;
    for (uint32_t k = c - shown; k < c; ++k) {
        const DmaGpuCancelRecord& r = ot.cancels[k & 7];
        want += strf("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                     k == c - shown ? "" : ",", r.store_pc, r.chcr, r.nodes, r.steps, r.cycles, r.chcr_reads);
    }
    return want + "]}\n";
}

TEST_F(DebugIrqDma, DmaStateListsEveryChannel) {
    // This DPCR value leaves the enable bit, bit 3 of each channel's nibble, clear for all seven
    // channels, so setting an address below cannot start a transfer.
    dma_write(0x1F8010F0u, 0x07654321u);
    dma_write(0x1F8010A0u, 0x00012340u);  // channel 2 MADR
    const std::string want = dma_state_reply(4);
    const std::string got = debug_run("{\"cmd\":\"dma_state\",\"id\":4}");
    EXPECT_EQ(got, want);
    // A literal check beside the comparison: it fails if the MADR write never reached the
    // controller, which the generated text alone would not reveal.
    EXPECT_NE(got.find("{\"ch\":2,\"madr\":\"0x00012340\""), std::string::npos);
    EXPECT_NE(got.find("{\"ch\":6,"), std::string::npos);
}

TEST_F(DebugIrqDma, DmaTraceDumpWindowsAndClear) {
    const DmaTraceEntry* ring = nullptr;
    EXPECT_EQ(dma_debug_get_trace(&ring), 0u);
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    // Each DICR write adds one trace record. The loop index goes into bits 16 to 18, giving
    // 0x00800000 up to 0x00840000, so that the five records differ and a wrong window cannot look
    // right.
    for (uint32_t i = 0; i < 5; ++i) dma_write(kDicr, 0x00800000u | (i << 16));
    ASSERT_EQ(dma_debug_get_trace(&ring), 5u);
    // Expected reply for the half-open range from..to. Sequence numbers serve directly as ring
    // indexes, which holds only while the ring has not wrapped; the next test has to mask them.
    auto window = [&](uint64_t from, uint64_t to) {
        std::string s = "{\"id\":1,\"ok\":true,\"total\":5,\"oldest\":0,\"entries\":[";
        for (uint64_t q = from; q < to; ++q) s += trace_record(ring[q], q == from);
        return s + strf("],\"emitted\":%d}\n", int(to - from));
    };
    struct Row {
        const char* count;
        uint64_t from;
    } rows[] = {
        {"", 0},              // default 256 covers all five
        {",\"count\":2", 3},  // the newest two, oldest first
        {",\"count\":0", 4},  // below 2 becomes 1: the newest only
        {",\"count\":-9", 4},
        {",\"count\":\"x\"", 0},
        {",\"count\":99999999999", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"dma_trace_dump\",\"id\":1") + r.count + "}"), window(r.from, 5))
            << r.count;
    // A DICR write belongs to no single channel, and its record prints the channel as 4294967295,
    // which is -1 seen as an unsigned 32-bit number.
    EXPECT_NE(window(0, 5).find("\"kind\":\"write\",\"ch\":4294967295"), std::string::npos);

    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_clear\",\"id\":8}"), "{\"id\":8,\"ok\":true}\n");
    // Clearing must reset the running total as well as hide the records, since the dump derives
    // its window from that total.
    EXPECT_EQ(dma_debug_get_trace(&ring), 0u);
}

TEST_F(DebugIrqDma, DmaTraceDumpAfterTheRingWraps) {
    const DmaTraceEntry* ring = nullptr;
    // Three writes more than the ring holds, so sequences 0, 1 and 2 are overwritten and the
    // oldest record left is 3.
    for (uint32_t i = 0; i < kDmaTraceSize + 3; ++i) dma_write(kDicr, 0);
    const uint64_t total = dma_debug_get_trace(&ring);
    ASSERT_EQ(total, uint64_t(kDmaTraceSize) + 3);
    std::string want =
        strf("{\"id\":2,\"ok\":true,\"total\":%llu,\"oldest\":3,\"entries\":[", (unsigned long long)total);
    // The total keeps counting past the ring size, so a slot is the sequence masked by size - 1,
    // which needs a power of two. With 16384 slots the total is 16387, and the newest two,
    // sequences 16385 and 16386, sit in slots 1 and 2.
    for (uint64_t q = total - 2; q < total; ++q) want += trace_record(ring[q & (kDmaTraceSize - 1)], q == total - 2);
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":2,\"count\":2}"), want + "],\"emitted\":2}\n");
    // The whole ring: every held record fits and the oldest printed is the oldest held.
    const std::string all = debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":2,\"count\":16384}");
    EXPECT_NE(all.find("\"entries\":[{\"seq\":3,"), std::string::npos);
    EXPECT_NE(all.find("],\"emitted\":16384}\n"), std::string::npos);
}

TEST_F(DebugIrqDma, DmaHoldStats) {
    DmaHoldTotals t{};
    const DmaHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&t, &ring);
    // Sets the frame counter to a known number so that the reply's frame field can be written as a
    // literal.
    s_frame_count = 77;
    // Two labels are easy to confuse: "words" carries t.steps, while "steps" carries t.iterations.
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_hold_stats\",\"id\":5}"),
              strf("{\"id\":5,\"ok\":true,\"frame\":77,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                   "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}\n",
                   (unsigned long long)t.holds, (unsigned long long)t.cycles, (unsigned long long)t.host_us,
                   (unsigned long long)t.steps, (unsigned long long)t.iterations, (unsigned long long)t.exception_holds,
                   (unsigned long long)t.exception_cycles, (unsigned long long)t.exception_host_us));
}

TEST_F(DebugIrqDma, ImaskTraceWindows) {
    const std::string head0 =
        "{\"id\":6,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":0,\"entries\":[\n";
    EXPECT_EQ(debug_run("{\"cmd\":\"imask_trace\",\"id\":6}"), head0 + "]}\n\n");
    // A count of 0 is raised to 1, as the rows further down show, but never beyond the number of
    // records held. With an empty ring it therefore stays 0.
    EXPECT_EQ(debug_run("{\"cmd\":\"imask_trace\",\"id\":6,\"count\":0}"), head0 + "]}\n\n");

    psx_write_word(kImask, 0x081u);  // sets bit 7
    psx_write_word(kImask, 0x001u);  // clears it
    // A halfword write that leaves bit 7 alone. Its record must show a width of 16 and neither
    // flag, and being the newest it is the one a count of 1 selects.
    psx_write_half(kImask, 0x005u);
    int next = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    ASSERT_EQ(total, 3);
    // Old and new values, width and the bit 7 flags are passed as literals so they are truly
    // checked. Only func and pc come from the ring. Each record ends in its own newline, so the
    // separator between two of them is a comma on the next line.
    auto rec = [&](int i, uint32_t o, uint32_t n, int w, int s, int c) {
        return strf("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                    "\"b7c\":%d,\"exc\":0}\n",
                    o, n, ring[i].function, ring[i].store_pc, w, s, c);
    };
    const std::string a = rec(0, 0x000, 0x081, 32, 1, 0), b = rec(1, 0x081, 0x001, 32, 0, 1),
                      c = rec(2, 0x001, 0x005, 16, 0, 0);
    // The count given here is the size of the window before the only_b7c filter is applied. With
    // count 1 and the filter, the window holds just the newest record, which clears nothing, so
    // the header says 1 and the list is empty.
    auto head = [](int n) {
        return strf("{\"id\":6,\"ok\":true,\"bit7_sets\":1,\"bit7_clears\":1,\"total\":3,\"count\":%d,\"entries\":[\n",
                    n);
    };
    struct Row {
        const char* keys;
        std::string reply;
    } rows[] = {
        {"", head(3) + a + ",\n" + b + ",\n" + c + "]}\n\n"},
        {",\"count\":2", head(2) + b + ",\n" + c + "]}\n\n"},
        {",\"count\":0", head(1) + c + "]}\n\n"},
        {",\"count\":-5", head(1) + c + "]}\n\n"},
        {",\"count\":100000", head(3) + a + ",\n" + b + ",\n" + c + "]}\n\n"},
        {",\"only_b7c\":1", head(3) + b + "]}\n\n"},  // fewer records than count says
        {",\"count\":1,\"only_b7c\":1", head(1) + "]}\n\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"imask_trace\",\"id\":6") + r.keys + "}"), r.reply) << r.keys;
}

TEST_F(DebugIrqDma, OrderingTableWalksInTheDmaCommands) {
    // Sets the enable bit of all seven channels; both channel 6 and channel 2 are needed below.
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);
    // Channel 6 builds an empty ordering table of 16 entries at 0x1000.
    dma_write(0x1F8010E0u, 0x1000u);
    // The table is built downwards from 0x1000, so its 16 entries end at 0x0FC4 and channel 2 can
    // follow the links from 0x1000. Sixteen entries exceed the longest walk of 11 steps, so no
    // walk finishes before it is stopped.
    dma_write(0x1F8010E4u, 16u);
    dma_write(0x1F8010E8u, 0x11000002u);
    // Eleven walks of channel 2, each stopped by the guest after i + 1 steps.
    for (uint32_t i = 0; i < 11; ++i) {
        // Each walk is pointed at the head of the table again, so its node count depends only on
        // the steps it is given.
        dma_write(0x1F8010A0u, 0x1000u);
        psx_in_device_service = 1;
        // Bit 24 starts the channel, 0x400 selects linked-list mode and bit 0 sends from RAM. The
        // walk is still open after this write, and dma_advance moves it on. Writing the same value
        // without bit 24 then cancels it.
        dma_write(0x1F8010A8u, 0x01000401u);
        psx_in_device_service = 0;
        dma_advance(i + 1);
        dma_write(0x1F8010A8u, 0x00000401u);
    }
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    // The count goes to 11 although only eight records are kept, so the first three cancels have
    // been overwritten.
    ASSERT_EQ(ot.cancel_index, 11u);
    ASSERT_EQ(ot.walks_cancelled, 11u);
    const std::string state = debug_run("{\"cmd\":\"dma_state\",\"id\":4}");
    EXPECT_EQ(state, dma_state_reply(4));
    // Only the last eight, oldest first: the walks of 4 to 11 nodes.
    const size_t cancels = state.find("\"gpu_ot_cancels\":[");
    ASSERT_NE(cancels, std::string::npos);
    size_t at = cancels;
    for (uint32_t nodes = 4; nodes <= 11; ++nodes) {
        // Each search begins at the previous hit, so the loop passes only if the node counts
        // appear in rising order, not merely somewhere in the reply.
        const size_t next = state.find(strf("\"nodes\":%u,", nodes), at);
        ASSERT_NE(next, std::string::npos) << nodes;
        at = next;
    }
    EXPECT_EQ(state.find("\"nodes\":3,", cancels), std::string::npos);

    // One walk the CPU waits through: a hold, and its start and completion in the DMA trace.
    dma_debug_clear_trace();
    dma_write(0x1F8010A0u, 0x1000u);
    // This start goes through the bus write and the walk is over when the call returns: the
    // completion is in the trace although nothing calls dma_advance.
    psx_write_word(0x1F8010A8u, 0x01000401u);
    DmaHoldTotals t{};
    const DmaHoldRecord* holds = nullptr;
    dma_debug_get_gpu_hold(&t, &holds);
    // Exactly one hold also means that the eleven cancelled walks above added none.
    EXPECT_EQ(t.holds, 1u);
    EXPECT_NE(debug_run("{\"cmd\":\"dma_hold_stats\",\"id\":5}")
                  .find(strf("\"count\":1,\"held_cycles\":%llu,", (unsigned long long)t.cycles)),
              std::string::npos);
    const std::string trace = debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":1}");
    EXPECT_NE(trace.find("\"kind\":\"start\",\"ch\":2,"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"kind\":\"complete\",\"ch\":2,"), std::string::npos) << trace;
}

}  // namespace
