// Traces, watches, profiles and probes: lockstep and the parity and device traces, the dirty-RAM interpreter and
// the function trace, the write-trace ranges and the watch table, the register watches, the rings and probes,
// the profiles. Each reply compared byte for byte with its format, edge lists as tables.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/fntrace.h"
#include "cpu/interpreter.h"
#include "cpu/lockstep.h"
#include "cpu/watch_state.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "platform/file_read.h"
#include "tests/debug/cmds_support.h"
#include "tests/debug/strf.h"

namespace {

// One request line and the exact reply expected for it. Tests collect such rows in a table, and
// expect_watch_rows sends them one after another through the command side. What a row arms, adds
// or clears stays in force for the rows after it, so a table reads as a session and its order
// matters. Replies that depend on live counters or addresses are checked piecewise instead, by
// prefix, tail or a searched field. The reply is a std::string because some are put together at
// run time.
struct WatchRow {
    const char* line;
    std::string reply;
};

// Runs the rows in order. A mismatch is reported with its request line and the rest still run,
// though later rows may depend on the one that failed.
void expect_watch_rows(const std::vector<WatchRow>& rows) {
    for (const WatchRow& row : rows) EXPECT_EQ(debug_run(row.line), row.reply) << row.line;
}

// Adds allocated trace rings to the command fixture. There is no teardown here: the base resets
// the debug state, and tests that change other globals or arm a trace put those back themselves.
class DebugWatchCmds : public DebugCmds {
protected:
    // The rings must come after the base setup, whose reset would drop them again.
    void SetUp() override {
        DebugCmds::SetUp();
        debug_state_allocate_rings();
    }
};

// Memory reader handed to the parity recorder. It returns 0 for any address, so a record never
// depends on guest RAM.
uint32_t watch_noread(CPUState*, uint32_t) { return 0; }

// Shows that a run of equal dispatch records folds into one entry when transitions are asked for,
// while equal records of another kind stay separate.
TEST_F(DebugWatchCmds, ParityTraceFoldsDispatchRunsOnly) {
    // Reset and arm in one request: the trace is armed and its total is back at 0, so the records
    // below get sequences 0 to 5.
    EXPECT_EQ(debug_run("{\"cmd\":\"parity_ctl\",\"id\":1,\"reset\":1,\"arm\":1}"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
    // Kind 0 is a dispatch, and the three calls are identical. The three calls below are just as
    // identical but have kind 3.
    for (int i = 0; i < 3; ++i) parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, watch_noread, &ctx);
    for (int i = 0; i < 3; ++i) parity_trace_record(3, 0x80020000u, 0, 0, 0, watch_noread, &ctx);
    // The three dispatches become one entry with 3 repeats under their last sequence, 2. The kind
    // 3 records add one entry each, which makes 1 + 3 = 4 emitted, while the count still gives the
    // 6 records looked at.
    const std::string folded = debug_run("{\"cmd\":\"parity_dump\",\"id\":1,\"transitions\":1}");
    EXPECT_NE(folded.find("\"count\":6,\"entries\":[{\"seq\":2,"), std::string::npos) << folded;
    EXPECT_NE(folded.find("\"reps\":3,\"kind\":\"dispatch\""), std::string::npos);
    EXPECT_EQ(folded.substr(folded.size() - 16), "],\"emitted\":4}\n\n");
    // Without transitions nothing is folded: a count of 2 gives the newest two records, sequences
    // 4 and 5, oldest first.
    const std::string plain = debug_run("{\"cmd\":\"parity_dump\",\"id\":1,\"count\":2}");
    EXPECT_NE(plain.find("\"count\":2,\"entries\":[{\"seq\":4,"), std::string::npos) << plain;
    EXPECT_EQ(plain.substr(plain.size() - 16), "],\"emitted\":2}\n\n");
    // Leaves the trace disarmed and empty for the tests that follow.
    parity_trace_arm(0);
    parity_trace_reset();
}

// Records three events from two sources, then filters them by source and by a range of cycles.
TEST_F(DebugWatchCmds, DeviceTraceFiltersBySourceAndCycle) {
    // Recording needs the trace armed, and the reset makes the totals below start from 0.
    debug_run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    device_trace_note(2, 7);
    device_trace_note(0, 1);
    device_trace_note(2, 8);
    // The test doesn't choose an event's cycle and frame, so it fetches the stored records and
    // builds the expected text from them. Fewer than three would leave part of this array unset,
    // hence the fatal check.
    DeviceTraceRecord held[3];
    ASSERT_EQ(device_trace_get(held, 3), 3u);
    auto ev = [](const DeviceTraceRecord& e, bool first) {
        return strf("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                    first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                    device_source_str(e.source), e.detail);
    };
    // Source 2 matches the first and third events. The count gives the three records examined,
    // emitted the two that passed.
    EXPECT_EQ(debug_run("{\"cmd\":\"devtrace_dump\",\"id\":2,\"src\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"armed\":1,\"count\":3,\"events\":[" + ev(held[0], true) +
                  ev(held[2], false) + "],\"emitted\":2}\n\n");
    // The bounds travel as strings. None of the events is expected to carry cycle 5, so nothing is
    // emitted although three were examined.
    EXPECT_EQ(debug_run("{\"cmd\":\"devtrace_dump\",\"id\":2,\"cyc_lo\":\"5\",\"cyc_hi\":\"5\"}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"armed\":1,\"count\":3,\"events\":[],\"emitted\":0}\n\n");
    // Any non-zero arm value is reported as 1, here for 7.
    EXPECT_EQ(debug_run("{\"cmd\":\"devtrace_ctl\",\"id\":2,\"reset\":1,\"arm\":7}"),
              "{\"id\":2,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
    device_trace_arm(0);
}

// Compares the lockstep and probe replies with the JSON their own producers write, then checks the
// commands that arm the probe and set its targets.
TEST_F(DebugWatchCmds, LockstepAndProbeReplies) {
    char json[8192];
    // The command wraps this same text, so the comparison holds whatever the lockstep state is. A
    // lo without a hi doesn't change the reply.
    ls_get_diverge_json(json, sizeof json);
    EXPECT_EQ(debug_run("{\"cmd\":\"lockstep\",\"id\":3,\"lo\":5}"),
              std::string("{\"id\":3,\"ok\":true,\"lockstep\":") + json + "}\n");
    std::vector<char> probe(56000);
    // Empties the target list before the expected text is made, so text and command describe the
    // same state and the rows below start with no targets.
    dirty_ram_xprobe_watch_set("");
    dirty_ram_xprobe_json(probe.data(), int(probe.size()));
    EXPECT_EQ(debug_run("{\"cmd\":\"xprobe\",\"id\":3}"),
              std::string("{\"id\":3,\"ok\":true,\"xprobe\":") + probe.data() + "}\n");
    // A negative stk_kb is echoed unchanged, and a warmup left out counts as 0. Asking for the
    // watch without targets reports zero watched and explains why a dump would be empty. Targets
    // given with the 0x8 prefix are held in physical form: 0x80010000 becomes 0x00010000.
    expect_watch_rows({
        {"{\"cmd\":\"xprobe_arm\",\"id\":3,\"frame_trip\":9,\"stk_kb\":-2}",
         "{\"id\":3,\"ok\":true,\"frame_trip\":9,\"stk_kb\":-2,\"warmup\":0}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
         "will be "
         "empty regardless of what the game calls; pass targets=0x... to watch\"}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":3,\"targets\":\"0x80010000,0x80020000\"}",
         "{\"id\":3,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x00020000\"]}\n"},
    });
    // The rows left two targets and a frame trip set; both are cleared so that later tests don't
    // run with an armed probe.
    dirty_ram_xprobe_watch_set("");
    dirty_ram_xprobe_arm(0, 0, 0);
}

// Checks how the return window is armed and disarmed, then the instruction freeze, the s3 watch
// and the instruction gate, with the replies they give before anything was caught.
TEST_F(DebugWatchCmds, RegisterWatchesAndCallReturnWindow) {
    // The rows below expect an empty window and a total of 0, so both are set here instead of
    // relying on what ran before.
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::string regs;
    // Names in register number order, as the snapshot prints them: index 29 is sp and 31 is ra.
    const char* names[] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int r = 0; r < 32; ++r) regs += strf("%s\"%s\":\"0x00000000\"", r ? "," : "", names[r]);
    // A lo without a hi is refused and leaves the window as it was. A hi below lo is stored but
    // doesn't arm, and the next row reads that same window back, since disarm 0 changes nothing. A
    // lo of 0 clears both bounds. The freeze address is kept in physical form, so 0x80100000
    // becomes 0x00100000. Numbers in strings are hex even without a prefix: the text 100 means
    // 0x100.
    expect_watch_rows({
        {"{\"cmd\":\"callret_watch\",\"id\":4,\"lo\":\"0x80010000\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"lo without "
         "hi\",\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
         "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
        {"{\"cmd\":\"callret_watch\",\"id\":4,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\"}",
         "{\"id\":4,\"ok\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window "
         "(hi <= lo) - NOT recording\"}\n\n"},
        {"{\"cmd\":\"callret_watch\",\"id\":4,\"disarm\":0}",
         "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\",\"total\":0,\"entries\":[]}"
         "\n"},
        {"{\"cmd\":\"callret_watch\",\"id\":4,\"lo\":\"0\"}",
         "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
         "(legacy "
         "lo=0 spelling; prefer disarm=true)\"}\n\n"},
        {"{\"cmd\":\"insn_freeze\",\"id\":4,\"addr\":\"0x80100000\",\"nth\":0}",
         "{\"id\":4,\"ok\":true,\"freeze_addr\":\"0x00100000\",\"nth\":0}\n\n"},
        {"{\"cmd\":\"insn_freeze_snapshot\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":\"0x00000000\","
         "\"target\":\"0x00000000\",\"regs\":{" +
             regs + "}}\n\n"},
        {"{\"cmd\":\"s3_smear_watch\",\"id\":4,\"lo\":\"100\"}",
         "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000100\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\","
         "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":"
         "\"0x00000000\","
         "\"call_target\":\"0x00000000\",\"frame\":0}\n\n"},
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":4,\"hi\":\"0x2000\"}",
         "{\"id\":4,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00002000\"}\n\n"},
    });
    // nth 0 never freezes: the count starts at 1.
    for (int i = 0; i < 3; ++i) insn_freeze_note_dispatch(0x00100000u);
    // The count was 1, 2 and 3 in the loop and never equal to 0, so the log keeps running.
    EXPECT_EQ(g_insn_log_frozen, 0u);
    // Arming again starts the count afresh. The three dispatches above don't count, or the status
    // below would show more than 2.
    debug_run("{\"cmd\":\"insn_freeze\",\"addr\":\"0x80100000\",\"nth\":2}");
    insn_freeze_note_dispatch(0x00100000u);
    // The first hit only counts; the log stops at the second, as nth is 2.
    EXPECT_EQ(g_insn_log_frozen, 0u);
    insn_freeze_note_dispatch(0x00100000u);
    EXPECT_EQ(debug_run("{\"cmd\":\"insn_freeze_status\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"freeze_addr\":\"0x00100000\",\"nth\":2,\"count\":2,\"frozen\":1,\"insn_log_"
              "seq\":0}\n\n");
    // Takes the freeze out again. Left set, it would keep the instruction log stopped for later
    // tests.
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = g_insn_log_frozen = 0;
    // The rows above set these two, so they are put back to 0 as well.
    g_s3_smear_lo = g_insn_gate_hi = 0;
}

// Edits the table of traced ranges from its 22 start entries up to its limit of 64 and down to
// none, then fills the 8 watch slots.
TEST_F(DebugWatchCmds, WriteTraceRangeEditsAndWatchSlots) {
    // The first and last entries are compared together with the count, which pins where the start
    // table begins and ends.
    const std::string ranges = debug_run("{\"cmd\":\"wtrace_ranges\",\"id\":5}");
    EXPECT_EQ(ranges.rfind("{\"id\":5,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":"
                           "\"0x00079EC0\"},",
                           0),
              0u);
    EXPECT_NE(ranges.find("{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}"), std::string::npos);
    // The added range takes slot 22 and is stored in physical form. With 23 ranges in use, slot 23
    // is the first invalid one, and -1 or no slot at all gives the same error. The refused rows
    // change nothing, so only the add and the final delete count.
    expect_watch_rows({
        {"{\"cmd\":\"wtrace_stats\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":22}\n"},
        {"{\"cmd\":\"wtrace_add\",\"id\":5,\"lo\":\"0x80012000\",\"hi\":\"0x80013000\"}",
         "{\"id\":5,\"ok\":true,\"slot\":22,\"lo\":\"0x00012000\",\"hi\":\"0x00013000\"}\n"},
        {"{\"cmd\":\"wtrace_add\",\"id\":5,\"hi\":\"1\"}", "{\"id\":5,\"ok\":false,\"error\":\"missing lo\"}\n"},
        {"{\"cmd\":\"wtrace_arm\",\"id\":5,\"lo\":\"1\"}", "{\"id\":5,\"ok\":false,\"error\":\"missing hi\"}\n"},
        {"{\"cmd\":\"wtrace_del\",\"id\":5,\"slot\":-1}", "{\"id\":5,\"ok\":false,\"error\":\"invalid slot\"}\n"},
        {"{\"cmd\":\"wtrace_disarm\",\"id\":5,\"slot\":23}", "{\"id\":5,\"ok\":false,\"error\":\"invalid slot\"}\n"},
        {"{\"cmd\":\"wtrace_del\",\"id\":5}", "{\"id\":5,\"ok\":false,\"error\":\"invalid slot\"}\n"},
        {"{\"cmd\":\"wtrace_del\",\"id\":5,\"slot\":0}", "{\"id\":5,\"ok\":true}\n"},
    });
    // 22 start ranges plus the one added, less the one deleted.
    EXPECT_EQ(debug_traces().wtrace_range_count, 22);
    EXPECT_EQ(debug_traces().wtrace_ranges[0].lo, 0x00079DF0u);  // every range moved down one slot
    // The added range moved too, from slot 22 to 21, so slot numbers a client got earlier are out
    // of date after a delete.
    EXPECT_EQ(debug_traces().wtrace_ranges[21].lo, 0x00012000u);
    // 22 + 42 = 64 fills the table. Equal ranges are not merged: each add takes a slot of its own.
    for (int i = 0; i < 42; ++i) debug_run("{\"cmd\":\"wtrace_add\",\"lo\":\"10\",\"hi\":\"20\"}");
    EXPECT_EQ(debug_traces().wtrace_range_count, 64);
    EXPECT_EQ(debug_run("{\"cmd\":\"wtrace_add\",\"id\":5,\"lo\":\"1\",\"hi\":\"2\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"range table full (max 64)\"}\n");
    // The closing bracket after slot 63 shows that the refused add left no entry. The text 10 was
    // read as 0x10.
    EXPECT_NE(
        debug_run("{\"cmd\":\"wtrace_ranges\"}").find("{\"slot\":63,\"lo\":\"0x00000010\",\"hi\":\"0x00000020\"}]}"),
        std::string::npos);
    // Unlike an add, this command replaces the whole table. Both bounds become 0x00001000 in
    // physical form, and a range with nothing between its bounds is not kept, so the count drops
    // from 64 to 0.
    EXPECT_EQ(debug_run("{\"cmd\":\"wtrace_range\",\"id\":5,\"lo\":\"0x80001000\",\"hi\":\"0x1000\"}"),
              "{\"id\":5,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n");
    EXPECT_EQ(debug_traces().wtrace_range_count, 0);

    // Watch slots: the same address twice takes two slots; unwatch frees the lower first; a ninth is refused.
    memory_get_ram_ptr()[0x1234] = 0x5A;
    // The reply echoes the address as it was sent, with its 0x8 prefix, unlike the trace ranges
    // above.
    EXPECT_EQ(debug_run("{\"cmd\":\"watch\",\"id\":6,\"addr\":\"0x80001234\"}"),
              "{\"id\":6,\"ok\":true,\"slot\":0,\"addr\":\"0x80001234\"}\n");
    // A new watch takes the byte now in RAM as its starting value.
    EXPECT_EQ(debug_traces().watchpoints[0].byte, 0x5A);
    EXPECT_EQ(debug_run("{\"cmd\":\"watch\",\"id\":6,\"addr\":\"0x80001234\"}"),
              "{\"id\":6,\"ok\":true,\"slot\":1,\"addr\":\"0x80001234\"}\n");
    // One request frees one slot, so the second watch on the same address stays active.
    EXPECT_EQ(debug_run("{\"cmd\":\"unwatch\",\"id\":6,\"addr\":\"0x80001234\"}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(debug_traces().watchpoints[0].active, 0u);
    EXPECT_EQ(debug_traces().watchpoints[1].active, 1u);
    // Slot 1 is still taken, so these seven fill slot 0 and slots 2 to 7.
    for (int i = 0; i < 7; ++i) debug_run("{\"cmd\":\"watch\",\"addr\":\"0x1F801810\"}");  // a device register: no read
    // The table is full by now, yet the row without an address gets the missing address error, so
    // the address is checked before a slot is looked for.
    expect_watch_rows({
        {"{\"cmd\":\"watch\",\"id\":6,\"addr\":\"1\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n"},
        {"{\"cmd\":\"unwatch\",\"id\":6,\"addr\":\"0x9\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"watchpoint not found\"}\n"},
        {"{\"cmd\":\"watch\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"missing addr\"}\n"},
    });
}

// Checks the replies of write-trace and call rings without records, then how far a reset clears,
// and finally the error once the rings are gone.
TEST_F(DebugWatchCmds, WriteTraceRingsAnswerEmptyAndResetsTouchNothingUnwritten) {
    // A count of 600 is harmless on an empty ring. With only pc_lo given, pc_hi becomes
    // 0xFFFFFFFF, so the filter is open upwards. The two resets come last and must succeed
    // although nothing was written.
    expect_watch_rows({
        {"{\"cmd\":\"wtrace_boot_stats\",\"id\":7}", "{\"id\":7,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":"
                                                     "262144,\"newest_seq\":0,\"ranges\":1,\"full\":false,"
                                                     "\"env_ranges\":0,\"env_error\":\"\"}\n"},
        {"{\"cmd\":\"call_focus_dump\",\"id\":7,\"count\":600}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
         "\"emitted\":0}\n"},
        {"{\"cmd\":\"wtrace_dump\",\"id\":7,\"pc_lo\":\"0x100\"}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000100\",\"pc_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],"
         "\"emitted\":0}\n"},
        {"{\"cmd\":\"wtrace_boot_summary\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n"},
        {"{\"cmd\":\"wtrace_all_stats\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n"},
        {"{\"cmd\":\"wtrace_trans_dump\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"call_focus_reset\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
        {"{\"cmd\":\"wtrace_all_reset\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
    });
    // A reset clears the bytes records reached and no others.
    debug_traces().call_focus.memory[0] = 1;
    // Lies past the extent set below, so it acts as a marker: a reset that cleared the whole
    // buffer would wipe it.
    debug_traces().call_focus.memory[300] = 2;
    // Set by hand, as if records had filled the first 208 bytes.
    debug_traces().call_focus.written = 208;
    // Should clear bytes 0 to 207 only and put the extent back to 0, which spares touching the
    // rest of a large buffer.
    debug_run("{\"cmd\":\"call_focus_reset\"}");
    EXPECT_EQ(debug_traces().call_focus.memory[0], 0);
    EXPECT_EQ(debug_traces().call_focus.memory[300], 2);
    EXPECT_EQ(debug_traces().call_focus.written, 0u);
    // Drops the rings, so the dump must answer with an error instead of an empty list.
    debug_state_reset_for_test();
    EXPECT_EQ(debug_run("{\"cmd\":\"wtrace_all_dump\",\"id\":7}"),
              "{\"id\":7,\"ok\":false,\"error\":\"wtrace_all not initialized\"}\n");
}

// Goes through the display ring, the cycle watch, the address probes, the capture freeze and the
// read-trace ranges, mostly for defaults and limits.
TEST_F(DebugWatchCmds, RingsWatchesAndProbes) {
    // The ring's counter is read before the request, as the number of records at this point isn't
    // fixed.
    const uint64_t total = g_disp_tail_seq;
    const std::string disp = debug_run("{\"cmd\":\"disp_ring\",\"id\":8,\"count\":2}");
    // With fewer than two records total - 2 would wrap around, so the check applies only from two
    // on. The older of the two records has that sequence.
    if (total >= 2) {
        EXPECT_NE(disp.find(strf("{\"seq\":%llu,", (unsigned long long)(total - 2))), std::string::npos) << disp;
    }
    // The cycle watch needs an address and cuts 5000 hits to 1024; the dump after it shows the
    // watch armed, and the clear removes it. The probe treats qz_intro 0 as not given and cuts 100
    // samples to 64. A freeze frame of 0 or below means no freeze and is reported as 0. Two
    // read-trace ranges are there from the start.
    expect_watch_rows({
        {"{\"cmd\":\"cyc_watch\",\"id\":8}", "{\"id\":8,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
        {"{\"cmd\":\"cyc_watch\",\"id\":8,\"pc\":\"0x80012000\",\"n\":5000}",
         "{\"id\":8,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n"},
        {"{\"cmd\":\"cyc_watch_dump\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":1,\"max_hits\":1024,\"hits\":0,\"entries\":[\n]}\n"},
        {"{\"cmd\":\"cyc_watch_clear\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":8,\"qz_intro\":0}",
         "{\"id\":8,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qz_intro=1..5\"}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":8,\"qz_intro\":7,\"n\":100}",
         "{\"id\":8,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":64,\"qz_intro\":7}\n"},
        {"{\"cmd\":\"pc_probe_clear\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
        {"{\"cmd\":\"mmio_dump\",\"id\":8,\"count\":0,\"addr\":\"0x1F801070\"}",
         "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":8,\"frame\":0}",
         "{\"id\":8,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":8,\"frame\":-3}",
         "{\"id\":8,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}\n"},
        {"{\"cmd\":\"rtrace_ranges\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
         "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n"},
        {"{\"cmd\":\"mdec_trace\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
    });
    // The frame count is now past the freeze frame of 3 asked for below, so the reply must say
    // frozen at once.
    s_frame_count = 5;
    EXPECT_EQ(debug_run("{\"cmd\":\"capture_freeze\",\"id\":8,\"frame\":3}"),
              "{\"id\":8,\"ok\":true,\"freeze_frame\":3,\"cur_frame\":5,\"frozen\":1}\n");
    // Starts at 2 because two ranges already exist; six more fill the table of eight, and the next
    // one is refused.
    for (int i = 2; i < 8; ++i) debug_run("{\"cmd\":\"rtrace_arm\",\"lo\":\"1\",\"hi\":\"2\"}");
    EXPECT_EQ(debug_run("{\"cmd\":\"rtrace_arm\",\"id\":8,\"lo\":\"1\",\"hi\":\"2\"}"),
              "{\"id\":8,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    // The path shows as the quoted text (null), so a client receives a string and not a JSON null.
    EXPECT_NE(debug_run("{\"cmd\":\"fmv_state\"}").find("\"config_path\":\"(null)\""), std::string::npos);
}

// Checks how the block table is filtered by address and skipped through, then the function trace
// in both of its reading orders.
TEST_F(DebugWatchCmds, DirtyRamStatsAndFunctionTrace) {
    // The test overwrites the first three entries of a table shared by the process, so it keeps
    // them to put back.
    DirtyBlockEntry saved[3];
    std::memcpy(saved, g_dirty_ram_pc_table, sizeof saved);
    // The fields are the block's address, hits, instructions, entries, the occ_crc and occ_ok
    // values, and ext_ra. The three addresses are spaced so that a range can take in one of them
    // or all three.
    g_dirty_ram_pc_table[0] = {0x80018000u, 4, 40, 2, 0xABCu, 1, 0x80010000u};
    g_dirty_ram_pc_table[1] = {0x80019000u, 1, 10, 1, 0, 0, 0};
    g_dirty_ram_pc_table[2] = {0x80028000u, 2, 20, 1, 0, 0, 0};
    const std::string skipped =
        debug_run("{\"cmd\":\"dirty_ram_stats\",\"id\":9,\"lo\":\"0x80018000\",\"hi\":\"0x80029000\",\"skip\":5}");
    // Three entries match and the skip of 5 passes all of them. The skipped field counts entries
    // really passed, so it says 3 and not 5.
    EXPECT_NE(skipped.find("\"per_pc\":[],\"per_pc_matching\":3,\"per_pc_skipped\":3,\"per_pc_emitted\":0,"),
              std::string::npos)
        << skipped.substr(0, 400);
    // The upper bound is exclusive: the entry at exactly 0x80019000 is left out and one match
    // remains.
    const std::string one = debug_run("{\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x80018000\",\"hi\":\"0x80019000\"}");
    EXPECT_NE(one.find("\"per_pc\":[{\"pc\":\"0x80018000\",\"hits\":4,\"insns\":40,\"entries\":2,\"occ_crc\":"
                       "\"0x00000ABC\",\"occ_ok\":1,\"ext_ra\":\"0x80010000\"}],\"per_pc_matching\":1,"),
              std::string::npos);
    // The rows below don't need the made-up entries, so the table goes back now.
    std::memcpy(g_dirty_ram_pc_table, saved, sizeof saved);
    // Address filters left out default to the full range, and changed_only 3 is reported as 1.
    // Arming a target adds it to the list, and arming 0 empties the list.
    expect_watch_rows({
        {"{\"cmd\":\"dirty_block_log\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_insn_log\",\"id\":9,\"changed_only\":3}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
         "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"fntrace_arm\",\"id\":9}", "{\"id\":9,\"ok\":false,\"error\":\"missing target\"}\n"},
        {"{\"cmd\":\"fntrace_arm\",\"id\":9,\"target\":\"0x80012000\"}",
         "{\"id\":9,\"ok\":true,\"target\":\"0x80012000\",\"armed\":1}\n"},
        {"{\"cmd\":\"fntrace_armed\",\"id\":9}", "{\"id\":9,\"ok\":true,\"count\":1,\"targets\":[\"0x80012000\"]}\n"},
        {"{\"cmd\":\"fntrace_arm\",\"id\":9,\"target\":\"0\"}", "{\"id\":9,\"ok\":true}\n"},
        {"{\"cmd\":\"fntrace_armed\",\"id\":9}", "{\"id\":9,\"ok\":true,\"count\":0,\"targets\":[]}\n"},
    });
    const std::string reason = debug_run("{\"cmd\":\"dirty_ram_unsupported\"}");
    // A reason may already be set when this test runs. Only when there is none must the reply
    // carry an empty string.
    if (!g_dirty_ram_last_unsupported_reason) {
        EXPECT_NE(reason.find("\"reason\":\"\"}"), std::string::npos);
    }

    // 30 records: a seq range walks oldest first; without one the newest come first.
    fntrace_clear();
    // With 0xFFFFFFFF armed the trace takes any target, which is why 30 different addresses can be
    // recorded below.
    debug_run("{\"cmd\":\"fntrace_arm\",\"target\":\"0xFFFFFFFF\"}");
    for (uint32_t i = 0; i < 30; ++i) fntrace_record(&ctx, 0x80030000u + 4 * i);
    // Ends the arming but keeps the records, which the dumps below still read.
    debug_run("{\"cmd\":\"fntrace_arm_clear\"}");
    // The count limits the range from its old end: sequences 10, 11 and 12 are sent, though the
    // range runs to 20.
    const std::string range =
        debug_run("{\"cmd\":\"fntrace_dump\",\"id\":9,\"seq_lo\":\"10\",\"seq_hi\":\"20\",\"count\":3}");
    EXPECT_NE(range.find("\"seq_lo\":10,\"seq_hi\":20,"), std::string::npos) << range.substr(0, 300);
    // Record 10 has the target 0x80030000 + 4 * 10 = 0x80030028.
    EXPECT_NE(range.find("[{\"seq\":10,\"target\":\"0x80030028\""), std::string::npos);
    EXPECT_NE(range.find("{\"seq\":12,\"target\":\"0x80030030\""), std::string::npos);
    EXPECT_EQ(range.substr(range.size() - 16), "],\"emitted\":3}\n\n");
    // Without a range the walk starts at the newest record, 29, whose target ends in 4 * 29 =
    // 0x74.
    const std::string newest = debug_run("{\"cmd\":\"fntrace_dump\",\"count\":1}");
    EXPECT_NE(newest.find("[{\"seq\":29,\"target\":\"0x80030074\""), std::string::npos);
    // No recorded target lies between 1 and 2, so the filter leaves an empty list.
    const std::string none = debug_run("{\"cmd\":\"fntrace_dump\",\"target_lo\":\"0x1\",\"target_hi\":\"0x2\"}");
    EXPECT_EQ(none.substr(none.size() - 27), "\"entries\":[],\"emitted\":0}\n\n");
    // Removes the 30 records so that later tests find the trace empty.
    fntrace_clear();
}

// Checks that a dump to a good path is written whole, and that a dump to a path which can't be
// opened creates neither a file nor a directory.
TEST_F(DebugWatchCmds, DumpFilesGoWholeToTheirPathOrNowhere) {
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("p90_dump_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path old = std::filesystem::current_path();
    // The first dump names no path and writes to a fixed name in the current directory, so the
    // test moves into its own.
    std::filesystem::current_path(dir);
    EXPECT_EQ(debug_run("{\"cmd\":\"dirty_insn_dump_file\",\"id\":10}"),
              "{\"id\":10,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}\n\n");
    std::string body;
    // Reads at most 1 MiB back. The check is fatal because the body means nothing if the read
    // failed.
    ASSERT_TRUE(platform_read_regular_file(dir / "dirty_insn_log.json", 1 << 20, body));
    // An empty log is still a complete JSON document, an empty list and a line feed.
    EXPECT_EQ(body, "[]\n");
    // The parent directory doesn't exist, and the command must report that instead of creating it,
    // which the check after this one confirms.
    EXPECT_EQ(debug_run("{\"cmd\":\"dirty_block_dump_file\",\"id\":10,\"path\":\"missing/x.json\"}"),
              "{\"id\":10,\"ok\":false,\"error\":\"open failed\"}\n\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // The event ring and the CSV dump below fail for the same reason, but each command has its own
    // error text.
    EXPECT_EQ(debug_run("{\"cmd\":\"event_ring_dump\",\"id\":10,\"path\":\"missing/e.json\"}"),
              "{\"id\":10,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
    const std::string csv = debug_run("{\"cmd\":\"gcp_ring\",\"id\":10,\"path\":\"missing/g.csv\"}");
    EXPECT_EQ(csv, "{\"id\":10,\"ok\":false,\"error\":\"cannot open path\"}\n");
    std::error_code ec;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // the dump that succeeded, no temporaries left behind
    // Goes back before the removal, so the process isn't left standing in a deleted directory.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir, ec);
}

// Checks the limits of the profile window, the replies of profiles without samples, and how the
// set and key options are read.
TEST_F(DebugWatchCmds, ProfilesClampAndShare) {
    // A window of 0 is raised to 1 second.
    const std::string p0 = debug_run("{\"cmd\":\"phase_profile\",\"id\":11,\"window\":0}");
    EXPECT_EQ(p0.rfind("{\"id\":11,\"ok\":true,\"window_s\":1,", 0), 0u) << p0;
    // A window of 100 is cut to 62. The field is expected at offset 18, which is the length of the
    // opening with a one-digit id and ok true, so it must follow directly after ok.
    EXPECT_EQ(debug_run("{\"cmd\":\"phase_profile\",\"window\":100}").find("\"window_s\":62,"), 18u);
    // A cur_frame of 4294967295 is 2^32 - 1, the value shown before the first frame is noted. The
    // host profile reports itself as unsupported, with zeros and an empty list, and still answers
    // ok.
    expect_watch_rows({
        {"{\"cmd\":\"starv_ring\",\"id\":11}", "{\"id\":11,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"ce_profile\",\"id\":11}",
         "{\"id\":11,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{"
         "\"frame\":0,"
         "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n"},
        {"{\"cmd\":\"host_profile\",\"id\":11}", "{\"id\":11,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":"
                                                 "\"0x0\",\"samples\":0,\"unbinned\":0,\"top\":[]}\n"},
    });
    // Anything beginning with a lower-case s selects the static set, so sx works as well as s.
    for (const char* set : {"s", "sx"})
        EXPECT_NE(debug_run(std::string("{\"cmd\":\"phase_hot\",\"set\":\"") + set + "\"}").find("\"set\":\"static\""),
                  std::string::npos);
    // The letter's case counts: with a capital S the reply falls back to the native set.
    EXPECT_NE(debug_run("{\"cmd\":\"phase_hot\",\"set\":\"Static\"}").find("\"set\":\"native\""), std::string::npos);
    // Without a key or a path only the header fields are sent, and the rows key is absent
    // altogether.
    const std::string header = debug_run("{\"cmd\":\"gcp_ring\",\"id\":11}");
    EXPECT_EQ(header.rfind("{\"id\":11,\"ok\":true,\"period\":", 0), 0u);
    EXPECT_EQ(header.find("\"rows\""), std::string::npos);
    // Naming a key adds the rows, and a negative frame_hi doesn't make the command refuse.
    const std::string keyed = debug_run("{\"cmd\":\"gcp_ring\",\"id\":11,\"key\":\"ra\",\"frame_hi\":-5}");
    EXPECT_NE(keyed.find(",\"key\":\"ra\",\"rows\":"), std::string::npos) << keyed;
}

}  // namespace
