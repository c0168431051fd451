// The boot shell's start-up and GPU routines on our own ROM: the start-up's window widening and BSS clear,
// the display set-up, the per-frame clear in both forms, the
// vertex word and the vertical-blank wait on both of its paths, each run natively (generated shell
// routines) and interpreted in lockstep, with the words written to the GPU's ports and the interrupt
// registers compared between the two runs.
#include <functional>
#include <string>
#include <vector>

#include "tests/rom/shell_machine.h"

namespace {

using namespace shell_test;

constexpr uint32_t kReadyWait = 0x80031428u, kClear = 0x8003144Cu, kVBlankWait = 0x800315A8u, kGpuInit = 0x80031694u,
                   kVertex = 0x80031BDCu, kWaitCallback = 0x80031DACu;
constexpr uint32_t kStartUp = 0x80030000u, kMainProgram = 0x80030064u;
constexpr uint32_t vBufferFlag = 0x44D9Cu, vPhaseFlag = 0x44D98u;

TEST(ShellStartUp, WidensTheExpansionWindowClearsTheBssAndEntersTheMainProgram) {
    struct Case {
        uint32_t delay, written;
    } cases[] = {{0x00013243u, 0x00083243u},
                 {0x00080000u, 0x00080000u},
                 {0x7FFF0000u, 0x7FFF0000u},
                 {0xFFFF0000u, 0x00080000u}};  // negative: counted up as a signed value
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        auto marks = [c](CPUState*) {
            psx_write_word(kExp2Delay, c.delay);
            for (uint32_t a = 0x43D40; a < 0x4508C; a += 4) poke32(a, 0xA5A5A5A5u);
        };
        // The start-up enters the main program with a0 = 1, a1 = the shell's block and the kernel main's ra.
        Call call{kStartUp, 0, 0, 0, 0, marks};
        call.stop = kMainProgram;
        const std::vector<IoWrite> io = run_call("start-up", call, nullptr, [&] {
            EXPECT_EQ(last_native().gpr[4], 1u);
            EXPECT_EQ(last_native().gpr[5], 0x80033B5Cu);
            EXPECT_EQ(last_native().gpr[31], kSentinel);
            EXPECT_EQ(peek32(0x43D40), 0xA5A5A5A5u);
            EXPECT_EQ(peek32(0x45088), 0xA5A5A5A5u);
            for (uint32_t a = 0x43D44; a < 0x45088; a += 4) ASSERT_EQ(peek32(a), 0u) << std::hex << a;
        });
        EXPECT_EQ(io, (std::vector<IoWrite>{{kExp2Delay, c.written}}));
    }
}

TEST(ShellGpu, InitialisationSetsTheDisplayModeOfTheRegionAndTheSameRangesForBoth) {
    for (uint32_t pal : {0u, 1u}) {
        SCOPED_TRACE(pal);
        const std::vector<IoWrite> want = {{kGP1, 0},           {kGP1, pal ? 0x0800002Fu : 0x08000027u},
                                           {kGP1, 0x06C60260u}, {kGP1, 0x0703FC10u},
                                           {kGP1, 0x05000800u}, {kGP0, 0xE3000000u},
                                           {kGP0, 0xE4077E7Fu}, {kGP0, 0xE5000000u}};
        EXPECT_EQ(run_call("init", {kGpuInit, pal}), want);
    }
}

TEST(ShellGpu, TheClearFillsWithTheLowThreeBytesAndTheSwappingFormAlternatesHalves) {
    const std::vector<IoWrite> plain = {{kGP0, 0x02102030u}, {kGP0, 0}, {kGP0, 0x01E00280u}};
    EXPECT_EQ(run_call("clear", {kClear, 0, 0xFF102030u, 0, 0, [](CPUState*) { poke32(vBufferFlag, 7); }}, nullptr,
                       [] { EXPECT_EQ(peek32(vBufferFlag), 7u) << "the plain clear leaves the flag alone"; }),
              plain);
    struct Case {
        uint32_t flag_before;
        std::vector<IoWrite> want;
    } cases[] = {
        {0,
         {{kGP1, 0x05000280u},
          {kGP0, 0xE3000000u},
          {kGP0, 0xE4077E7Fu},
          {kGP0, 0xE5000000u},
          {kGP0, 0x02102030u},
          {kGP0, 0},
          {kGP0, 0x01E00280u}}},
        {1,
         {{kGP1, 0x05000000u},
          {kGP0, 0xE3000280u},
          {kGP0, 0xE4077CFFu},
          {kGP0, 0xE5000280u},
          {kGP0, 0x02102030u},
          {kGP0, 0x280u},
          {kGP0, 0x01E00280u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag_before);
        const uint32_t f = c.flag_before;
        EXPECT_EQ(run_call("swap", {kClear, 1, 0x00102030u, 0, 0, [f](CPUState*) { poke32(vBufferFlag, f); }}, nullptr,
                           [f] { EXPECT_EQ(peek32(vBufferFlag), f ^ 1u); }),
                  c.want);
    }
}

TEST(ShellGpu, VertexWordsAreCentredPixelsWithSixteenBitsEach) {
    struct Case {
        int32_t x, y;
        uint32_t word;
    } cases[] = {{0, 0, 0x00F00140u},
                 {-(320 << 17), -(240 << 17), 0},
                 {-(321 << 17), 10 << 17, 0x00FAFFFFu},  // x = -1 keeps only its low 16 bits
                 {(1 << 17) + 0x1FFFF, -(1 << 17) - 1, 0x00EE0141u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        uint32_t v0 = 0;
        const std::vector<IoWrite> io = run_call("vertex",
                                                 {kVertex, 0x80100000u, 0, 0, 0,
                                                  [c](CPUState*) {
                                                      poke32(0x100000, uint32_t(c.x));
                                                      poke32(0x100004, uint32_t(c.y));
                                                  }},
                                                 &v0);
        EXPECT_EQ(v0, c.word);
        EXPECT_EQ(io, (std::vector<IoWrite>{{kGP0, c.word}}));
    }
    uint32_t v0 = 0;
    EXPECT_TRUE(run_call("ready", {kReadyWait}, &v0).empty());
    EXPECT_EQ(v0, 0x04000000u);
}

TEST(ShellGpu, TheVerticalBlankWaitEndsOnTheNextFieldOrTheInterruptBit) {
    // GPUSTAT path, interlaced 640 x 480 as the set-up leaves it: each call returns on the field the phase
    // flag asks for and flips the flag; two calls in a row see two different fields.
    auto interlaced = [](CPUState*) {
        psx_write_word(kGP1, 0x08000027u);
        poke32(vPhaseFlag, 0);
    };
    uint32_t stat_after = 0;
    run_call("field 0", {kVBlankWait, 1, kWaitCallback, 0, 0, interlaced}, nullptr, [&] {
        EXPECT_EQ(peek32(vPhaseFlag), 1u);
        stat_after = psx_read_word(kGP1);
    });
    EXPECT_EQ(stat_after >> 31, 1u);
    EXPECT_EQ(stat_after & 0x2000u, 0u);
    run_call("field 1",
             {kVBlankWait, 1, kWaitCallback, 0, 0,
              [&](CPUState* c) {
                  interlaced(c);
                  poke32(vPhaseFlag, 5);
              }},
             nullptr, [&] {
                 EXPECT_EQ(peek32(vPhaseFlag), 0u);
                 stat_after = psx_read_word(kGP1);
             });
    EXPECT_EQ(stat_after >> 31, 0u);
    EXPECT_NE(stat_after & 0x2000u, 0u);

    // Interrupt path with the bit already set: I_MASK written twice, only bit 0 of I_STAT acknowledged.
    const std::vector<IoWrite> io = run_call("interrupt",
                                             {kVBlankWait, 0, kWaitCallback, 0, 0,
                                              [](CPUState*) {
                                                  psx_write_word(kIMask, 0x0004u);
                                                  psx_irq_raise(0, 0);
                                                  psx_irq_raise(2, 0);
                                              }},
                                             nullptr, [] {
                                                 EXPECT_EQ(psx_irq_get_stat() & 5u, 4u);
                                                 EXPECT_EQ(psx_irq_get_mask(), 4u);
                                             });
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(io[0], (IoWrite{kIMask, 5}));
    EXPECT_EQ(io[1].address, kIStat);
    EXPECT_EQ(io[1].value & 5u, 4u);
    EXPECT_EQ(io[2], (IoWrite{kIMask, 4}));
}

}  // namespace
