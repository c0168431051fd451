// The last-run report and the freeze watchdog seen from outside: a child program ends (or freezes) in each way
// the handlers cover, and the files it leaves are read back with a JSON parser.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include "tests/diag/crash_test_support.h"

namespace {

const std::string kChild = ZP_CRASH_CHILD;

// String values come back from json_fields with their JSON quotes, so expected strings need them
// too, while numbers are compared bare. Nothing is escaped here, so the text must not contain
// quotes or backslashes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One way of ending the child and what its report must then say. A case expects either an exit
// code with term_signal 0, or a signal with exit_code -1.
struct EndCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;  // -1 when a signal ends the child
    int term_signal;
    std::string reason;       // as JSON
    std::string exit_origin;  // as JSON
    int send_signal = 0;      // sent on each "ready" of the child
    int send_count = 1;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EndCase. Failures then show the case name instead of raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class LastRunReport : public ::testing::TestWithParam<EndCase> {};

// The expected machine state is what boot_guest in the child sets up: frame 77, pc 0x80010100, ra
// 0x80010108 and a status of 0x401, whose bits 0 and 10 are iec and im2. A change there has to be
// matched here.
TEST_P(LastRunReport, EveryEndLeavesAValidReport) {
    const EndCase& c = GetParam();
    const auto dir = crash_test_folder(c.name);
    const ChildResult run = run_child(kChild, c.args, dir, c.send_signal, c.send_count);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_EQ(run.term_signal, c.term_signal) << run.output;

    const auto f = json_fields(dir / "psx_last_run_report.json",
                               {"reason", "exit_origin", "frame", "cpu.pc", "cpu.iec", "cpu.im2", "cpu.gpr.31",
                                "ram_peeks.ra.addr", "ram_peeks.ra.len", "ram_peeks.jal_target.addr",
                                "ram_peeks.s0.len", "ram_peeks.scratchpad.len", "native_stack.frames.0.n",
                                "dirty_block_tail.count", "build", "timestamp"});
    // Entry 0 is the verdict on the whole file and the 16 requested paths follow in order, hence
    // 17. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(f.size(), 17u) << run.output;
    EXPECT_EQ(f[0], "valid");
    EXPECT_EQ(f[1], c.reason);
    EXPECT_EQ(f[2], c.exit_origin);
    EXPECT_EQ(f[3], "77");
    EXPECT_EQ(f[4], quoted("0x80010100"));
    EXPECT_EQ(f[5], "1");
    EXPECT_EQ(f[6], "1");
    EXPECT_EQ(f[7], quoted("0x80010108"));
    EXPECT_EQ(f[8], quoted("0x800100E8")) << "the ra peek starts 32 bytes below ra";
    EXPECT_EQ(f[9], "64");
    // The planted word 0x0C004000 holds the target field 0x4000; shifted left by 2 and joined with
    // the top four address bits, it gives 0x80010000.
    EXPECT_EQ(f[10], quoted("0x80010000")) << "the JAL 8 bytes below ra names the target";
    // s0 is 0x1F8003F8, only 8 bytes below the end at 0x1F800400, so a length of 24 means that the
    // peek begins 16 bytes below s0.
    EXPECT_EQ(f[11], "24") << "the s0 peek is cut at the scratchpad's end";
    EXPECT_EQ(f[12], "1024");
    EXPECT_NE(f[13], "<missing>") << "the native stack scan found return addresses";
    EXPECT_EQ(f[14], "0");
    EXPECT_NE(f[15].find("unknown ("), std::string::npos);
    // The time differs from run to run, so only its length is checked: 20 characters and the two
    // quotes.
    EXPECT_EQ(f[16].size(), 22u) << f[16];

    // The ra peek shows the word planted there, byte by byte.
    const auto hex = json_fields(dir / "psx_last_run_report.json", {"ram_peeks.ra.hex"});
    ASSERT_EQ(hex.size(), 2u);
    // 0xCAFEF00D is stored little-endian, so its bytes read 0d f0 fe ca. Nine characters cover the
    // opening quote and these eight digits.
    EXPECT_EQ(hex[1].substr(0, 9), "\"0df0feca");
}

// The reason tells how the process ended, the exit origin who asked for it: a polled soft signal
// ends as "atexit" with code 0 and leaves its name in the origin. In a fatal reason, quotes and
// backslashes are escaped and the newline is dropped; null and empty texts get different
// placeholders. When a second halt comes during the exit of the first, the first reason stays.
const EndCase kEnds[] = {
    {"halt",
     {"halt", "bad \"quote\" back\\slash\nnext"},
     1,
     0,
     R"x("bad \"quote\" back\\slashnext")x",
     R"x("unknown")x"},
    {"halt_null", {"halt-null"}, 1, 0, R"x("(fatal)")x", R"x("unknown")x"},
    {"halt_empty", {"halt", ""}, 1, 0, R"x("(unknown)")x", R"x("unknown")x"},
    {"halt_twice", {"halt-twice"}, 1, 0, R"x("first fatal")x", R"x("unknown")x"},
    {"abort", {"abort"}, -1, SIGABRT, R"x("signal_6")x", R"x("unknown")x"},
    {"segv", {"segv-write"}, -1, SIGSEGV, R"x("signal_11")x", R"x("unknown")x"},
    {"window_close", {"exit", "sdl_window_close"}, 0, 0, R"x("atexit")x", R"x("sdl_window_close")x"},
    {"plain_exit", {"exit"}, 0, 0, R"x("atexit")x", R"x("unknown")x"},
    {"sigterm", {"soft-signal"}, 0, 0, R"x("atexit")x", R"x("signal_sigterm")x", SIGTERM},
    {"sigint", {"soft-signal"}, 0, 0, R"x("atexit")x", R"x("signal_sigint")x", SIGINT},
    {"sigquit", {"soft-signal"}, 0, 0, R"x("atexit")x", R"x("console_ctrl_break")x", SIGQUIT},
    {"sighup", {"soft-signal"}, 0, 0, R"x("atexit")x", R"x("console_close")x", SIGHUP},
    {"sigterm_at_vblank", {"sigterm-then-vblank"}, 0, 0, R"x("atexit")x", R"x("signal_sigterm")x"},
    // A second request while the first waits for a safe point ends the process at once.
    {"sigterm_twice", {"soft-signal-no-poll"}, -1, SIGTERM, R"x("signal_15")x", R"x("signal_sigterm")x", SIGTERM, 2},
};

// The case name becomes part of the test name, so GoogleTest requires it to be unique and made of
// letters, digits and underscores. It also names the folder the child runs in.
INSTANTIATE_TEST_SUITE_P(Ends, LastRunReport, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The child faults on 0x18 when writing and on 0x28 when reading, so a fixed address or access
// kind in the report could not pass both cases. The code 0x0000000B is SIGSEGV, 11.
TEST(LastRunReportFaults, AccessFaultsNameTheAccessAndTheAddress) {
    struct Case {
        const char* mode;
        const char* access;
        const char* fault_addr;
    } cases[] = {{"segv-write", "write", "0x0000000000000018"}, {"segv-read", "read", "0x0000000000000028"}};
    for (const Case& c : cases) {
        const auto dir = crash_test_folder(std::string("fault_") + c.mode);
        const ChildResult run = run_child(kChild, {c.mode}, dir);
        EXPECT_EQ(run.term_signal, SIGSEGV) << c.mode;
        const auto f = json_fields(dir / "psx_last_run_report.json",
                                   {"seh.code", "seh.access", "seh.fault_addr", "seh.module", "seh.stack_scan"});
        ASSERT_EQ(f.size(), 6u) << c.mode;
        EXPECT_EQ(f[0], "valid") << c.mode;
        EXPECT_EQ(f[1], quoted("0x0000000B")) << c.mode;
        EXPECT_EQ(f[2], quoted(c.access)) << c.mode;
        EXPECT_EQ(f[3], quoted(c.fault_addr)) << c.mode;
        EXPECT_NE(f[4].find("crash_child"), std::string::npos) << f[4];
        EXPECT_NE(f[5], "[]") << "the stack scan finds the frames of main";
    }
}

TEST(LastRunReportFaults, AbortHasNoFaultRecordAndTheFatalPathsWriteAFatalDump) {
    for (const char* mode : {"abort", "halt"}) {
        const auto dir = crash_test_folder(std::string("dump_") + mode);
        run_child(kChild, {mode, "why"}, dir);
        const auto report = json_fields(dir / "psx_last_run_report.json", {"seh"});
        ASSERT_EQ(report.size(), 2u);
        // Neither ending comes from a bad memory access, so the fault record must be absent
        // altogether, not merely empty.
        EXPECT_EQ(report[1], "<missing>") << mode;
        const auto dumps = files_starting_with(dir, "psx_freeze_dump_psx-runtime_");
        ASSERT_EQ(dumps.size(), 1u) << mode;
        const auto d = json_fields(dumps[0], {"wedge_kind", "wedge_kind_name", "main_stack", "frame_count"});
        ASSERT_EQ(d.size(), 5u);
        EXPECT_EQ(d[0], "valid") << mode;
        EXPECT_EQ(d[1], "4");
        EXPECT_EQ(d[2], quoted("fatal"));
        EXPECT_EQ(d[3], "[]");
        EXPECT_EQ(d[4], "77");
    }
}

TEST(LastRunReportFaults, UnknownDispatchFailFastWritesTheReportItsMessageNames) {
    const auto dir = crash_test_folder("unknown_dispatch");
    const ChildResult run = run_child(kChild, {"unknown-dispatch"}, dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("see psx_last_run_report.json"), std::string::npos) << run.output;
    const auto f = json_fields(dir / "psx_last_run_report.json",
                               {"reason", "unknown_dispatch_tail.count", "unknown_dispatch_tail.entries.0.addr",
                                "unknown_dispatch_tail.entries.0.phys", "unknown_dispatch_tail.entries.0.ra"});
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], "valid");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open. The escaped quote is the one that opens the JSON
    // string.
    EXPECT_EQ(f[1].rfind("\"FAIL-FAST unknown dispatch: addr=0x80123450", 0), 0u) << f[1];
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], quoted("0x80123450"));
    EXPECT_EQ(f[4], quoted("0x00123450"));
    EXPECT_EQ(f[5], quoted("0x80010108"));
    EXPECT_TRUE(std::filesystem::exists(dir / "psx_crash.txt"));
}

// The child leaves its frozen loop only after finding a hard-freeze dump in its own folder, so
// exit code 0 already shows that the watchdog wrote one. The backend name is 40 characters long to
// force the cut to 31.
TEST(FreezeWatchdog, HardFreezeDumpsTheMainStackAndTheHeartbeatFollows) {
    const std::string backend(40, 'b');
    const auto dir = crash_test_folder("freeze");
    const ChildResult run = run_child(kChild, {"freeze", backend}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.output;

    const std::string cut(31, 'b');
    // The dump names carry the backend name cut to 31 characters; exactly one is of the hard freeze.
    std::filesystem::path hard;
    int hard_count = 0;
    for (const auto& dump : files_starting_with(dir, "psx_freeze_dump_" + cut + "_")) {
        const auto kind = json_fields(dump, {"wedge_kind_name"});
        // Dumps of another kind under the same name prefix are passed over. The count exposes a
        // second hard-freeze dump, which keeping the last path alone would hide.
        if (kind.size() == 2 && kind[1] == quoted("hard_freeze")) hard = dump, ++hard_count;
    }
    ASSERT_EQ(hard_count, 1);
    const auto d = json_fields(hard, {"wedge_kind_name", "backend", "main_stack", "frame_count",
                                      "heartbeat_ring.0.frame", "main_stack_samples", "caps.wtrace"});
    ASSERT_EQ(d.size(), 8u);
    EXPECT_EQ(d[0], "valid");
    EXPECT_EQ(d[1], quoted("hard_freeze"));
    EXPECT_EQ(d[2], quoted(cut));
    // The name can be found because the child keeps this function out of line and outside its
    // anonymous namespace.
    EXPECT_NE(d[3].find("crash_child_frozen_main_loop"), std::string::npos) << d[3];
    EXPECT_NE(d[5], "<missing>");
    EXPECT_EQ(d[6], "[]");
    EXPECT_EQ(d[7], "65536");

    const auto h = json_fields(dir / "psx_freeze_heartbeat.json",
                               {"backend", "frame_count", "fatal", "ring.0.frame", "automatic_freeze_dumps",
                                "automatic_freeze_dump_limit", "cpu.pc", "ram_peeks.jal_target.addr"});
    ASSERT_EQ(h.size(), 9u);
    EXPECT_EQ(h[0], "valid");
    EXPECT_EQ(h[1], quoted(cut));
    EXPECT_EQ(h[2], d[4]) << "the heartbeat was rewritten while the guest stood still";
    // The child starts its freeze only once the heartbeat file has shown at least 100000 frames,
    // so a smaller number here would mean a stale file.
    EXPECT_GE(std::stoull(h[2]), 100000u);
    EXPECT_EQ(h[3], "null");
    EXPECT_NE(h[4], "<missing>");
    EXPECT_EQ(h[6], "2");
    EXPECT_EQ(h[7], quoted("0x80010100"));
    EXPECT_EQ(h[8], quoted("0x80010000"));
}

}  // namespace
