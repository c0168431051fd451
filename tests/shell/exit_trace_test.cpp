// Exit trace: its exact bytes for an empty, a short and a wrapped function-call trace.
#include <gtest/gtest.h>

#include "cpu/fntrace.h"
#include "diag/diag.h"
#include "shell/exit_trace.h"
#include "shell_test_support.h"

namespace {

// Stands in for reading guest memory. The value depends on the address, so a word read from the
// wrong place shows up in the text: 0x801FFEC0 gives 0x25BA5B65.
uint32_t fake_word(uint32_t address) { return address ^ 0xA5A5A5A5u; }

// Builds the closing part of the trace: 40 words starting 64 bytes below the stack pointer, which
// is first rounded down to a multiple of 4. For 0x801FFF02 the base is 0x801FFF00, so the lines
// run from 0x801FFEC0 to 0x801FFF5C, 16 words below the base and 24 from it upwards.
std::string expected_stack(uint32_t sp) {
    std::string out = "  ],\n  \"stack\": [\n";
    const uint32_t b = sp & ~3u;
    for (int i = 0; i < 40; ++i) {
        char line[96];
        const uint32_t a = b - 64 + uint32_t(i) * 4;
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, fake_word(a),
                      i < 39 ? "," : "");
        out += line;
    }
    return out + "  ]\n}\n";
}

// Stores a record where sequence number n lives in the ring; the mask works as a remainder because
// the ring size is a power of two. Each printed field gets a different offset from base, so
// swapped fields are noticed: base 0x100 prints frame 257, target 0x102 and sp 0x109.
void set_record(uint64_t n, uint32_t base) {
    FnTraceEntry& r = g_fntrace_ring[n & (kFnTraceRingSize - 1)];
    r = FnTraceEntry{base + 1, base + 2, base + 3, base + 4, base + 5, 0, 0, 0, base + 9};
}

class ExitTrace : public ::testing::Test {
protected:
    // The sequence counter is global; zeroing it keeps one test's records out of the next test's
    // tail.
    void TearDown() override { g_fntrace_seq = 0; }
};

TEST_F(ExitTrace, NoTracedCallGivesAnEmptyTail) {
    g_fntrace_seq = 0;
    // The unaligned stack pointer must be printed as given in final_sp, while the stack lines
    // start from the rounded address.
    const std::string text = exit_trace_text(0x80010000u, 0xBFC00100u, 0x801FFF02u, fake_word);
    const std::string head =
        "{\n  \"final_pc\": \"0x80010000\",\n  \"final_ra\": \"0xBFC00100\",\n  \"final_sp\": \"0x801FFF02\",\n"
        "  \"fntrace_seq\": 0,\n  \"tail\": [\n";
    EXPECT_EQ(text, head + expected_stack(0x801FFF02u));
}

TEST_F(ExitTrace, ShortTraceListsEveryRecordWithCommasBetween) {
    // The counter holds the number of the next record, so 2 means that records 0 and 1 exist.
    g_fntrace_seq = 2;
    set_record(0, 0x100);
    set_record(1, 0x200);
    const std::string text = exit_trace_text(0, 0, 0x801FFF00u, fake_word);
    const std::string head =
        "{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x00000000\",\n  \"final_sp\": \"0x801FFF00\",\n"
        "  \"fntrace_seq\": 2,\n  \"tail\": [\n"
        "    {\"seq\":0,\"frame\":257,\"target\":\"0x00000102\",\"ra\":\"0x00000103\",\"sp\":\"0x00000109\","
        "\"a0\":\"0x00000104\",\"a1\":\"0x00000105\"},\n"
        "    {\"seq\":1,\"frame\":513,\"target\":\"0x00000202\",\"ra\":\"0x00000203\",\"sp\":\"0x00000209\","
        "\"a0\":\"0x00000204\",\"a1\":\"0x00000205\"}\n";
    EXPECT_EQ(text, head + expected_stack(0x801FFF00u));
}

TEST_F(ExitTrace, LongTraceKeepsTheLast128ThroughTheRingWrap) {
    // Sequence numbers straddle the ring's end, so the tail reads both ends of the ring.
    const uint64_t seq = uint64_t(kFnTraceRingSize) + 50;
    g_fntrace_seq = seq;
    // The tail runs from ring size - 78 to ring size + 49: 78 records in the last slots and 50
    // wrapped into the first. Using n as the base ties each record's contents to its sequence
    // number.
    for (uint64_t n = seq - 128; n < seq; ++n) set_record(n, uint32_t(n));
    const std::string text = exit_trace_text(1, 2, 3, fake_word);
    const size_t first = text.find("{\"seq\":");
    ASSERT_NE(first, std::string::npos);
    // 7 is the length of the text before the number, so this compares the first listed record's
    // label and its digits.
    EXPECT_EQ(text.compare(first, 7 + std::to_string(seq - 128).size(), "{\"seq\":" + std::to_string(seq - 128)), 0);
    size_t lines = 0;
    for (size_t p = text.find("{\"seq\":"); p != std::string::npos; p = text.find("{\"seq\":", p + 1)) ++lines;
    EXPECT_EQ(lines, 128u);
    // The newest record sits in a wrapped slot. Its frame is n + 1, which shows that the slot was
    // read for the right sequence number.
    EXPECT_NE(text.find("{\"seq\":" + std::to_string(seq - 1) + ",\"frame\":" + std::to_string(uint32_t(seq - 1) + 1)),
              std::string::npos);
    EXPECT_NE(text.find("\"a1\":\"0x"), std::string::npos);
    EXPECT_EQ(text.find("},\n  ],"), std::string::npos);  // no comma after the last tail line
}

TEST_F(ExitTrace, WriteReplacesTheFileWhole) {
    TempFolder t;
    write_text(t / "psx_cps_exit_trace.json", "stale content that is longer than nothing");
    g_fntrace_seq = 0;
    ASSERT_TRUE(write_exit_trace(t / "psx_cps_exit_trace.json", 5, 6, 7, fake_word));
    // Comparing the whole file shows that nothing of the old contents remains before or after the
    // new text.
    EXPECT_EQ(read_text(t / "psx_cps_exit_trace.json"), exit_trace_text(5, 6, 7, fake_word));
    // The parent folder does not exist: the write must report failure rather than create it.
    EXPECT_FALSE(write_exit_trace(t / "missing" / "trace.json", 5, 6, 7, fake_word));
}

}  // namespace
