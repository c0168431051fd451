// Every command of the table answered byte for byte, each with its edge cases as table rows.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/bus_peek.h"
#include "cpu/exceptions.h"
#include "diag/diag_state.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "config/game_options.h"
#include "disc/cdrom.h"
#include "disc/resident_pack.h"
#include "gpu/gpu.h"
#include "mods/launch_timing.h"
#include "mods/mod_api_memory.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"
#include "tests/debug/cmds_support.h"
#include "timing/timing.h"
#include "xlate/text_xlate.h"

namespace {

// One request line and the exact reply text expected for it, trailing newlines included. The rows
// of a table are sent in order against the same fixture state, so a row may rely on what an
// earlier one changed: a write_ram row is followed by a read_ram row that sees the new byte.
struct Exchange {
    const char* line;
    std::string reply;
};

// Compares with EXPECT rather than ASSERT, so one wrong reply does not hide the rows after it. The
// request line is streamed into the failure text, because the table itself gives no row number.
void expect_exchanges(const std::vector<Exchange>& rows) {
    for (const Exchange& row : rows) EXPECT_EQ(debug_run(row.line), row.reply) << row.line;
}

// The bare success reply of commands that have nothing to report. Its single trailing newline is
// part of the comparison; some commands end with two, and their replies are written out in full
// instead.
std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }
// The message goes into the JSON text as it stands, without escaping, so it must not contain a
// quote or a backslash.
std::string err(int id, const std::string& message) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + message + "\"}\n";
}

using DebugCommands = DebugCmds;

// ---- run-time switches and status ----

TEST_F(DebugCommands, SwitchesActOnZeroOrOneOnlyAndReportTheStateAfter) {
    // One buffer is reused for the statistics of three subsystems, so it has to be filled again
    // before each comparison that uses it.
    char stats[1024];
    // Starts from off, so a rejected value that was wrongly taken as "on" would show up in the
    // reply.
    ds_set_enabled(0);
    for (const char* v : {"2", "-1", "\"x\""}) {
        // Taken before the command runs: the reply must equal the state from before, which holds
        // only if 2, -1 and a string leave the switch where it was.
        ds_stats_json(stats, sizeof stats);
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"data_shards\",\"id\":4,\"enable\":") + v + "}"),
                  std::string("{\"id\":4,\"ok\":true,") + stats + "}\n");
    }
    const std::string on = debug_run("{\"cmd\":\"data_shards\",\"id\":4,\"enable\":1}");
    // Here the statistics are read after the command, since the reply has to describe the state
    // the command left behind.
    ds_stats_json(stats, sizeof stats);
    EXPECT_EQ(on, std::string("{\"id\":4,\"ok\":true,") + stats + "}\n");
    // The equality above would also hold if the command did nothing, as both sides come from the
    // same state. This check proves that the value 1 really moved the switch.
    EXPECT_NE(on.find("\"enabled\":1"), std::string::npos);
    // Switches back off, because the setting is global and would otherwise carry over into later
    // tests.
    ds_set_enabled(0);

    // The warm CD route's reply carries an extra line break.
    cdrom_warm_route_stats_json(stats, 512);
    // 7 is neither 0 nor 1, so the route's state stays put and the statistics taken before the
    // command still match the reply.
    EXPECT_EQ(debug_run("{\"cmd\":\"warm_cd_route\",\"id\":2,\"enable\":7}"),
              std::string("{\"id\":2,\"ok\":true,") + stats + "}\n\n");

    // Only the extra-horizon switch moves when only "extra" is given.
    psx_vsync_query_hle_set_enabled(0);
    // All three switches are put to 0 first, so that the one which moves can be told from the two
    // which must not.
    psx_vsync_query_hle_set_horizon_enabled(0);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    const std::string vq = debug_run("{\"cmd\":\"vsync_query_hle\",\"id\":1,\"extra\":1}");
    // Read after the command, because the expected text must already contain the changed
    // extra-horizon switch.
    psx_vsync_query_hle_stats_json(stats, 512);
    EXPECT_EQ(vq, std::string("{\"id\":1,\"ok\":true,") + stats + "}\n");
    // Checks the three switches by value as well: comparing against the module's own statistics
    // alone would not notice if the wrong switch had moved.
    EXPECT_NE(vq.find("\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":1"), std::string::npos) << vq;
    psx_vsync_query_hle_set_extra_horizon_enabled(0);

    // The idle-skip switch is a plain global. It is saved here and put back at the end of the
    // test; the EXPECT checks in between do not return early, so the restore is reached even when
    // a reply is wrong.
    const int saved = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    // The counters get distinct values, so two fields swapped in the reply cannot go unnoticed.
    g_idle_skip_count = 3;
    g_idle_skip_cycles = 4000;
    g_idle_skip_last_pc = 0x80012340u;
    g_idle_skip_last_quantum = 64;
    // The value 2 leaves the switch at 0, while 1 sets it. Skips, cycles and the last address are
    // the same in both replies, which shows that switching on does not reset the counters.
    expect_exchanges({
        {"{\"cmd\":\"idle_skip\",\"id\":5,\"enable\":2}",
         "{\"id\":5,\"ok\":true,\"enabled\":0,\"skips\":3,\"cycles_skipped\":4000,\"last_pc\":\"0x80012340\","
         "\"last_quantum\":64}\n"},
        {"{\"cmd\":\"idle_skip\",\"id\":5,\"enable\":1}",
         "{\"id\":5,\"ok\":true,\"enabled\":1,\"skips\":3,\"cycles_skipped\":4000,\"last_pc\":\"0x80012340\","
         "\"last_quantum\":64}\n"},
    });
    g_idle_skip_enabled = saved;
}

TEST_F(DebugCommands, PingKernelBlessGameOptionsAndNetplay) {
    s_frame_count = 77;
    // The miss counters are read live instead of being assumed zero, since they may already hold
    // counts when this test starts.
    const uint64_t misses = crash_trace_unknown_seq_get();
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "{\"id\":9,\"ok\":true,\"frame\":77,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
                  "\"segment_miss_total\":%llu}\n",
                  (unsigned long long)misses, crash_trace_unknown_unique_count(),
                  (unsigned long long)psx_segment_miss_total());
    // A bare line names the command by its first 63 characters, so this one names none.
    EXPECT_EQ(debug_run("ping {\"id\":9}"), err(9, "unknown command"));
    // A bare line carries no id and is answered with id 0. In the expected text the id digit
    // stands at index 6, after the six characters {"id": and so replacing one character there
    // turns 9 into 0.
    EXPECT_EQ(debug_run("ping"), std::string(expected).replace(6, 1, "0"));
    // The command name is also accepted without quotes inside an object, and the id is still
    // found.
    EXPECT_EQ(debug_run("{\"cmd\":ping,\"id\":9}"), expected);

    // The reply's field names differ from the struct's: entries comes from body_count, clean from
    // blessed, mismatch from mismatched. The order of the arguments below must follow the format
    // string.
    KernelBlessStats k{};
    psx_kernel_bless_stats(&k);
    std::snprintf(expected, sizeof expected,
                  "{\"id\":1,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                  "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}\n",
                  (unsigned long long)k.body_count, (unsigned long long)k.blessed, (unsigned long long)k.mismatched,
                  (unsigned long long)k.native_hits, (unsigned long long)k.verifies,
                  (unsigned long long)k.invalidations, (unsigned long long)k.patch_range_count,
                  (unsigned long long)k.patch_skips);
    EXPECT_EQ(debug_run("{\"cmd\":\"kernel_bless\",\"id\":1}"), expected);

    // The expected text is produced by the same function the reply is compared with, so the test
    // fixes the envelope around it and not the options themselves.
    std::vector<char> go(3072);
    game_options_debug_json(go.data(), int(go.size()));
    EXPECT_EQ(debug_run("{\"cmd\":\"game_options\",\"id\":2}"),
              std::string("{\"id\":2,\"ok\":true,\"go\":") + go.data() + "}\n");

    // With no session running the command still succeeds: the architecture and stall fields read
    // "off" and the numbers are 0.
    EXPECT_EQ(debug_run("{\"cmd\":\"netplay_status\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
              "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
              "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
}

TEST_F(DebugCommands, XlateModCountersLaunchTimingsAndResidentReports) {
    // The same request is sent with and without a sub-command, and both replies must be identical;
    // the default is then checked against the translator's own text.
    const std::string stats = debug_run("{\"cmd\":\"xlate\",\"id\":6}");
    EXPECT_EQ(stats, debug_run("{\"cmd\":\"xlate\",\"id\":6,\"sub\":\"stats\"}")) << "no sub means stats";
    std::vector<char> xlate(1u << 20);
    const int32_t n = text_xlate_debug_json("stats", xlate.data(), int32_t(xlate.size()));
    // Terminates the text at the returned length, kept within the buffer: a negative result ends
    // it at index 0 and gives empty text, and a length past the end is cut to the last index,
    // 1048575 for this 1048576-byte buffer.
    xlate[size_t(n < 0 ? 0 : (n > int32_t(xlate.size()) - 1 ? int32_t(xlate.size()) - 1 : n))] = '\0';
    EXPECT_EQ(stats, std::string("{\"id\":6,\"ok\":true,\"xlate\":") + xlate.data() + "}\n");

    s_frame_count = 12;
    // The name holds quotes, a backslash and a control character. The counter is expected back as
    // "hits quoted", so those characters are dropped from the name and not escaped.
    psx_mod_counter_add("hits \"quoted\"\\\x01", 3);
    const std::string counters = debug_run("{\"cmd\":\"mod_counters\",\"id\":7}");
    // The match stops before the value of last_frame, so the test does not tie itself to which
    // frame the counter was stamped with.
    EXPECT_NE(counters.find("{\"name\":\"hits quoted\",\"count\":3,\"last_frame\":"), std::string::npos) << counters;
    // A reverse search limited to position 0 is a test for "starts with". It fixes the envelope
    // and the frame without naming the first counter, because others may be registered before this
    // one.
    EXPECT_EQ(counters.rfind("{\"id\":7,\"ok\":true,\"frame\":12,\"counters\":[{", 0), 0u) << counters;
    // The closing text is 16 characters long, newline included, which is where the 16 comes from.
    // It must be changed together with the text.
    EXPECT_EQ(counters.substr(counters.size() - 16), "],\"overflow\":0}\n") << counters;

    {
        KelvardinV4::HostLaunchTimingScope scope(KelvardinV4::HostLaunchStage::DiscHash, "pk\"g", "fe\\at\n");
        scope.set_ok(true);
    }
    KelvardinV4::HostLaunchTimingRecord newest{};
    uint64_t total = 0, overwritten = 0;
    // Room for 256 records, the same number the reply gives as its capacity, so the snapshot can
    // hold the full history.
    std::vector<KelvardinV4::HostLaunchTimingRecord> all(256);
    const unsigned held = host_launch_timing_snapshot(all.data(), 256, &total, &overwritten);
    // Must be an ASSERT: held is unsigned, and with 0 records held - 1 would wrap to a huge index
    // on the next line.
    ASSERT_GE(held, 1u);
    // The snapshot is ordered from oldest to newest, so the last record held is the one made just
    // above.
    newest = all[held - 1];
    char timing[700];
    // Times, ids and totals are copied from the record because they differ from run to run; the
    // stage, the result and the escaped labels are literal, as these are what the command formats.
    std::snprintf(timing, sizeof timing,
                  "{\"id\":8,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
                  "\"total\":%llu,\"overwritten\":%llu,\"entries\":[{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,"
                  "\"stage\":\"disc_hash\",\"start_us\":%llu,\"duration_us\":%llu,\"ok\":1,\"package\":\"pk\\\"g\","
                  "\"feature\":\"fe\\\\at\\u000A\",\"labels_truncated\":0}]}\n",
                  (unsigned long long)total, (unsigned long long)overwritten, (unsigned long long)newest.seq,
                  (unsigned long long)newest.scope_id, (unsigned long long)newest.parent_id,
                  (unsigned long long)newest.start_us, (unsigned long long)newest.duration_us);
    // A count below 2 asks for the newest record only.
    EXPECT_EQ(debug_run("{\"cmd\":\"host_launch_timings\",\"id\":8,\"count\":0}"), timing);
    // Ties the stage number to its name: the reply shows the name, and renumbering the stages
    // would silently relabel records.
    EXPECT_STREQ(host_launch_timing_stage_name(3), "disc_hash");

    std::vector<char> packs(4096);
    // The status text must fit the buffer and be produced successfully before it can serve as the
    // expected value.
    ASSERT_EQ(psx_resident_status_json(packs.data(), uint32_t(packs.size())), 1);
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_status\",\"id\":1}"),
              std::string("{\"id\":1,\"ok\":true,\"packs\":") + packs.data() + "}\n");

    std::vector<char> events(65536);
    // This direct call has to yield the same events as the command sent without options, so its
    // arguments stand for the command's defaults.
    ASSERT_EQ(psx_resident_events_json(events.data(), uint32_t(events.size()), 0, uint64_t(-1), 4096), 1);
    // A count of 0 or below is an error here, whereas several other commands raise it to 1. In the
    // last row events.data() + 1 skips the opening brace of the events object, because the reply
    // puts its own id and ok fields in front and keeps the closing brace.
    expect_exchanges({
        {"{\"cmd\":\"resident_events\",\"id\":2,\"count\":0}", err(2, "count must be positive")},
        {"{\"cmd\":\"resident_events\",\"id\":2,\"count\":-4}", err(2, "count must be positive")},
        {"{\"cmd\":\"resident_events\",\"id\":2}", std::string("{\"id\":2,\"ok\":true,") + (events.data() + 1) + "\n"},
    });
}

// ---- frame record, registers and memory ----

TEST_F(DebugCommands, FrameRegistersAndTheCpuContext) {
    s_frame_count = 1234;
    EXPECT_EQ(debug_run("{\"cmd\":\"frame\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"frame\":1234}\n");
    // Asked before debug_cpu_ptr is set, so the command has no context to read and must answer
    // with an error rather than with zeros.
    EXPECT_EQ(debug_run("{\"cmd\":\"get_registers\",\"id\":2}"), err(2, "no cpu"));
    // Register i holds the byte i four times, for example 0x05050505 in register 5 and 0x1F1F1F1F
    // in register 31, so a register printed at the wrong place is visible at once.
    for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x01010101u * uint32_t(i);
    ctx.hi = 0xAAAA0001u;
    ctx.lo = 0xBBBB0002u;
    // Coprocessor 0 registers 12, 13 and 14 are the status, cause and exception address that the
    // reply names cop0_sr, cop0_cause and cop0_epc.
    ctx.cop0[12] = 0x40000401u;
    ctx.cop0[13] = 0x00000400u;
    ctx.cop0[14] = 0x80031234u;
    ctx.pc = 0x80040000u;
    g_irq.i_stat = 0x5;
    g_irq.i_mask = 0xD;
    // The command reads through this pointer when it runs, so the values set above need no further
    // step to reach the reply.
    debug_cpu_ptr = &ctx;
    std::string regs = "{\"id\":2,\"ok\":true,\"frame\":1234,\"gpr\":[";
    for (int i = 0; i < 32; ++i) {
        char w[16];
        // The comma goes before each element except the first, which keeps the list valid JSON
        // with no trailing comma.
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", 0x01010101u * uint32_t(i));
        regs += w;
    }
    regs += "],\"hi\":\"0xAAAA0001\",\"lo\":\"0xBBBB0002\",\"cop0_sr\":\"0x40000401\",\"cop0_cause\":\"0x00000400\","
            "\"cop0_epc\":\"0x80031234\",\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pc\":\"0x80040000\"}\n";
    EXPECT_EQ(debug_run("{\"cmd\":\"get_registers\",\"id\":2}"), regs);
}

TEST_F(DebugCommands, ReadWriteAndWordsOfGuestMemory) {
    // Sixteen rising bytes, A0 to AF, make the byte order of the words and the effect of unaligned
    // addresses readable in the replies below.
    for (uint32_t i = 0; i < 16; ++i) psx_host_write_byte(0x80010000u + i, 0xA0 + i);
    psx_host_write_byte(0x1F800010u, 0x5C);  // scratchpad
    // Expected reply for a request of 99999999 bytes from address 0: the length is cut to the size
    // of main RAM, and the reply reports the shortened length.
    std::string whole_ram =
        "{\"id\":1,\"ok\":true,\"addr\":\"0x00000000\",\"len\":" + std::to_string(g_psx_ram_size) + ",\"hex\":\"";
    // Two hex digits are needed per byte plus a few closing characters. Reserving them up front
    // avoids repeated growth of a string of several megabytes.
    whole_ram.reserve(whole_ram.size() + g_psx_ram_size * 2 + 4);
    for (uint32_t i = 0; i < g_psx_ram_size; ++i) {
        char b[3];
        // Read through the peek function before the table runs. The row using this text must
        // therefore stay ahead of the write_ram rows, or the byte changed at 80010004 would make
        // the two differ.
        std::snprintf(b, sizeof b, "%02x", psx_peek_byte_or_zero(i));
        whole_ram += b;
    }
    whole_ram += "\"}\n";
    // write_ram stores one byte: of 0x1234 only 0x34 reaches 80010004. Words are little-endian, so
    // bytes 34 A5 A6 A7 read as 0xA7A6A534, and the unaligned word at 80010002 is made of A2 A3 34
    // A5 and reads 0xA534A3A2. A length or count of 0 is raised to 1, and a missing address is
    // reported before a missing value.
    expect_exchanges({
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010000\",\"len\":4}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":4,\"hex\":\"a0a1a2a3\"}\n"},
        {"{\"cmd\":\"dump_ram\",\"id\":1,\"addr\":\"80010000\",\"len\":4}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":4,\"hex\":\"a0a1a2a3\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80010003\",\"len\":0}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010003\",\"len\":1,\"hex\":\"a3\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"1F800010\"}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x1F800010\",\"len\":1,\"hex\":\"5c\"}\n"},
        // An unquoted decimal address is hexadecimal text by the time it is read: 100 is 0x64.
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":100,\"len\":1}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x00000064\",\"len\":1,\"hex\":\"00\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0\",\"len\":99999999}", whole_ram},
        {"{\"cmd\":\"read_ram\",\"id\":1,\"len\":4}", err(1, "missing addr")},
        {"{\"cmd\":\"write_ram\",\"id\":3,\"val\":1}", err(3, "missing addr")},
        {"{\"cmd\":\"write_ram\",\"id\":3}", err(3, "missing addr")},
        {"{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80010004\"}", err(3, "missing val")},
        {"{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80010004\",\"val\":\"0x1234\"}", ok(3)},
        {"{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010004\"}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010004\",\"len\":1,\"hex\":\"34\"}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":4,\"addr\":\"80010000\",\"count\":2}",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0xA3A2A1A0\",\"0xA7A6A534\"]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":4,\"addr\":\"80010002\",\"count\":0}",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80010002\",\"words\":[\"0xA534A3A2\"]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":4}", err(4, "missing addr")},
    });
    // A count of 9999 is cut to 256. Counting the letter x works because each printed word and the
    // address have exactly one 0x, and no key of the reply contains that letter.
    const std::string many = debug_run("{\"cmd\":\"mem_words\",\"id\":4,\"addr\":\"80010000\",\"count\":9999}");
    EXPECT_EQ(std::count(many.begin(), many.end(), 'x'), 256 + 1) << "256 words and the address";
}

// Reads made by the tool leave every device as it was: a FIFO is not popped, a flag not acknowledged.
TEST_F(DebugCommands, MemoryReadsNeverTouchDevices) {
    gpu_init();
    timers_init();
    // The two interrupt registers get different non-zero values, so the first row below can prove
    // both their order and that reading them clears nothing.
    g_irq.i_stat = 0x41;
    g_irq.i_mask = 0x0C;
    // Counter 0 with its reached flags up: a read of its mode would acknowledge them.
    uint16_t values[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    // The counters have no setter for single flags, so the test takes the full snapshot, changes
    // one mode and puts the whole back.
    timers_get_snapshot(values, modes, targets, toggles, fractions);
    modes[0] |= 0x1800u;
    // The return value is asserted because a rejected snapshot would leave the flags down, and the
    // later check would then fail for the wrong reason.
    ASSERT_EQ(timers_set_snapshot(values, modes, targets, toggles, fractions), 1);
    // Both counters are taken before the first command, so that a single access going through the
    // normal device path would make them differ at the end.
    const uint64_t mmio_before = g_mmio_access_count;
    const uint32_t openbus_before = uint32_t(g_io_openbus_reads);
    uint32_t cd_status = 0, cd_flags = 0;
    // The expected status and flag bytes come from the peek function and not from literals, since
    // they depend on the state the drive is in at this point.
    cdrom_peek(0x1F801800u, &cd_status);
    cdrom_peek(0x1F801803u, &cd_flags);
    char cd_reply[256], gpu_reply[512];
    // Four bytes are requested from 1F801800: the status, two FIFO bytes shown as 00 and the
    // flags. The zeros alone could be real data, so the reply lists 1F801801 and 1F801802 under
    // "unread".
    std::snprintf(cd_reply, sizeof cd_reply,
                  "{\"id\":2,\"ok\":true,\"addr\":\"0x1F801800\",\"len\":4,\"hex\":\"%02x0000%02x\","
                  "\"unread\":[\"0x1F801801\",\"0x1F801802\"]}\n",
                  cd_status & 0xFFu, cd_flags & 0xFFu);
    // Six words starting at 1F801810. Only the second, GPUSTAT at 1F801814, is looked at; the
    // other five are given as 0 and named in "unread" by their word addresses.
    std::snprintf(gpu_reply, sizeof gpu_reply,
                  "{\"id\":3,\"ok\":true,\"addr\":\"0x1F801810\",\"words\":[\"0x00000000\",\"0x%08X\",\"0x00000000\","
                  "\"0x00000000\",\"0x00000000\",\"0x00000000\"],\"unread\":[\"0x1F801810\",\"0x1F801818\","
                  "\"0x1F80181C\",\"0x1F801820\",\"0x1F801824\"]}\n",
                  gpu_peek_gpustat());
    // Registers that can be looked at without side effects return their value, and the rest return
    // 0 plus an entry in "unread". The "unread" field is left out when there is nothing to list,
    // as the first row shows.
    expect_exchanges({
        {"{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"1F801070\",\"count\":2}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x1F801070\",\"words\":[\"0x00000041\",\"0x0000000C\"]}\n"},
        // CD-ROM status and flags are looked at; its response and data FIFOs would pop, so they are named.
        {"{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"1F801800\",\"len\":4}", cd_reply},
        // GPUREAD would advance a VRAM read and MDEC data would pop; GPUSTAT is looked at.
        {"{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"1F801810\",\"count\":6}", gpu_reply},
        // Serial data pops a byte; a counter's mode acknowledges its flags.
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"1F801040\",\"len\":1}",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x1F801040\",\"len\":1,\"hex\":\"00\",\"unread\":[\"0x1F801040\"]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":5,\"addr\":\"1F801104\",\"count\":1}",
         "{\"id\":5,\"ok\":true,\"addr\":\"0x1F801104\",\"words\":[\"0x00000000\"],\"unread\":[\"0x1F801104\"]}\n"},
    });
    // Values alone would not reveal a read that happened to have no visible effect, so the access
    // counter has to be unchanged as well.
    EXPECT_EQ(g_mmio_access_count, mmio_before) << "no read reached the device registers";
    EXPECT_EQ(uint32_t(g_io_openbus_reads), openbus_before);
    EXPECT_EQ(g_irq.i_stat, 0x41u);
    uint32_t modes_after[3];
    // The flags are checked through the snapshot, because a normal read of the mode register would
    // itself acknowledge them.
    timers_get_snapshot(values, modes_after, targets, toggles, fractions);
    EXPECT_EQ(modes_after[0] & 0x1800u, 0x1800u) << "the counter's flags were not acknowledged";
    // The serial port's status is its own, read without a tick.
    char status[128];
    // The status is taken from the same peek function just before the command, and the reply has
    // no "unread" list because this register can be looked at.
    std::snprintf(status, sizeof status, "{\"id\":6,\"ok\":true,\"addr\":\"0x1F801044\",\"words\":[\"0x%08X\"]}\n",
                  unsigned(sio_peek_stat()));
    EXPECT_EQ(debug_run("{\"cmd\":\"mem_words\",\"id\":6,\"addr\":\"1F801044\",\"count\":1}"), status);
}

namespace {

// The text of a field "key":"value" or "key":value in a reply.
std::string reply_field(const std::string& reply, const std::string& key) {
    // Searches for the key with its quotes and colon, so a key that is merely part of a longer one
    // does not match. The first occurrence wins; for a repeated key the caller must first cut the
    // reply down to the right section.
    const size_t at = reply.find("\"" + key + "\":");
    // Returns a visible marker instead of an empty string, so a failed text comparison shows which
    // key was absent. Converted to a number this marker gives 0.
    if (at == std::string::npos) return "<no " + key + ">";
    // Skips the key, its two quotes and the colon. For "x":5 the key has length 1, so the value
    // starts 4 characters after the match.
    size_t p = at + key.size() + 3;
    if (reply[p] == '"') ++p;
    // The value ends at the first quote, comma or brace. This suits numbers and simple strings,
    // but of an array it would return just the first element.
    const size_t end = reply.find_first_of("\",}", p);
    return reply.substr(p, end - p);
}

// Takes the word at a zero-based index out of a mem_words reply by stepping over that many commas.
// The index is not checked, so it must be below the number of words requested.
uint32_t word_of(const std::string& words_reply, int index) {
    const size_t list = words_reply.find("\"words\":[");
    // The marker "words":[ is 9 characters long, which leaves p on the opening quote of the first
    // word.
    size_t p = list + 9;
    for (int i = 0; i < index; ++i) p = words_reply.find(',', p) + 1;
    // One more character skips the quote. Base 16 accepts the 0x prefix, and the conversion stops
    // by itself at the closing quote.
    return uint32_t(std::strtoul(words_reply.c_str() + p + 1, nullptr, 16));
}

}  // namespace

// GPUSTAT, the DMA control registers, a counter and the SPU's control and status, read as guest memory, equal
// what the devices' own commands report.
TEST_F(DebugCommands, DeviceRegistersReadAsTheirOwnCommandsReportThem) {
    gpu_init();
    dma_init();
    timers_init();
    spu_init();
    gpu_write_gp1(0x08000027u);  // a display mode: bits land in GPUSTAT
    // The DMA registers get three distinct values, so the words read back cannot be confused with
    // each other or with a reset value of zero.
    dma_write(0x1F8010F0u, 0x07654321u);
    dma_write(0x1F8010F4u, 0x00830000u);
    dma_write(0x1F8010A0u, 0x00123454u);
    // These are counter 1's target at 1F801118 and its current value at 1F801110; its mode lies
    // between them at 1F801114.
    timers_write(0x1F801118u, 0x1234u);
    timers_write(0x1F801110u, 0x0042u);
    // The low six bits of the control value are all set, which the last check of this test looks
    // for in the status register.
    spu_write(0x1F801DAAu, 0xC03Fu);

    const std::string gpu = debug_run("{\"cmd\":\"gpu_state\",\"id\":1}");
    const std::string gpustat = debug_run("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"1F801814\",\"count\":1}");
    EXPECT_EQ(std::strtoul(reply_field(gpu, "gpustat").c_str(), nullptr, 16), word_of(gpustat, 0)) << gpu << gpustat;
    // A field that is missing from the gpu_state reply converts to 0 and would equal a zero word.
    // Requiring a non-zero word closes that gap in the comparison above.
    EXPECT_NE(word_of(gpustat, 0), 0u);

    const std::string dma = debug_run("{\"cmd\":\"dma_state\",\"id\":1}");
    const std::string dma_words = debug_run("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"1F8010F0\",\"count\":2}");
    EXPECT_EQ(std::strtoul(reply_field(dma, "dpcr").c_str(), nullptr, 16), word_of(dma_words, 0)) << dma;
    EXPECT_EQ(std::strtoul(reply_field(dma, "dicr").c_str(), nullptr, 16), word_of(dma_words, 1)) << dma;
    // Compares with the value written as well, since the command and the memory read could
    // otherwise agree on something wrong.
    EXPECT_EQ(word_of(dma_words, 0), 0x07654321u);
    const std::string madr = debug_run("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"1F8010A0\",\"len\":4}");
    // read_ram lists bytes in address order, so the little-endian word 0x00123454 appears as 54 34
    // 12 00.
    EXPECT_EQ(reply_field(madr, "hex"), "54341200") << madr;

    const std::string timers = debug_run("{\"cmd\":\"timers_state\",\"id\":1}");
    const std::string counter = debug_run("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"1F801110\",\"count\":3}");
    // Each channel repeats the same keys. Cutting the reply at channel 1 makes reply_field find
    // that channel's values and not those of channel 0.
    const size_t ch1 = timers.find("{\"ch\":1,");
    ASSERT_NE(ch1, std::string::npos) << timers;
    // timers_state prints counters in decimal while mem_words prints hexadecimal, hence base 10 on
    // this side only.
    EXPECT_EQ(std::strtoul(reply_field(timers.substr(ch1), "counter").c_str(), nullptr, 10), word_of(counter, 0));
    EXPECT_EQ(std::strtoul(reply_field(timers.substr(ch1), "target").c_str(), nullptr, 10), word_of(counter, 2));
    EXPECT_EQ(word_of(counter, 2), 0x1234u);
    // Of the three words, the mode in the middle is withheld, because a real read of it would
    // acknowledge the counter's flags.
    EXPECT_NE(counter.find("\"unread\":[\"0x1F801114\"]"), std::string::npos) << counter;

    const std::string spu = debug_run("{\"cmd\":\"spu_status\",\"id\":1}");
    const std::string spu_words = debug_run("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"1F801DA8\",\"count\":2}");
    // The word at 1F801DA8 covers two 16-bit registers. The control register at 1F801DAA is its
    // upper half, so the word is shifted down by 16 before comparing.
    EXPECT_EQ(std::strtoul(reply_field(spu, "ctrl").c_str(), nullptr, 16), word_of(spu_words, 0) >> 16) << spu;
    // In the same way the second word starts at 1F801DAC, and its upper half is the status
    // register at 1F801DAE.
    EXPECT_EQ(word_of(spu_words, 1) >> 16, spu_peek(0x1F801DAEu));
    EXPECT_EQ((word_of(spu_words, 1) >> 16) & 0x3Fu, 0x3Fu) << "SPUSTAT mirrors the control's low bits";
}

TEST_F(DebugCommands, VramPeek) {
    gpu_init();
    uint16_t* vram = gpu_get_vram();
    vram[5 * 1024 + 1020] = 0x7FFF;
    vram[5 * 1024 + 1023] = 0x001F;
    vram[6 * 1024 + 0] = 0xABCD;
    expect_exchanges({
        {"{\"cmd\":\"vram_peek\",\"id\":1,\"x\":1020,\"y\":5}",
         "{\"id\":1,\"ok\":true,\"x\":1020,\"y\":5,\"w\":8,\"h\":1,\"hex\":\"7fff00000000001f0000000000000000\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":1,\"x\":0,\"y\":6,\"w\":0,\"h\":0}",
         "{\"id\":1,\"ok\":true,\"x\":0,\"y\":6,\"w\":1,\"h\":1,\"hex\":\"abcd\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":1,\"x\":1023,\"y\":5,\"w\":1,\"h\":2}",
         "{\"id\":1,\"ok\":true,\"x\":1023,\"y\":5,\"w\":1,\"h\":2,\"hex\":\"001f0000\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":1,\"x\":-1,\"y\":511,\"w\":1}",
         "{\"id\":1,\"ok\":true,\"x\":-1,\"y\":511,\"w\":1,\"h\":1,\"hex\":\"0000\"}\n"},
    });
    // Each side is limited to 128 separately, and x and y default to 0.
    const std::string big = debug_run("{\"cmd\":\"vram_peek\",\"id\":1,\"w\":500,\"h\":500}");
    EXPECT_NE(big.find("\"w\":128,\"h\":128,"), std::string::npos);
    // Checks the length instead of the content: the fixed envelope plus four hex digits for each
    // of the 128 * 128 pixels, that is 65536 characters.
    EXPECT_EQ(big.size(),
              std::string("{\"id\":1,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":128,\"hex\":\"\"}\n").size() +
                  128 * 128 * 4);
    // Clears the three pixels again so that they do not carry over into later tests.
    vram[5 * 1024 + 1020] = vram[5 * 1024 + 1023] = vram[6 * 1024] = 0;
}

TEST_F(DebugCommands, FingerprintsAndRecordedAccesses) {
    // With reset_on_load the command arms the reset and answers at once: the count is ignored and
    // no entries are listed. This short reply ends in one newline, the listing in two.
    expect_exchanges({
        {"{\"cmd\":\"frame_fingerprint\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"frame_fingerprint\",\"id\":1,\"reset_on_load\":1,\"count\":5}",
         "{\"id\":1,\"ok\":true,\"armed\":1}\n"},
    });
    EXPECT_EQ(debug_fingerprints().reset_on_load, 1);
    // Fills the ring by hand with frames 1 to 3 and cycle counts 100, 200 and 300, so no emulation
    // has to run. The hashes stay at their start value, as if nothing had been recorded in those
    // frames.
    for (uint32_t f = 1; f <= 3; ++f)
        debug_fingerprints().ring[debug_fingerprints().head++] =
            DebugFingerprintEntry{f, debug_fingerprint_start(), 100 * f};
    // The total is kept separately from the head and must be set too, because the command reports
    // it and derives from it how many entries are available.
    debug_fingerprints().total = 3;
    // The four hash fields show the start value and the counts are 0; only the frame and the cycle
    // count, 200, tell this entry from its neighbours.
    const std::string entry2 =
        "{\"frame\":2,\"wr\":\"0x14650fb0739d0383\",\"pc\":\"0x14650fb0739d0383\",\"wc\":0,\"ws\":"
        "\"0x0000000000000000\","
        "\"mmio\":\"0x14650fb0739d0383\",\"mc\":0,\"sp\":\"0x14650fb0739d0383\",\"sc\":0,\"qc\":0,\"cyc\":200}";
    // Both frame bounds are inclusive: 2 to 2 selects one entry, while total and available still
    // describe the whole ring.
    EXPECT_EQ(debug_run("{\"cmd\":\"frame_fingerprint\",\"id\":2,\"frame_lo\":2,\"frame_hi\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[" + entry2 + "]}\n\n");
    // A count of 0 is raised to 1, and the listing starts with the oldest entry, frame 1.
    const std::string first_only = debug_run("{\"cmd\":\"frame_fingerprint\",\"id\":2,\"count\":0}");
    EXPECT_NE(first_only.find("[{\"frame\":1,"), std::string::npos);
    EXPECT_EQ(first_only.find("\"frame\":2"), std::string::npos);
    // Loading a savestate is what triggers the armed reset. It empties the ring and disarms
    // itself, so a second load would not reset again unless the command is repeated.
    debug_server_note_savestate_loaded();
    EXPECT_EQ(debug_fingerprints().total, 0u);
    EXPECT_EQ(debug_fingerprints().reset_on_load, 0);

    s_frame_count = 40;
    // A negative frame means "not armed" and is stored as -1, whatever its value was.
    EXPECT_EQ(debug_run("{\"cmd\":\"record_frame\",\"id\":3,\"frame\":-7}"),
              "{\"id\":3,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":40}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"record_frame\",\"id\":3,\"frame\":40}"),
              "{\"id\":3,\"ok\":true,\"armed_frame\":40,\"cur_frame\":40}\n");
    // In the replies kind 3 is printed as mmior and 4 as ramr, and the unknown kind 9 as a
    // question mark. The device reads sit at indexes 0, 2 and 4, which the paging rows depend on.
    const uint8_t kinds[] = {3, 4, 3, 0, 3, 9};
    // Filled after arming, because record_frame empties the record, as the end of this test shows.
    // Address, value and pc all follow from the index, so a record printed under the wrong index
    // stands out.
    for (uint32_t i = 0; i < 6; ++i)
        debug_access_record().records[debug_access_record().count++] =
            DebugAccessRecord{kinds[i], 0x1F801800u + i, i, 0x80010000u + 4 * i, 0x8001F000u, 7};
    // Builds the full form of an entry as record_frame_dump prints it, with the kind, the return
    // address and the cycle count.
    auto rec = [](int i, const char* kind) {
        char t[200];
        std::snprintf(t, sizeof t,
                      "{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"ra\":\"0x8001F000\",\"cyc\":7}",
                      i, kind, 0x1F801800u + i, i, 0x80010000u + 4 * i);
        return std::string(t);
    };
    // Builds the shorter form used by record_reads_dump. The index is still the position in the
    // full record and not the position among the reads.
    auto read = [](int i) {
        char t[120];
        std::snprintf(t, sizeof t, "{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", i,
                      0x1F801800u + i, i, 0x80010000u + 4 * i);
        return std::string(t);
    };
    // Negative offsets become 0 and a count of 0 becomes 1. The total stays 6 even when a filter
    // hides records. For the reads dump, offset 2 skips the reads at indexes 0 and 2 and lands on
    // index 4, which leaves a single entry.
    expect_exchanges({
        {"{\"cmd\":\"record_frame_dump\",\"id\":4,\"offset\":4,\"count\":5}",
         "{\"id\":4,\"ok\":true,\"frame\":40,\"total\":6,\"overflow\":0,\"offset\":4,\"entries\":[" + rec(4, "mmior") +
             "," + rec(5, "?") + "]}\n\n"},
        {"{\"cmd\":\"record_frame_dump\",\"id\":4,\"kind\":4,\"offset\":-3}",
         "{\"id\":4,\"ok\":true,\"frame\":40,\"total\":6,\"overflow\":0,\"offset\":0,\"entries\":[" + rec(1, "ramr") +
             "]}\n\n"},
        {"{\"cmd\":\"record_frame_dump\",\"id\":4,\"count\":0}",
         "{\"id\":4,\"ok\":true,\"frame\":40,\"total\":6,\"overflow\":0,\"offset\":0,\"entries\":[" + rec(0, "mmior") +
             "]}\n\n"},
        // The offset counts device reads, not records.
        {"{\"cmd\":\"record_reads_dump\",\"id\":5,\"offset\":2}",
         "{\"id\":5,\"ok\":true,\"frame\":40,\"total\":6,\"offset\":2,\"entries\":[" + read(4) + "]}\n\n"},
        {"{\"cmd\":\"record_reads_dump\",\"id\":5,\"offset\":-2,\"count\":2}",
         "{\"id\":5,\"ok\":true,\"frame\":40,\"total\":6,\"offset\":0,\"entries\":[" + read(0) + "," + read(2) +
             "]}\n\n"},
    });
    // Without a frame the command disarms, and it also throws away what was recorded, so a dump
    // has to be fetched before this.
    EXPECT_EQ(debug_run("{\"cmd\":\"record_frame\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":40}\n");
    EXPECT_EQ(debug_access_record().count, 0u);
}

// ---- input, savestates and run control ----

TEST_F(DebugCommands, SetInputAndPress) {
    // A quoted button word is read as hexadecimal even without a 0x prefix.
    expect_exchanges({
        {"{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"FFFE\"}", ok(1)},
    });
    // Giving buttons alone must not switch on the stick or trigger overrides, which are separate
    // flags.
    EXPECT_EQ(debug_input().input_override, 0xFFFE);
    EXPECT_EQ(debug_input().axis_override, 0);
    EXPECT_EQ(debug_input().trigger_override, 0);
    // The same button word as an unquoted number is decimal: 65534 is 0xFFFE. Naming any stick
    // value, here lx and ry, switches on the override for all four axes.
    expect_exchanges({
        {"{\"cmd\":\"set_input\",\"id\":1,\"buttons\":65534,\"lx\":300,\"ry\":0}", ok(1)},
    });
    EXPECT_EQ(debug_input().input_override, 0xFFFE);
    EXPECT_EQ(debug_input().axis_override, 1);
    // The axes are packed from the low byte up as lx, ly, rx, ry. lx 300 is limited to 0xFF, ry is
    // 0, and the two axes not given rest at the centre 0x80, which makes 0x008080FF.
    EXPECT_EQ(debug_input().axis_st, 0x00808000u | 0xFFu);
    // One trigger is enough to switch on the trigger override: lt 300 is limited to 255, and the
    // missing rt becomes 0.
    expect_exchanges({{"{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"0xBFFF\",\"lt\":300}", ok(1)}});
    EXPECT_EQ(debug_input().trigger_override, 1);
    EXPECT_EQ(debug_input().trigger_lt, 255);
    EXPECT_EQ(debug_input().trigger_rt, 0);
    // An invalid pad type is refused on the port path, while the host layer accepts the request
    // with pad_type 9 and does not need buttons.
    expect_exchanges({
        {"{\"cmd\":\"set_input\",\"id\":2}", err(2, "missing buttons")},
        {"{\"cmd\":\"set_input\",\"id\":2,\"buttons\":\"FFFF\",\"pad_type\":3}",
         err(2, "pad_type must be -1 (automatic), 0, 1, or 2")},
        // "hostx" is not the host layer: the port path wants buttons.
        {"{\"cmd\":\"set_input\",\"id\":2,\"layer\":\"hostx\"}", err(2, "missing buttons")},
        {"{\"cmd\":\"set_input\",\"id\":2,\"layer\":\"host\",\"pad_type\":9,\"lx\":-5,\"ly\":7,\"rt\":999}", ok(2)},
    });
    EXPECT_EQ(debug_input().host_layer, 1);
    // Without buttons the host layer falls back to 0xFFFF, the word for nothing pressed, since pad
    // bits are 0 while a button is held.
    EXPECT_EQ(debug_input().host_buttons, 0xFFFF);
    // lx -5 counts as not given and becomes the centre 0x80 instead of 0; ly is 7, and the two
    // right-stick axes were not given. Packed from the low byte up this is 80 07 80 80.
    EXPECT_EQ(debug_input().host_axes, 0x80800780u);
    EXPECT_EQ(debug_input().host_lt, 0);
    EXPECT_EQ(debug_input().host_rt, 255);
    // A button word wider than 16 bits is cut to its low half, so 12FFFE gives 0xFFFE.
    expect_exchanges({{"{\"cmd\":\"set_input\",\"id\":3,\"port\":2,\"buttons\":\"12FFFE\"}", ok(3)}});
    EXPECT_EQ(debug_input().input_override_p2, 0xFFFE);
    EXPECT_EQ(debug_input().input_override, 0xBFFF) << "port 2 leaves port 1";

    // press is stricter than set_input: quoted hexadecimal needs the 0x prefix, so plain FFFE
    // counts as missing, and so does a negative number.
    expect_exchanges({
        {"{\"cmd\":\"press\",\"id\":4,\"buttons\":\"FFFE\"}", err(4, "missing buttons")},
        {"{\"cmd\":\"press\",\"id\":4}", err(4, "missing buttons")},
        {"{\"cmd\":\"press\",\"id\":4,\"buttons\":-1}", err(4, "missing buttons")},
        {"{\"cmd\":\"press\",\"id\":4,\"buttons\":\"0xFFFE\",\"pad_type\":-2}",
         err(4, "pad_type must be -1 (automatic), 0, 1, or 2")},
        {"{\"cmd\":\"press\",\"id\":4,\"buttons\":\"0xBFFF\"}", ok(4)},
    });
    EXPECT_EQ(debug_input().input_override, 0xBFFF);
    // Without a frames field a press lasts 2 frames.
    EXPECT_EQ(debug_input().input_frames, 2);
    // 0x1EFFF is cut to 0xEFFF, and the override goes to port 2. An explicit frame count of 0 is
    // stored as given and not replaced by the default.
    expect_exchanges({{"{\"cmd\":\"press\",\"id\":5,\"port\":2,\"buttons\":\"0x1EFFF\",\"frames\":0}", ok(5)}});
    EXPECT_EQ(debug_input().input_override_p2, 0xEFFF);
    EXPECT_EQ(debug_input().input_frames_p2, 0);
}

TEST_F(DebugCommands, ClearInputByPort) {
    // Gives both ports, the host layer, the pad type and the triggers recognisable values, so
    // after a command it can be seen which were cleared and which were left alone.
    auto arm = [] {
        debug_input().input_override = 0x1111;
        debug_input().input_frames = 3;
        debug_input().input_override_p2 = 0x2222;
        debug_input().input_frames_p2 = 4;
        debug_input().host_layer = 1;
        debug_input().pad_type_override = 2;
        debug_input().trigger_override = 1;
    };
    struct Case {
        const char* line;
        bool port1_cleared, port2_cleared;
    };
    // Port 2 is the only value that clears port 2 alone. 1 and the out-of-range 5 both mean port
    // 1, while 0, a text or no port at all clears both.
    const Case cases[] = {
        {"{\"cmd\":\"clear_input\",\"id\":1,\"port\":1}", true, false},
        {"{\"cmd\":\"clear_input\",\"id\":1,\"port\":5}", true, false},
        {"{\"cmd\":\"clear_input\",\"id\":1,\"port\":2}", false, true},
        {"{\"cmd\":\"clear_input\",\"id\":1,\"port\":0}", true, true},
        {"{\"cmd\":\"clear_input\",\"id\":1,\"port\":\"x\"}", true, true},
        {"{\"cmd\":\"clear_input\",\"id\":1}", true, true},
    };
    for (const Case& c : cases) {
        // Armed again for each case, because the previous one has already cleared part of the
        // state.
        arm();
        EXPECT_EQ(debug_run(c.line), ok(1)) << c.line;
        // -1 means that no override is in force. Zero would not do, since 0x0000 is a valid button
        // word.
        EXPECT_EQ(debug_input().input_override, c.port1_cleared ? -1 : 0x1111) << c.line;
        // The host layer and the pad type go with port 1: a request for port 2 alone must leave
        // them standing.
        EXPECT_EQ(debug_input().host_layer, c.port1_cleared ? 0 : 1) << c.line;
        EXPECT_EQ(debug_input().pad_type_override, c.port1_cleared ? -1 : 2) << c.line;
        EXPECT_EQ(debug_input().input_override_p2, c.port2_cleared ? -1 : 0x2222) << c.line;
        EXPECT_EQ(debug_input().trigger_override, 1) << "the trigger override stays: " << c.line;
    }
}

TEST_F(DebugCommands, PadStatusAndRewindAndSnapshotStatus) {
    // The reply prints this override in decimal, as 65471, while the pad words next to it are
    // hexadecimal.
    debug_input().input_override = 0xFFBF;
    debug_input().input_frames = 3;
    debug_input().input_override_p2 = -1;
    debug_input().axis_override = 1;
    // Four different bytes show the unpacking order: the low byte comes first, so the reply lists
    // 1, 2, 3, 4.
    debug_input().axis_st = 0x04030201u;
    uint8_t st0[4], st1[4], ng0[3], ng1[3];
    // The values of the emulated pads are read from the serial port module, so the test follows
    // whatever pads are set up and checks only how the command reports them.
    sio_get_pad_sticks(0, st0);
    sio_get_pad_sticks(1, st1);
    sio_get_pad_negcon(0, ng0);
    sio_get_pad_negcon(1, ng1);
    // Builds the object for one pad slot. "analog" is not a value of its own but true for any
    // non-zero pad type.
    auto slot = [](uint32_t port, const uint8_t* st, const uint8_t* ng) {
        char t[400];
        const uint32_t type = sio_get_pad_analog(port);
        std::snprintf(t, sizeof t,
                      "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                      unsigned(sio_get_pad_buttons_slot(port)), sio_get_pad_connected(port) ? "true" : "false",
                      type ? "true" : "false", int(type), st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2],
                      sio_get_pad_mode_locked(port) ? "true" : "false");
        return std::string(t);
    };
    char pad[16];
    std::snprintf(pad, sizeof pad, "0x%04X", unsigned(sio_get_pad_buttons_slot(0)));
    EXPECT_EQ(debug_run("{\"cmd\":\"pad_status\",\"id\":1}"),
              std::string("{\"id\":1,\"ok\":true,\"pad\":\"") + pad + "\",\"slot0\":" + slot(0, st0, ng0) +
                  ",\"slot1\":" + slot(1, st1, ng1) +
                  ",\"override\":65471,\"override_frames\":3,\"override_pad_type\":-1,\"override_p2\":-1,"
                  "\"override_p2_frames\":0,\"override_axes\":[1,2,3,4],\"override_axes_valid\":true,"
                  "\"host_layer\":false,\"host_buttons\":\"0xFFFF\",\"host_axes\":[128,128,128,128],\"host_lt\":0,"
                  "\"host_rt\":0}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"rewind_status\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n");
    // Read once and used for both the printed address and the question whether that address allows
    // a snapshot, so the two fields cannot refer to different addresses.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    char snap[256];
    std::snprintf(snap, sizeof snap,
                  "{\"id\":3,\"ok\":true,\"callback_active\":false,\"host_call_depth\":%u,\"site\":%d,"
                  "\"pc\":\"0x%08X\",\"safe\":%s}\n",
                  unsigned(psx_snapshot_host_call_depth()), int(psx_irq_resume_context_snapshot_site()), pc,
                  psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
    EXPECT_EQ(debug_run("{\"cmd\":\"snapshot_status\",\"id\":3}"), snap);
}

TEST_F(DebugCommands, InputRoute) {
    s_frame_count = 50;
    // Frames are checked before buttons, and a missing button word gives the same error as one
    // above 16 bits. The route built here holds 0xFFFE for 2 frames and 65533, which is 0xFFFD,
    // for 1. While it plays, appending is refused so the steps cannot change underneath it.
    expect_exchanges({
        {"{\"cmd\":\"input_route_start\",\"id\":1}", err(1, "input route is empty")},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":0,\"buttons\":1}", err(1, "frames must be positive")},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":65536}",
         err(1, "buttons must be a 16-bit pad word")},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2}", err(1, "buttons must be a 16-bit pad word")},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":\"0xFFFE\"}",
         "{\"id\":1,\"ok\":true,\"steps\":1}\n\n"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":65533}",
         "{\"id\":1,\"ok\":true,\"steps\":2}\n\n"},
        // At the current frame the route starts at once and reports the current frame.
        {"{\"cmd\":\"input_route_start\",\"id\":2,\"at_frame\":50}",
         "{\"id\":2,\"ok\":true,\"steps\":2,\"start_frame\":50}\n\n"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":1}", err(1, "input route is active")},
        {"{\"cmd\":\"input_route_status\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"active\":true,\"steps\":2,\"index\":0,\"remaining\":2}\n\n"},
    });
    // The reply says 50, but the stored start frame is 0: a route due at the current frame starts
    // at once and has nothing to wait for.
    EXPECT_EQ(debug_input().input_route_start_frame, 0u);
    // Each query of the override uses up one frame of the route: the first step answers twice, the
    // second once, and then the route ends and returns -1, meaning no override.
    const int32_t played[] = {0xFFFE, 0xFFFE, 0xFFFD, -1};
    for (int32_t want : played) EXPECT_EQ(debug_server_get_input_override(), want);
    // The finished route keeps its two steps, so it can be started again below without being
    // entered anew.
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_status\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

    // A later start frame waits for the frame counter.
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_start\",\"id\":4,\"at_frame\":52}"),
              "{\"id\":4,\"ok\":true,\"steps\":2,\"start_frame\":52}\n\n");
    // The frame counter is still 50, so asking for input yields no override and must not use up a
    // frame of the route.
    EXPECT_EQ(debug_server_get_input_override(), -1);
    s_frame_count = 52;
    // The first step appears as soon as the counter reaches the start frame.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    // Stopping sets the position back but keeps the steps, whereas clearing removes the steps as
    // well.
    expect_exchanges({
        {"{\"cmd\":\"input_route_stop\",\"id\":5}", ok(5)},
        {"{\"cmd\":\"input_route_status\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n"},
        {"{\"cmd\":\"input_route_clear\",\"id\":6}", ok(6)},
        {"{\"cmd\":\"input_route_status\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"active\":false,\"steps\":0,\"index\":0,\"remaining\":0}\n\n"},
    });
}

TEST_F(DebugCommands, SavestateRequests) {
    // The slot is checked before the operation. A negative or non-numeric slot counts as missing,
    // 12 is the first number past the valid 0 to 11, and the operation must be in lower case.
    expect_exchanges({
        {"{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\"}", err(1, "missing slot")},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":-1,\"op\":\"save\"}", err(1, "missing slot")},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":\"x\",\"op\":\"save\"}", err(1, "missing slot")},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":12,\"op\":\"save\"}", err(1, "slot 12 out of range (0..11)")},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":3}", err(1, "missing op")},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":3,\"op\":\"Save\"}", err(1, "op must be save|load")},
    });
    const std::string refused =
        err(2, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    // Without a configured savestate folder the request is refused; the refusal names the cases.
    savestate_reset_for_test();
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate\",\"id\":2,\"slot\":3,\"op\":\"save\"}"), refused);
    // With one, the request is queued for the emulation thread's next savestate poll, and the status says so.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zp_debug_savestate_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    savestate_configure(folder.string().c_str(), 0x11223344u, 0x80010000u, "zidizedo", 0);
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate\",\"id\":2,\"slot\":3,\"op\":\"save\"}"),
              "{\"id\":2,\"ok\":true,\"op\":\"save\",\"slot\":3}\n");
    // Accepting a request only queues it. No file has to exist at this point, as the saving itself
    // is left to a later poll.
    EXPECT_NE(savestate_pending(), 0);
    char status[256];
    // The expected status is taken while the request is still pending, so the reply has to show
    // the queued state too.
    savestate_status_json(status, sizeof status);
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate_status\",\"id\":3}"),
              std::string("{\"id\":3,\"ok\":true,") + status + "}\n");
    // A netplay guest may not ask at all; nothing is queued.
    savestate_reset_for_test();
    savestate_configure(folder.string().c_str(), 0x11223344u, 0x80010000u, "zidizedo", 0);
    // A default-made script plays the part of a netplay guest. It is handed over by address, so it
    // must stay alive until the null pointer takes it out again below.
    NetplayScript guest;
    psx_netplay_script_for_test(&guest);
    // A guest is refused with a message of its own, ahead of the general refusal checked earlier,
    // even though a folder is configured here.
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate\",\"id\":4,\"slot\":1,\"op\":\"load\"}"),
              err(4, "savestate refused (netplay guest; host-only)"));
    psx_netplay_script_for_test(nullptr);
    EXPECT_EQ(savestate_pending(), 0);
    // Drops the configuration before the folder it points to is deleted.
    savestate_reset_for_test();
    std::error_code ec;
    // The error-code form does not throw, so a failed cleanup cannot turn into a test failure.
    std::filesystem::remove_all(folder, ec);
}

TEST_F(DebugCommands, TurboRetiredRunControlAndDirtyBreak) {
    // "on" is a second name for "enabled", which wins when both are given; a non-zero value such
    // as 5 becomes 1. The retired commands still answer with an error that names the replacement.
    // For the dirty break, lo must be below hi, so equal bounds are an invalid range.
    expect_exchanges({
        {"{\"cmd\":\"turbo\",\"id\":1}", err(1, "missing enabled")},
        {"{\"cmd\":\"turbo\",\"id\":1,\"enabled\":-1}", err(1, "missing enabled")},
        {"{\"cmd\":\"turbo\",\"id\":1,\"on\":5}", "{\"id\":1,\"ok\":true,\"enabled\":1}\n"},
        {"{\"cmd\":\"turbo_state\",\"id\":2}", "{\"id\":2,\"ok\":true,\"enabled\":1}\n"},
        {"{\"cmd\":\"turbo\",\"id\":1,\"enabled\":0,\"on\":1}", "{\"id\":1,\"ok\":true,\"enabled\":0}\n"},
        {"{\"cmd\":\"pause\",\"id\":3}",
         err(3, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                "synthesizing a snapshot")},
        {"{\"cmd\":\"continue\",\"id\":3}", err(3, "continue is removed (pause is removed; nothing to resume)")},
        {"{\"cmd\":\"step\",\"id\":3}",
         err(3, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                "synchronously")},
        {"{\"cmd\":\"run_to_frame\",\"id\":3}",
         err(3, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                "instead")},
        {"{\"cmd\":\"dirty_break_range\",\"id\":4,\"hi\":\"80010000\"}", err(4, "missing lo")},
        {"{\"cmd\":\"dirty_break_range\",\"id\":4,\"lo\":\"80010000\"}", err(4, "missing hi")},
        {"{\"cmd\":\"dirty_break_range\",\"id\":4,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"}",
         err(4, "invalid range")},
        {"{\"cmd\":\"dirty_break_range\",\"id\":4,\"lo\":\"80010000\",\"hi\":\"80010100\"}",
         "{\"id\":4,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n"},
        {"{\"cmd\":\"dirty_break_state\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"hits\":0,"
         "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
         "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n"},
    });
    EXPECT_EQ(debug_input().turbo_enabled, 0u);
    // Registers 31, 4 to 7 and 29 are the return address, the four arguments and the stack
    // pointer, which the break copies when it hits.
    ctx.gpr[31] = 0x80020000u;
    ctx.gpr[4] = 1;
    ctx.gpr[5] = 2;
    ctx.gpr[6] = 3;
    ctx.gpr[7] = 4;
    ctx.gpr[29] = 0x801FFF00u;
    s_frame_count = 9;
    // The range is half-open: 80010000 up to but not including 80010100.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100u, &ctx), 0) << "hi is outside";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8001FFFCu, &ctx), 0);
    // A hit returns 1, stores the target, the registers and the frame, and disarms the break. The
    // second address lies in the range as well, yet returns 0 for that reason.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, &ctx), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010044u, &ctx), 0) << "one-shot";
    // After the hit the range is still reported, but as inactive. Bounds without a prefix are
    // hexadecimal, so "1000" is 0x00001000. Clearing switches the break off and keeps both the
    // range and the hit count.
    expect_exchanges({
        {"{\"cmd\":\"dirty_break_state\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"hits\":1,"
         "\"target\":\"0x80010040\",\"ra\":\"0x80020000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
         "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFF00\",\"frame\":9,\"paused\":false}\n"},
        // Arming again zeroes the capture but keeps the hits.
        {"{\"cmd\":\"dirty_break_range\",\"id\":4,\"lo\":\"1000\",\"hi\":\"2000\"}",
         "{\"id\":4,\"ok\":true,\"active\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00002000\"}\n"},
        {"{\"cmd\":\"dirty_break_clear\",\"id\":6}", ok(6)},
        {"{\"cmd\":\"dirty_break_state\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"active\":false,\"lo\":\"0x00001000\",\"hi\":\"0x00002000\",\"hits\":1,"
         "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
         "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n"},
    });
}

// ---- frame history and RAM snapshots ----

class DebugHistory : public DebugCmds {
protected:
    // The base fixture has to be set up first. The history tests then need allocated rings to
    // record into and a CPU context to take registers from; if the allocation fails, the ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        DebugCmds::SetUp();
        ASSERT_EQ(debug_state_allocate_rings(), 1);
        debug_cpu_ptr = &ctx;
    }
    // Records frames [from, to) as the VBlank would, the frame counter advanced by the present path.
    void record(uint64_t from, uint64_t to) {
        // The upper bound is exclusive. The status register is set to 0x40000000 plus the frame
        // number, so a record can later be recognised by its content and not just by its number.
        for (uint64_t f = from; f < to; ++f) {
            s_frame_count = f;
            ctx.cop0[12] = 0x40000000u + uint32_t(f);
            debug_server_record_frame();
        }
        // Leaves the counter on the frame after the last one recorded, so "to" itself is not in
        // the history yet.
        s_frame_count = to;
    }
};

TEST_F(DebugHistory, HistoryGetFrameAndTheRingsEdge) {
    // With nothing recorded, oldest and newest are both 0 and the count tells that the history is
    // empty; the failure search answers with frame -1.
    expect_exchanges({
        {"{\"cmd\":\"history\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n"},
        {"{\"cmd\":\"first_failure\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
    });
    // Five frames more than the ring's 36000 slots, so frames 0 to 4 have been overwritten.
    record(0, 36005);
    // The count is the number of frames ever recorded and not the number held; oldest is 36005 -
    // 36000 = 5. Frame 4 has just dropped out and 36005 is not recorded yet, so both ends of the
    // window are tested one step outside.
    expect_exchanges({
        {"{\"cmd\":\"history\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":36005,\"oldest\":5,\"newest\":36004}\n"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":4}", err(2, "frame not in buffer")},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":36005}", err(2, "frame not in buffer")},
        {"{\"cmd\":\"get_frame\",\"id\":2}", err(2, "missing frame")},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":-3}", err(2, "missing frame")},
    });
    s_frame_history[10].frame = 99;  // a slot that holds another frame than the ring's count says
    EXPECT_EQ(debug_run("{\"cmd\":\"get_frame\",\"id\":2,\"frame\":10}"), err(2, "frame record mismatch"));

    // Frame 36004 lives in slot 36004 % 36000 = 4. A verify value of 0 marks a failed comparison,
    // unlike the -1 of frames that were not compared.
    s_frame_history[36004 % kDebugFrameHistorySize].verify = 0;
    s_frame_history[36004 % kDebugFrameHistorySize].diff_count = 6;
    std::string gpr;
    for (int i = 0; i < 32; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", ctx.gpr[i]);
        gpr += w;
    }
    char head[800];
    // 36004 is 0x8CA4, so the status register recorded for this frame reads 0x40008CA4. The
    // display fields are taken from the record and the pad and serial fields from the devices,
    // whose state has not changed since recording.
    std::snprintf(head, sizeof head,
                  "{\"id\":2,\"ok\":true,\"frame\":36004,\"verify_pass\":0,\"diff_count\":6,\"cop0_sr\":\"0x40008CA4\","
                  "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                  "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                  "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":0,\"total_dispatches\":36004,"
                  "\"last_func\":\"(no tracking)\",\"gpr\":[",
                  ctx.cop0[13], ctx.cop0[14], g_irq.i_stat, g_irq.i_mask,
                  s_frame_history[36004 % kDebugFrameHistorySize].disp_x,
                  s_frame_history[36004 % kDebugFrameHistorySize].disp_y,
                  s_frame_history[36004 % kDebugFrameHistorySize].disp_w,
                  s_frame_history[36004 % kDebugFrameHistorySize].disp_h,
                  s_frame_history[36004 % kDebugFrameHistorySize].disp_disabled, unsigned(sio_get_pad_buttons_slot(0)),
                  unsigned(sio_peek_stat()), unsigned(sio_peek_ctrl()));
    EXPECT_EQ(debug_run("{\"cmd\":\"get_frame\",\"id\":2,\"frame\":36004}"), std::string(head) + gpr + "]}\n");
    // The frames before it carry no failed comparison, so the search passes over them and reports
    // this one.
    EXPECT_EQ(debug_run("{\"cmd\":\"first_failure\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"frame\":36004,\"diff_count\":6}\n");
}

TEST_F(DebugHistory, FrameRangeAndTimeseries) {
    record(0, 8);
    // Builds the entry as frame_range prints it. A verify of -1 stands for a frame that was not
    // compared.
    auto frame = [](uint32_t f) {
        char t[160];
        std::snprintf(t, sizeof t,
                      "{\"frame\":%u,\"verify\":-1,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", f,
                      0x40000000u + f, g_irq.i_stat, unsigned(sio_get_pad_buttons_slot(0)));
        return std::string(t);
    };
    // Builds the shorter entry of frame_timeseries, which adds the interrupt mask and a difference
    // count.
    auto ts = [](uint32_t f) {
        char t[200];
        std::snprintf(t, sizeof t,
                      "{\"f\":%u,\"v\":-1,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                      "\"dc\":0}",
                      f, 0x40000000u + f, g_irq.i_stat, g_irq.i_mask, unsigned(sio_get_pad_buttons_slot(0)));
        return std::string(t);
    };
    // Both bounds are inclusive, so 10 to 210 is 201 frames and one too many. The limit is checked
    // before availability. Frames outside the history keep their place: frame_range marks them
    // unavailable, frame_timeseries writes null. A start above the end gives an empty list, not an
    // error.
    expect_exchanges({
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":6,\"end\":9}",
         "{\"id\":1,\"ok\":true,\"frames\":[" + frame(6) + "," + frame(7) +
             ",{\"frame\":8,\"available\":false},{\"frame\":9,\"available\":false}]}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":5,\"end\":3}", "{\"id\":1,\"ok\":true,\"frames\":[]}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":10,\"end\":210}", err(1, "max 200 frames per request")},
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":10}", err(1, "missing start/end")},
        {"{\"cmd\":\"frame_range\",\"id\":1,\"end\":10}", err(1, "missing start/end")},
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":-1,\"end\":2}", err(1, "missing start/end")},
        {"{\"cmd\":\"frame_timeseries\",\"id\":2,\"start\":7,\"end\":9}",
         "{\"id\":2,\"ok\":true,\"ts\":[" + ts(7) + ",null,null]}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":2,\"start\":0,\"end\":300}", err(2, "max 200 frames per request")},
    });
    // 10 to 209 is exactly 200 frames and therefore allowed, although none of them has been
    // recorded.
    const std::string two_hundred = debug_run("{\"cmd\":\"frame_range\",\"id\":1,\"start\":10,\"end\":209}");
    size_t n = 0;
    // Counts the entries by their key. The key "frames" of the list does not match, because an s
    // comes before its closing quote.
    for (size_t at = two_hundred.find("\"frame\":"); at != std::string::npos;
         at = two_hundred.find("\"frame\":", at + 1))
        ++n;
    EXPECT_EQ(n, 200u);
}

TEST_F(DebugHistory, SnapshotsAreSampledEachFrameAndReadBack) {
    // The pattern depends on the offset, so the expected bytes can be computed for any part of the
    // region; offset 0x10 holds 0x10 ^ 0x5A = 0x4A.
    for (uint32_t i = 0; i < 256; ++i) psx_host_write_byte(0x80030000u + i, uint8_t(i ^ 0x5A));
    // A missing slot is refused like an out-of-range one and does not default to slot 0. Setting
    // address 0 is accepted but leaves the slot inactive, so it serves to switch a slot off.
    expect_exchanges({
        {"{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":4,\"addr\":\"80030000\"}", err(1, "invalid slot (0-3)")},
        {"{\"cmd\":\"set_snapshot\",\"id\":1,\"addr\":\"80030000\"}", err(1, "invalid slot (0-3)")},
        {"{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":1}", err(1, "missing addr")},
        {"{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":1,\"addr\":\"80030010\"}",
         "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80030010\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":2,\"addr\":\"0\"}",
         "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}\n"},
        {"{\"cmd\":\"get_snapshots\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,"
         "\"addr\":\"0x80030010\",\"active\":1},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,"
         "\"addr\":\"0x00000000\",\"active\":0}]}\n"},
    });
    // Recorded after the slots are set, because a frame keeps just the regions that were active
    // when it was recorded.
    record(0, 3);
    // The start is an offset from 80030000. Offset plus length must stay within the 256 bytes
    // written above, which also keeps each printed value at two digits.
    auto hex = [](uint32_t from, uint32_t len) {
        std::string s;
        for (uint32_t i = 0; i < len; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", (from + i) ^ 0x5A);
            s += b;
        }
        return s;
    };
    // A region holds 128 bytes, here 80030010 to 8003008F. A request of 500 is therefore cut to
    // 128; 16 bytes from 80030080 end exactly at the edge, 17 go one past it, and 8003000F lies
    // one below the start. A request must fit completely, or nothing is returned.
    expect_exchanges({
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"addr\":\"80030010\"}", err(3, "missing frame")},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":1}", err(3, "missing addr")},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":3,\"addr\":\"80030010\"}", err(3, "frame not in buffer")},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":1,\"addr\":\"80030010\",\"len\":0}",
         "{\"id\":3,\"ok\":true,\"frame\":1,\"addr\":\"0x80030010\",\"len\":1,\"hex\":\"" + hex(0x10, 1) + "\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":1,\"addr\":\"80030010\",\"len\":500}",
         "{\"id\":3,\"ok\":true,\"frame\":1,\"addr\":\"0x80030010\",\"len\":128,\"hex\":\"" + hex(0x10, 128) + "\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":2,\"addr\":\"80030080\",\"len\":16}",
         "{\"id\":3,\"ok\":true,\"frame\":2,\"addr\":\"0x80030080\",\"len\":16,\"hex\":\"" + hex(0x80, 16) + "\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":2,\"addr\":\"80030080\",\"len\":17}",
         err(3, "address not in any snapshot region for this frame")},
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":2,\"addr\":\"8003000F\"}",
         err(3, "address not in any snapshot region for this frame")},
    });
    // Takes the rings away again. Commands differ in how they react: read_frame_ram names the
    // missing ring, get_frame treats the frame as not held, and the time series fills its places
    // with null.
    debug_state_reset_for_test();
    EXPECT_EQ(debug_run("{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":1,\"addr\":\"80030010\"}"),
              err(3, "ring buffer not allocated"));
    EXPECT_EQ(debug_run("{\"cmd\":\"get_frame\",\"id\":3,\"frame\":1}"), err(3, "frame not in buffer"));
    EXPECT_EQ(debug_run("{\"cmd\":\"frame_timeseries\",\"id\":3,\"start\":0,\"end\":1}"),
              "{\"id\":3,\"ok\":true,\"ts\":[null,null]}\n");
}

// ---- dispatch, function trace and quit ----

TEST_F(DebugCommands, DispatchStatsSegmentMissesAndProbes) {
    char expected[300];
    // The counters may already have moved before this test, so they are read from their sources
    // right before the command.
    std::snprintf(expected, sizeof expected,
                  "{\"id\":1,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                  "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}\n",
                  (unsigned long long)g_dispatch_static_hits, (unsigned long long)crash_trace_unknown_seq_get(),
                  crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total(),
                  psx_segment_miss_unique());
    EXPECT_EQ(debug_run("{\"cmd\":\"dispatch_stats\",\"id\":1}"), expected);

    const uint64_t before = psx_segment_miss_total();
    // Three misses at neighbouring addresses, the middle one of the other kind, so that both kind
    // names appear in the listing.
    for (uint32_t i = 0; i < 3; ++i)
        psx_segment_miss_record_kind(0x80050000u + 4 * i, 0x80050000u, 0x80010000u, 0x801FFF00u, 20 + i, i == 1);
    const uint64_t total = psx_segment_miss_total();
    ASSERT_EQ(total, before + 3);
    // The total before the three records is also the sequence number of the first of them, so the
    // entries are numbered from there and listed oldest first.
    std::string tail = "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(total) +
                       ",\"unique\":" + std::to_string(psx_segment_miss_unique()) + ",\"tail\":3,\"entries\":[";
    for (uint32_t i = 0; i < 3; ++i) {
        char row[200];
        std::snprintf(row, sizeof row,
                      "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x80050000\",\"ra\":\"0x80010000\","
                      "\"sp\":\"0x801FFF00\",\"frame\":%u,\"kind\":\"%s\"}",
                      i ? "," : "", (unsigned long long)(before + i), 0x80050000u + 4 * i, 20 + i,
                      i == 1 ? "bios" : "game");
        tail += row;
    }
    tail += "]}\n\n";
    EXPECT_EQ(debug_run("{\"cmd\":\"segment_misses\",\"id\":2,\"tail\":3}"), tail);
    // A tail of 10 gives the same text only if these three are the only misses so far; otherwise
    // it would include older ones, so the check is skipped.
    if (total == 3) {
        EXPECT_EQ(debug_run("{\"cmd\":\"segment_misses\",\"id\":2,\"tail\":10}"), tail);
    }
    // Without a tail: the most frequent distinct misses, as the execution core sums them up.
    std::vector<uint32_t> pcs(200), homes(200), kinds(200);
    std::vector<uint64_t> counts(200);
    // Order and counts are taken from the summary function itself, which leaves the test
    // independent of misses recorded earlier.
    const uint32_t rows = psx_segment_miss_summary(pcs.data(), homes.data(), counts.data(), kinds.data(), 200);
    ASSERT_GE(rows, 3u);
    std::string summary = "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(total) +
                          ",\"unique\":" + std::to_string(psx_segment_miss_unique()) + ",\"summary\":[";
    for (uint32_t i = 0; i < rows; ++i) {
        char row[160];
        std::snprintf(row, sizeof row, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                      i ? "," : "", pcs[i], homes[i], (unsigned long long)counts[i],
                      psx_segment_miss_kind_name(kinds[i]));
        summary += row;
    }
    summary += "]}\n\n";
    EXPECT_EQ(debug_run("{\"cmd\":\"segment_misses\",\"id\":2}"), summary);

    // A missing address is read as 0, and dispatch_check reports 0 as found although the total is
    // 0, so the total must be read along with it. An empty dispatch tail still contains the line
    // break inside its list.
    expect_exchanges({
        {"{\"cmd\":\"dispatch_check\",\"id\":3,\"addr\":\"0x80010000\"}",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_tail\",\"id\":4,\"count\":20}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n"},
        {"{\"cmd\":\"card_mgr_trace\",\"id\":5,\"count\":3,\"newest\":1}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_mgr_clear\",\"id\":6}", ok(6)},
    });
}

TEST_F(DebugCommands, SegmentMissTailIsCappedAtTheRing) {
    const uint64_t before = psx_segment_miss_total();
    // Records 10000 misses over 64 different addresses, more than the ring can hold, while the
    // total goes on counting all of them.
    for (uint32_t i = 0; i < 10000; ++i)
        psx_segment_miss_record_kind(0x80060000u + 4 * (i % 64), 0x80060000u, 0, 0, i, 0);
    ASSERT_EQ(psx_segment_miss_total(), before + 10000);
    const std::string reply = debug_run("{\"cmd\":\"segment_misses\",\"id\":1,\"tail\":5000}");
    // 5000 entries are asked for and 4096 listed. The first of them is the one 4096 before the
    // end, which is sequence number before + 5904.
    EXPECT_NE(reply.find(",\"tail\":4096,\"entries\":[{\"seq\":" + std::to_string(before + 10000 - 4096) + ","),
              std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 4), "]}\n\n");
}

TEST_F(DebugCommands, FunctionTrace) {
    // A format string, not finished text: the filter bounds and the active flag are filled in,
    // because these three change during the test while the counters stay at 0.
    const char* fn_stats =
        "{\"id\":1,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
        "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
        "\"direct_filtered\":0}\n\n";
    char stats[512];
    // Before the rings exist the dumps say so.
    expect_exchanges({
        {"{\"cmd\":\"fn_entry_dump\",\"id\":2}", err(2, "not initialized")},
        {"{\"cmd\":\"fn_exit_dump\",\"id\":2}", err(2, "not initialized")},
        {"{\"cmd\":\"fn_entry_tail\",\"id\":2}", err(2, "not initialized")},
    });
    ASSERT_EQ(debug_state_allocate_rings(), 1);
    // Until a filter is set the bounds span the whole address range and tracing is inactive.
    std::snprintf(stats, sizeof stats, fn_stats, 0u, 0xFFFFFFFFu, 0);
    EXPECT_EQ(debug_run("{\"cmd\":\"fn_stats\",\"id\":1}"), stats);
    // Setting a filter also activates tracing. The second request gives just lo, and hi keeps the
    // value from the request before it.
    expect_exchanges({
        {"{\"cmd\":\"fn_filter\",\"id\":3,\"hi\":\"80020000\"}",
         "{\"id\":3,\"ok\":true,\"lo\":\"0x00000000\",\"hi\":\"0x80020000\",\"active\":1}\n\n"},
        {"{\"cmd\":\"fn_filter\",\"id\":3,\"lo\":\"80010000\"}",
         "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n"},
    });
    std::snprintf(stats, sizeof stats, fn_stats, 0x80010000u, 0x80020000u, 1);
    EXPECT_EQ(debug_run("{\"cmd\":\"fn_stats\",\"id\":1}"), stats);
    // seq_hi is cut to the total, which is 0 here, while seq_lo is reported as it was asked, so
    // 100 to 0 is simply an empty range. Counts of 0 and 9999 are accepted without an error.
    expect_exchanges({
        {"{\"cmd\":\"fn_disable\",\"id\":4}", "{\"id\":4,\"ok\":true,\"active\":0}\n\n"},
        {"{\"cmd\":\"fn_clear\",\"id\":5}", ok(5)},
        {"{\"cmd\":\"fn_entry_dump\",\"id\":6,\"seq_lo\":100,\"seq_hi\":900}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":100,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"fn_exit_dump\",\"id\":6,\"count\":9999}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"fn_entry_tail\",\"id\":7,\"count\":0}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"},
    });
}

TEST_F(DebugCommands, QuitAnswersBeforeTheTransportEndsTheProgram) {
    // The command itself only writes its answer, which is why it can be called here without ending
    // the test program.
    EXPECT_EQ(debug_run("{\"cmd\":\"quit\",\"id\":11}"), ok(11));
}

// A ring that could not be had leaves its commands in their "not initialized" form.
TEST_F(DebugCommands, AFailedRingAllocationLeavesTheRingAbsent) {
    // An allocator that always returns null stands in for a machine without enough memory.
    debug_state_set_allocator_for_test([](size_t, size_t) -> void* { return nullptr; });
    EXPECT_EQ(debug_state_allocate_rings(), 0);
    expect_exchanges({
        {"{\"cmd\":\"fn_entry_tail\",\"id\":1}", err(1, "not initialized")},
        {"{\"cmd\":\"read_frame_ram\",\"id\":1,\"frame\":0,\"addr\":\"0\"}", err(1, "ring buffer not allocated")},
        {"{\"cmd\":\"history\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n"},
    });
    // With a CPU context set, the missing ring is the one thing left that can keep the frame from
    // being recorded.
    debug_cpu_ptr = &ctx;
    debug_server_record_frame();  // no ring: nothing is recorded
    EXPECT_EQ(s_history_count, 0u);
    // Passing null puts the normal allocator back. It is a global setting, so later tests would
    // otherwise fail to get their rings.
    debug_state_set_allocator_for_test(nullptr);
}

}  // namespace
