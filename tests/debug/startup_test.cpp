// The debug server's start-up settings: the environment's values as start-up reads and checks them, the probe
// lists, the extra write-trace ranges, the function-trace filter, the range-list parser and the hot tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_startup.h"

namespace {

using EnvList = std::vector<std::pair<const char*, const char*>>;

// Sets the named variables for one case and removes them again.
class ScopedEnv {
public:
    // The list is taken by value and moved into the member because the destructor needs the names
    // again. setenv copies each string into the environment, and its last argument 1 replaces a
    // value that is already there.
    explicit ScopedEnv(EnvList vars) : vars_(std::move(vars)) {
        for (auto& [name, value] : vars_) ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // The variable is removed, not put back to an earlier value, so after a case it is unset
        // even if the shell that started the tests had set it.
        for (auto& [name, value] : vars_) ::unsetenv(name);
    }

private:
    // Only the pointers are kept, so the names must stay alive until the destructor has run.
    // String literals do, and so do locals declared before the ScopedEnv.
    EnvList vars_;
};

}  // namespace

// The whole text must be a number from 0 to 2, decimal or with 0x: "0x2" gives 2, while "1x" fails
// on its trailing letter and "3" on the range. Whatever is refused leaves the type at -1.
TEST(DebugStartup, ColdBootPadTypeIsOneWholeNumberBelowThree) {
    struct Case {
        const char* value;
        bool accepted;
        int32_t type;
    } cases[] = {{"0", true, 0},    {"2", true, 2},    {"0x2", true, 2}, {"3", false, -1},
                 {"1x", false, -1}, {"-1", false, -1}, {"", false, -1}};
    for (const Case& c : cases) {
        ScopedEnv env(EnvList{{"PSX_DEBUG_INITIAL_PAD_TYPE", c.value}});
        // Both streams are captured because the outcome decides which one speaks: an accepted type
        // is announced on stdout, a refused one on stderr.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const DebugStartupSettings s = debug_startup_read_settings();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.pad_type_set, c.accepted) << c.value;
        EXPECT_EQ(s.pad_type, c.type) << c.value;
        if (c.accepted) {
            EXPECT_EQ(out, "kelvardin: debug cold-boot pad type=" + std::to_string(c.type) + "\n");
        } else if (*c.value) {
            EXPECT_EQ(err, std::string("kelvardin: invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + c.value +
                               "' (expected 0, 1, or 2)\n");
        } else {
            // Joining the two streams lets one comparison show that neither printed anything.
            EXPECT_EQ(out + err, "") << "an empty value is no value";
        }
    }
}

TEST(DebugStartup, CycleWatchRecordedFrameAndReadWatch) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        bool cyc;
        // The end is 0 when the text gives a start alone. The maximum is 16 unless PSX_CYC_WATCH_N
        // sets it, and that value is brought into 1 to 1024: 0 becomes 1, 5000 becomes 1024 and 7
        // stays 7.
        uint32_t start, end, max;
        bool read_watch;
        // A read watch needs both addresses: "0x100" alone arms nothing and leaves both at 0.
        // Their order is not checked, so "0x300,0x200" is armed just as written.
        uint32_t lo, hi;
        bool record;
        // The frame is -1 while none is asked for, which keeps it apart from a real frame number.
        // The text may be decimal or hexadecimal: "0x10" is frame 16.
        int64_t frame;
    } cases[] = {
        {{{"PSX_CYC_WATCH", "0x80010000-0x80010100"}}, true, 0x80010000u, 0x80010100u, 16, false, 0, 0, false, -1},
        {{{"PSX_CYC_WATCH", "0x80010000"}, {"PSX_CYC_WATCH_N", "0"}}, true, 0x80010000u, 0, 1, false, 0, 0, false, -1},
        {{{"PSX_CYC_WATCH", "0x80010000+4"}, {"PSX_CYC_WATCH_N", "5000"}},
         true,
         0x80010000u,
         0,
         1024,
         false,
         0,
         0,
         false,
         -1},
        {{{"PSX_CYC_WATCH", "100"}, {"PSX_CYC_WATCH_N", "7"}}, true, 100, 0, 7, false, 0, 0, false, -1},
        {{{"PSX_READ_WATCH", "0x100,0x200"}}, false, 0, 0, 16, true, 0x100, 0x200, false, -1},
        {{{"PSX_READ_WATCH", "0x100"}}, false, 0, 0, 16, false, 0, 0, false, -1},
        {{{"PSX_READ_WATCH", "0x300,0x200"}}, false, 0, 0, 16, true, 0x300, 0x200, false, -1},
        {{{"PSX_RECORD_FRAME", "120"}}, false, 0, 0, 16, false, 0, 0, true, 120},
        {{{"PSX_RECORD_FRAME", "0x10"}}, false, 0, 0, 16, false, 0, 0, true, 16},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ScopedEnv env(c.env);
        const DebugStartupSettings s = debug_startup_read_settings();
        EXPECT_EQ(s.cycle_watch_set, c.cyc) << "case " << i;
        // The cycle watch's fields are compared only when it is armed, so the 0, 0 and 16 in the
        // other rows are fillers here. The read watch and the recorded frame below are compared in
        // every row, so their unset values count too.
        if (c.cyc) {
            EXPECT_EQ(s.cycle_watch_start, c.start) << "case " << i;
            EXPECT_EQ(s.cycle_watch_end, c.end) << "case " << i;
            EXPECT_EQ(s.cycle_watch_max, c.max) << "case " << i;
        }
        EXPECT_EQ(s.read_watch_set, c.read_watch) << "case " << i;
        EXPECT_EQ(s.read_watch_lo, c.lo) << "case " << i;
        EXPECT_EQ(s.read_watch_hi, c.hi) << "case " << i;
        EXPECT_EQ(s.record_frame_set, c.record) << "case " << i;
        EXPECT_EQ(s.record_frame, c.frame) << "case " << i;
    }
}

// An address without "0x" is read as decimal, as the variable has always been read, but never silently; text
// that holds no address arms nothing, and text after the range is named.
TEST(DebugStartup, CycleWatchSaysHowItReadTheAddresses) {
    struct Case {
        const char* value;
        bool armed;
        uint32_t start, end;
        // This is compared with everything printed on stderr, so an empty string demands silence.
        // "7" is also read as decimal but passes without a message, unlike "80010000", which is
        // 0x04C4DB10 when read that way.
        const char* said;  // on stderr
    } cases[] = {
        {"0x80010000-0x80010100", true, 0x80010000u, 0x80010100u, ""},
        {"80010000", true, 80010000u, 0,
         "kelvardin: PSX_CYC_WATCH='80010000': 80010000 is read as the decimal number 0x04C4DB10; write 0x80010000 "
         "for a hexadecimal address\n"},
        {"0x80010000-80010100", true, 0x80010000u, 80010100u,
         "kelvardin: PSX_CYC_WATCH='0x80010000-80010100': 80010100 is read as the decimal number 0x04C4DB74; write "
         "0x80010100 for a hexadecimal address\n"},
        {"0x80010000+4", true, 0x80010000u, 0,
         "kelvardin: PSX_CYC_WATCH='0x80010000+4': ignoring '+4' (expected START or START-END)\n"},
        {"pc", false, 0, 0, "kelvardin: PSX_CYC_WATCH='pc' holds no address; the cycle watch stays off\n"},
        {"7", true, 7, 0, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv env(EnvList{{"PSX_CYC_WATCH", c.value}});
        testing::internal::CaptureStderr();
        const DebugStartupSettings s = debug_startup_read_settings();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.value;
        EXPECT_EQ(s.cycle_watch_set, c.armed) << c.value;
        EXPECT_EQ(s.cycle_watch_start, c.start) << c.value;
        EXPECT_EQ(s.cycle_watch_end, c.end) << c.value;
    }
}

TEST(DebugStartup, ProbeListsAndBuiltInSets) {
    // This string is declared ahead of the table because one row keeps its c_str(), which must
    // stay valid and unchanged until the loop ends.
    std::string twenty;
    // The addresses are written in decimal, starting with 2147811332 for 0x80050004. The sixteenth
    // is 0x80050040, expected as 0x50040 without its segment bits, and the last four find no room.
    for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "," : "") + std::to_string(0x80050000 + 4 * i);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        // The expected order is the built-in set first, then the listed addresses. In the set 4
        // row 0x44580 is already in the set and is not added again, 0xA0001000 becomes 0x1000, and
        // 0 adds nothing, which makes ten.
        std::vector<uint32_t> probes;
    } cases[] = {
        {"set 0 with a KSEG0 address", {{"PSX_QZ_INTRO_PROBE", "0"}, {"PSX_PC_PROBE", "0x80044580"}}, {0x44580}},
        {"twenty addresses arm the first sixteen",
         {{"PSX_PC_PROBE", twenty.c_str()}},
         {0x50004, 0x50008, 0x5000C, 0x50010, 0x50014, 0x50018, 0x5001C, 0x50020, 0x50024, 0x50028, 0x5002C, 0x50030,
          0x50034, 0x50038, 0x5003C, 0x50040}},
        {"set 2",
         {{"PSX_QZ_INTRO_PROBE", "2"}},
         {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4}},
        {"set 4 keeps each address once, then the list",
         {{"PSX_QZ_INTRO_PROBE", "4"}, {"PSX_PC_PROBE", "0x44580 0xA0001000\t0"}},
         {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4, 0x1000}},
        {"text that is no set number takes the default set",
         {{"PSX_QZ_INTRO_PROBE", "intro"}},
         {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8}},
    };
    for (const Case& c : cases) {
        // Probes stay armed after the call that set them, so the list is emptied before each case;
        // the exact comparison below would otherwise see addresses of the case before.
        pc_probe_reset();
        ScopedEnv env(c.env);
        testing::internal::CaptureStdout();
        debug_startup_before_socket();
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<uint32_t> got;
        for (int i = 0; i < pc_probe_count(); ++i) got.push_back(pc_probe_address(i));
        EXPECT_EQ(got, c.probes) << c.name;
        EXPECT_TRUE(pc_probe_armed()) << c.name;
        EXPECT_EQ(pc_probe_sample_max(), 48) << c.name;
        // The line is searched for, not compared whole, since start-up may print others around it.
        // Its number is that of the probes armed: 16 for the row that lists twenty.
        EXPECT_NE(out.find("kelvardin: pc_probe armed (" + std::to_string(c.probes.size()) + " pcs)\n"),
                  std::string::npos)
            << c.name << ": " << out;
    }
    // Leaves no probe armed for tests that run later in the same process.
    pc_probe_reset();
}

// A comma, colon, semicolon or hyphen may part the two addresses, with blanks around it, but a
// blank alone does not. The end must be above the start, so equal addresses are refused as well.
TEST(DebugStartup, FunctionFilterNeedsARisingRange) {
    struct Case {
        const char* text;
        bool on;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000-0x80020000", true, 0x80010000u, 0x80020000u},
        {"0x80020000-0x80010000", false, 0, 0},
        {"0x1000 , 0x2000", true, 0x1000, 0x2000},
        {"0x1000:\t0x2000", true, 0x1000, 0x2000},
        {"0x1000;0x2000", true, 0x1000, 0x2000},
        {"0x1000 0x2000", false, 0, 0},
        {"0x1000-", false, 0, 0},
        {"-", false, 0, 0},
        {"0x1000-0x1000", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 0 shows that a refused text leaves no half-read range behind: "0x1000-"
        // has a readable start, yet both must still be 0.
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(debug_startup_parse_fn_filter(c.text, &lo, &hi), c.on) << c.text;
        EXPECT_EQ(lo, c.lo) << c.text;
        EXPECT_EQ(hi, c.hi) << c.text;
    }
}

// The numbers are hexadecimal without a prefix, so "f-10" rises from 15 to 16. One bad range
// refuses the whole list with -1, and the message counts ranges from 1: the trailing comma in
// "1000-2000," opens an empty range 2.
TEST(DebugStartup, ExtraWriteTraceRangesAreCheckedOrRefusedWhole) {
    struct Case {
        const char* text;
        int count;
        const char* error;
    } cases[] = {
        {"1000-2000", 1, ""},
        {" 1000 - 2000 ,\t80003000-80004000", 2, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
        {"2000-1000", -1, "range 1: hi must exceed lo (physical)"},
        {"1000-2000,80002000-00001000", -1, "range 2: hi must exceed lo (physical)"},
        {"1000-2000,zz", -1, "range 2: expected hex lo-hi"},
        {"1000-2000,", -1, "range 2: expected hex lo-hi"},
        {"1000 2000", -1, "range 1: expected hex lo-hi"},
        {"1000-2000;3000-4000", -1, "range 1: expected hex lo-hi"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(debug_startup_parse_wtrace_boot_ranges(c.text, &error), c.count) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Start-up prints the refusal and arms nothing; an accepted list is counted.
    {
        // The inner block ends this setting before the next one begins. Declared in the same
        // scope, the two would overlap on one variable.
        ScopedEnv env(EnvList{{"PSX_WTRACE_BOOT_RANGES", "2000-1000"}});
        testing::internal::CaptureStdout();
        debug_startup_after_socket();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "kelvardin: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra "
                  "write-ring ranges armed\n");
        EXPECT_EQ(debug_startup_wtrace_env_ranges(), 0);
    }
    ScopedEnv env(EnvList{{"PSX_WTRACE_BOOT_RANGES", "1000-2000,3000-4000"}});
    debug_startup_after_socket();
    EXPECT_EQ(debug_startup_wtrace_env_ranges(), 2);
}

TEST(DebugStartup, TraceRangeLists) {
    struct Case {
        const char* text;
        int capacity;
        // The result is the number of ranges stored, -1 for text or arguments that are refused, or
        // -2 when the list holds more ranges than the capacity. With -2 the ranges that fitted are
        // still stored, as the first row shows.
        int result;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    } cases[] = {
        {"0x1000,0x2000; 0x3000,0x4000", 1, -2, {{0x1000, 0x2000}}},
        {"0x1000,0x2000; 0x3000,0x4000", 2, 2, {{0x1000, 0x2000}, {0x3000, 0x4000}}},
        {"0x2000,0x1000", 4, -1, {}},
        {"   ", 4, 0, {}},
        {"", 4, 0, {}},
        {" 0x80001000 , 0xA0002000 ", 4, 1, {{0x1000, 0x2000}}},
        {"4096,8192", 4, 1, {{4096, 8192}}},
        {"-1,0x10", 4, -1, {}},
        {"0x1000,0x100000000", 4, -1, {}},
        {"0x1000 0x2000", 4, -1, {}},
        {"0x1000,0x2000;", 4, -1, {}},
        {"0x1000,0x2000 x", 4, -1, {}},
        {"0x1000,0x2000", -1, -1, {}},
    };
    for (const Case& c : cases) {
        // The array must hold at least the largest capacity in the table, which is 4, or the
        // parser could write past its end.
        DebugTraceRange items[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, items, c.capacity), c.result) << c.text;
        // Only the ranges a row names are compared, so a row with none makes no promise about what
        // a refused list leaves in the array.
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(items[i].lo, c.ranges[i].first) << c.text;
            EXPECT_EQ(items[i].hi, c.ranges[i].second) << c.text;
        }
    }
    DebugTraceRange one[1];
    // A null text is an error, unlike an empty or blank one, which is a list of no ranges and
    // gives 0.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1,0x2", nullptr, 1), -1);
}

TEST(DebugStartup, HotTableCountsAndDropsAfterSixteenOccupiedSlots) {
    // Address 0 marks a free slot, which is why 0 itself cannot be counted.
    std::vector<uint32_t> addresses(kHotSlots, 0);
    std::vector<uint64_t> counts(kHotSlots, 0);
    uint64_t drops = 0;
    const uint32_t address = 0x80012340u;
    phot_add_to(addresses.data(), counts.data(), &drops, address);
    phot_add_to(addresses.data(), counts.data(), &drops, address);
    phot_add_to(addresses.data(), counts.data(), &drops, 0);  // ignored
    // This repeats the table's own hash and must change along with it. Only the low 12 bits pick
    // the slot, so the overflow of the product does no harm: 0x80012340 / 4 is 0x200048D0, and
    // times 2481 it ends in 0x7D0, slot 2000.
    const uint32_t h = (address / 4) * 2481u;
    EXPECT_EQ(addresses[h & 0xFFF], address);
    EXPECT_EQ(counts[h & 0xFFF], 2u);
    // Neither the repeated address nor the ignored 0 counts as a drop.
    EXPECT_EQ(drops, 0u);
    // Sixteen other addresses in its probe run: the next new address there is dropped, not stored.
    std::fill(addresses.begin(), addresses.end(), 0);
    // Fills slots 2000 to 2015 with values that are neither 0 nor the address, so the search finds
    // no free slot and no match. The mask after the addition would wrap a run that reaches the
    // table's end.
    for (uint32_t k = 0; k < 16; ++k) addresses[(h + k) & 0xFFF] = 0x1000 + k;
    phot_add_to(addresses.data(), counts.data(), &drops, address);
    EXPECT_EQ(drops, 1u);
    // The occupants must be unchanged: a full run turns the newcomer away and does not evict an
    // older entry.
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(addresses[(h + k) & 0xFFF], 0x1000 + k);
}

// Expects a build whose host sampler is unsupported: each query answers 0, and asking for sample 0
// reports that there is none.
TEST(DebugStartup, HostSamplerHasNoSamples) {
    HostSample sample{};
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_seq(), 0u);
    EXPECT_EQ(host_sampler_image_base(), 0u);
    EXPECT_EQ(host_sampler_get(0, &sample), 0);
}
