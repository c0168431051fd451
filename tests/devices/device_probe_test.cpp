// Devices as a program that probes the hardware sees them: the guest program device_probe loads from the
// second expansion region at every width, times loads from the sound unit's registers with root counter 2,
// and reads the MDEC's monochrome output at both depths. It runs as generated code and in the interpreter,
// which must agree at every exit to the dispatch loop (registers and cycle count); then what the program saw
// is checked against the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "tests/guest/device_probe.h"
#include "tests/recompiler/guest_image.h"

extern "C" {
const PsxGameTables* dvp_psx_game_tables(void);
}

namespace {

struct Exit {
    CPUState ctx;
    uint64_t cycles;
};

class DeviceProbeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(DEVICE_PROBE_EXE, &image));
        start = rc_test::map_symbol(DEVICE_PROBE_MAP, "_start");
        exit_at = rc_test::map_symbol(DEVICE_PROBE_MAP, "guest_exit");
        probe_at = rc_test::map_symbol(DEVICE_PROBE_MAP, "device_probe");
        ASSERT_NE(exit_at, 0u);
        ASSERT_NE(probe_at, 0u);
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        mmio_reload_env_switches_for_test();
    }
    void TearDown() override { psx_game_tables_install(nullptr); }

    void fresh() {
        rc_test::boot_machine(&ctx);
        interrupts_init();
        dma_init();
        mdec_init();
        spu_init();
        timers_init();
        rc_test::load_program(&ctx, image);
        psx_cyc_batch_flush();
    }
    DeviceProbe seen() const {
        DeviceProbe p;
        std::memcpy(&p, memory_get_ram_ptr() + (probe_at & 0x1FFFFFu), sizeof p);
        return p;
    }

    // Runs the program as generated code, then again in the interpreter up to each of the native run's exits;
    // returns what the program saw, the same both ways.
    DeviceProbe run_in_lockstep() {
        fresh();
        psx_game_tables_install(dvp_psx_game_tables());
        psx_write_word(exit_at, 0x0000004Du);  // the lookup refuses the changed exit loop: the run stops there
        std::vector<Exit> exits;
        const uint32_t left = rc_test::run_from(&ctx, start, rc_test::run_game_native, [&](CPUState* x, uint32_t) {
            exits.push_back({*x, psx_get_cycle_count()});
        });
        EXPECT_EQ(left, exit_at);
        EXPECT_FALSE(exits.empty());
        const DeviceProbe native = seen();
        psx_game_tables_install(nullptr);

        fresh();
        ctx.pc = start;
        for (size_t k = 0; k < exits.size(); ++k) {
            const Exit& want = exits[k];
            uint64_t steps = 0;
            int r = PSX_INTERP_OK;
            // A loop head is reached once per pass: the exit is the first arrival with at least its cycles.
            do {
                r = psx_interp_run_for_test(&ctx, want.ctx.pc, 100000000, &steps);
                psx_cyc_batch_flush();
                if (r == PSX_INTERP_OK && psx_get_cycle_count() < want.cycles)
                    psx_interp_run_for_test(&ctx, 0xFFFFFFFFu, 1, &steps);
            } while (r == PSX_INTERP_OK && psx_get_cycle_count() < want.cycles);
            EXPECT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_PC_ZERO) << "exit " << k << " result " << r;
            EXPECT_EQ(ctx.pc, want.ctx.pc) << "exit " << k;
            EXPECT_EQ(0, std::memcmp(ctx.gpr, want.ctx.gpr, sizeof ctx.gpr)) << "exit " << k;
            EXPECT_EQ(psx_get_cycle_count(), want.cycles) << "exit " << k;
            if (HasFailure()) break;
        }
        const DeviceProbe interpreted = seen();
        EXPECT_EQ(0, std::memcmp(&native, &interpreted, sizeof native)) << "the two runs saw different devices";
        return native;
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    uint32_t start = 0, exit_at = 0, probe_at = 0;
};

TEST_F(DeviceProbeProgram, SecondExpansionRegionReadsAllOnesAtEveryWidth) {
    const DeviceProbe p = run_in_lockstep();
    const uint32_t sites[PROBE_OPEN_BUS_SITES] = PROBE_OPEN_BUS_SITE_LIST;
    for (int i = 0; i < PROBE_OPEN_BUS_SITES; ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << "site 0x" << sites[i]);
        EXPECT_EQ(p.open_word[i], 0xFFFFFFFFu);
        EXPECT_EQ(p.open_half[i], 0xFFFFu);
        EXPECT_EQ(p.open_half_signed[i], 0xFFFFFFFFu);
        EXPECT_EQ(p.open_byte[i], 0xFFu);
        EXPECT_EQ(p.open_byte_signed[i], 0xFFFFFFFFu);
    }
}

TEST_F(DeviceProbeProgram, SoundUnitLoadsCostTheirWaitOnce) {
    const DeviceProbe p = run_in_lockstep();
    // Back to back into one register, each load pays its issue cycle, 2 and the region's wait: 16 for a
    // halfword, 36 for a word. Around them the two counter reads cost the same in each measurement.
    EXPECT_EQ(p.spu_ticks_halves - p.spu_ticks_none, 100u * (1 + 2 + 16));
    EXPECT_EQ(p.spu_ticks_words - p.spu_ticks_none, 100u * (1 + 2 + 36));
}

// At 4-bit depth the console rounds each 8-bit pixel to min(15, (v + 8) >> 4) (signed output: the same with the
// top bit flipped) and packs two pixels to a byte, the first in the low nibble.
TEST_F(DeviceProbeProgram, MdecFourBitOutputRoundsEachPixelAndPacksTwoPerByte) {
    const DeviceProbe p = run_in_lockstep();
    const struct {
        const char* name;
        int bytes, nibbles;  // runs of the program: 8-bit and 4-bit output of the same blocks
        int flip;            // what the sign flag flips: the 8-bit pixel's top bit, the nibble's top bit
    } pairs[] = {{"unsigned", 0, 1, 0}, {"signed", 2, 3, 1}};
    // The flat blocks' unsigned pixel and its nibble; keeping the high nibble gets the rows marked * wrong.
    const struct {
        uint8_t pixel, nibble;
    } levels[PROBE_MDEC_LEVELS] = {
        {0x00, 0x0},
        {0x07, 0x0},
        {0x08, 0x1} /* * */,
        {0x0F, 0x1} /* * */,
        {0x17, 0x1},
        {0x18, 0x2} /* * */,
        {0x77, 0x7},
        {0x78, 0x8} /* * */,
        {0x80, 0x8},
        {0x88, 0x9} /* * */,
        {0xE7, 0xE},
        {0xE8, 0xF} /* * */,
        {0xF0, 0xF},
        {0xF7, 0xF},
        {0xF8, 0xF} /* clamped */,
        {0xFC, 0xF} /* clamped */,
        {0xFF, 0xF} /* clamped */,
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        // The flat blocks: every pixel of block b is the table's level b, 64 to a block.
        ASSERT_EQ(p.mdec_level_words[pair.bytes], PROBE_MDEC_LEVELS * 16u);
        ASSERT_EQ(p.mdec_level_words[pair.nibbles], PROBE_MDEC_LEVELS * 8u);
        auto level_byte = [&](int run, int i) { return uint8_t(p.mdec_level_out[run][i / 4] >> (8 * (i % 4))); };
        for (int b = 0; b < PROBE_MDEC_LEVELS; ++b) {
            const uint8_t pixel = uint8_t(levels[b].pixel ^ (pair.flip ? 0x80 : 0));
            const uint8_t nibble = uint8_t(levels[b].nibble ^ (pair.flip ? 0x8 : 0));
            SCOPED_TRACE(testing::Message() << std::hex << "8-bit pixel 0x" << int(pixel));
            for (int i = 0; i < 64; ++i) ASSERT_EQ(level_byte(pair.bytes, 64 * b + i), pixel) << "pixel " << i;
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(level_byte(pair.nibbles, 32 * b + i), nibble | nibble << 4) << "byte " << i;
        }

        // The varied blocks: each byte holds two neighbouring pixels, each rounded from its 8-bit value.
        ASSERT_EQ(p.mdec_words[pair.bytes], PROBE_MDEC_BLOCKS * 16u);
        ASSERT_EQ(p.mdec_words[pair.nibbles], PROBE_MDEC_BLOCKS * 8u);  // half the words per block
        auto byte_of = [&](int run, int i) { return uint8_t(p.mdec_out[run][i / 4] >> (8 * (i % 4))); };
        std::set<int> levels_seen;
        for (int px = 0; px < PROBE_MDEC_BLOCKS * 64; ++px) {
            const int unsigned_pixel = byte_of(pair.bytes, px) ^ (pair.flip ? 0x80 : 0);
            const int level = std::min(15, (unsigned_pixel + 8) >> 4) ^ (pair.flip ? 0x8 : 0);
            const int packed = byte_of(pair.nibbles, px / 2);
            EXPECT_EQ(px % 2 ? packed >> 4 : packed & 0xF, level) << "pixel " << px;
            levels_seen.insert(level);
        }
        // The blocks differ from pixel to pixel, so the nibble order shows.
        EXPECT_NE(byte_of(pair.nibbles, 0) & 0xF, byte_of(pair.nibbles, 0) >> 4);
        EXPECT_GE(levels_seen.size(), 8u);
    }
}

}  // namespace
