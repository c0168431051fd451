// The reverb unit on a known impulse, its work-area addressing and its interrupt checks.
#include "spu_fixture.h"

namespace {

constexpr uint32_t kRevStart = 0x1F801DA2u;

class SpuReverb : public SpuMachine {
protected:
    // One reflection path made visible: the same-side reflection of the left input feeds comb 1, and the
    // all-pass stages pass it through unchanged. Every other path reads and writes its own empty place.
    void impulse_setup() {
        spu_write(kRevStart, 0xE000);  // work area 0x70000..0x7FFFF
        const std::pair<uint32_t, uint16_t> regs[] = {
            {0x1F801DFCu, 0x7FFF}, {0x1F801DFEu, 0x7FFF},  // input volumes
            {0x1F801DC4u, 0x7FFF},                         // reflection filter
            {0x1F801DC6u, 0x7FFF},                         // comb 1 volume
            {0x1F801D84u, 0x7FFF}, {0x1F801D86u, 0x7FFF},  // output volumes
            {0x1F801DD4u, 0xE100}, {0x1F801DD6u, 0xE110},  // same-side destinations
            {0x1F801DE0u, 0xE120}, {0x1F801DE2u, 0xE130},  // same-side sources
            {0x1F801DE4u, 0xE140}, {0x1F801DE6u, 0xE150},  // cross-side destinations
            {0x1F801DF0u, 0xE160}, {0x1F801DF2u, 0xE170},  // cross-side sources
            {0x1F801DD8u, 0xE100}, {0x1F801DDAu, 0xE110},  // comb 1 reads the same-side destinations
            {0x1F801DDCu, 0xE180}, {0x1F801DDEu, 0xE180}, {0x1F801DE8u, 0xE180},
            {0x1F801DEAu, 0xE180}, {0x1F801DECu, 0xE180}, {0x1F801DEEu, 0xE180},
            {0x1F801DF4u, 0xE200}, {0x1F801DF6u, 0xE210},  // all-pass 1 destinations
            {0x1F801DF8u, 0xE300}, {0x1F801DFAu, 0xE310},  // all-pass 2 destinations
        };
        for (auto [a, v] : regs) spu_write(a, v);
    }
    static int16_t ram16(uint32_t a) {
        int16_t v;
        spu_ram_peek(a, &v, 2);
        return v;
    }
    static int32_t rev_out(int ch) { return field<int32_t>(snapshot(), kGlobalBase + 40 + 4 * uint32_t(ch)); }
    static uint32_t rev_cur() { return field<uint32_t>(snapshot(), kGlobalBase + 27); }
};

TEST_F(SpuReverb, ImpulseThroughOneReflection) {
    impulse_setup();
    reverb_step(0x4000, 0, 1);
    EXPECT_EQ(ram16(0x70800), 0x3FFE) << "(0x7FFF x (0x3FFF + 0 - 0)) >> 15 written at the same-side destination";
    EXPECT_EQ(ram16(0x71000), 16381) << "all-pass 1 stores its input";
    EXPECT_EQ(ram16(0x71800), 16381) << "all-pass 2 stores its input";
    EXPECT_EQ(rev_out(0), 16380);
    EXPECT_EQ(rev_out(1), 0);
    EXPECT_EQ(rev_cur(), 0x70002u);
    // The next step works one sample further on: the impulse stays behind in the delay line.
    reverb_step(0, 0, 1);
    EXPECT_EQ(ram16(0x70800), 0x3FFE);
    EXPECT_EQ(ram16(0x70802), 0) << "silence in, a full-strength filter follows it";
    EXPECT_EQ(rev_out(0), 0);
}

TEST_F(SpuReverb, MasterEnableClearOnlySkipsTheWrites) {
    impulse_setup();
    spu_write(0x1F801DD0u, 0x7FFF);  // all-pass volumes
    spu_write(0x1F801DD2u, 0x7FFF);
    uint8_t* ram = spu_get_ram_ptr();
    ram[0x70800] = 0x00;
    ram[0x70801] = 0x10;  // comb 1 left reads 0x1000
    std::vector<uint8_t> before(ram, ram + 0x80000);
    reverb_step(0x4000, 0x4000, 0);
    EXPECT_EQ(std::memcmp(before.data(), ram, 0x80000), 0);
    EXPECT_NE(rev_out(0), 0) << "the output still follows what the area holds";
    EXPECT_EQ(rev_cur(), 0x70002u);
}

TEST_F(SpuReverb, WorkAreaWrapsInsideItself) {
    struct Case {
        uint16_t start;
        std::vector<uint32_t> cur_after_steps;
    };
    const Case cases[] = {
        {0xFFFF, {0x7FFFA, 0x7FFFC, 0x7FFFE, 0x7FFF8, 0x7FFFA}},
        {0x0000, {0x2, 0x4}},
    };
    for (const Case& c : cases) {
        SetUp();
        impulse_setup();
        spu_write(kRevStart, c.start);
        uint8_t* ram = spu_get_ram_ptr();
        if (c.start == 0) {
            // From the last halfword the address wraps to 0.
            std::vector<uint8_t> snap = snapshot();
            set_field<uint32_t>(snap, kGlobalBase + 27, 0x7FFFE);
            ASSERT_EQ(spu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
            reverb_step(0x4000, 0x4000, 1);
            EXPECT_EQ(rev_cur(), 0u);
            continue;
        }
        for (uint32_t expected : c.cur_after_steps) {
            reverb_step(0x7FFF, 0x7FFF, 1);
            EXPECT_EQ(rev_cur(), expected);
        }
        for (uint32_t a = 0; a < 0x7FFF8; ++a) ASSERT_EQ(ram[a], 0) << "write outside the 8-byte area at " << a;
    }
}

TEST_F(SpuReverb, WorkAreaAccessesHitTheInterruptAddress) {
    for (bool enabled : {true, false}) {
        SetUp();
        impulse_setup();
        spu_write(kIrqAddr, 0xE100);  // the same-side destination, written by every step
        spu_write(kSpuCnt, enabled ? 0x0040 : 0x0000);
        ack_irqs();
        reverb_step(0, 0, 0);  // reads alone are enough
        EXPECT_EQ((istat() & kIrqBit) != 0, enabled);
    }
}

TEST_F(SpuReverb, RunsAtHalfRateInsideTheMix) {
    // A constant CD input into the reverb: outputs change only on every second sample.
    impulse_setup();
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x7FFF);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    std::vector<int16_t> cd(64 * 2, 0);
    spu_cd_audio_push(cd.data(), 64);
    spu_write(kSpuCnt, 0x8000 | 0x80 | 0x04 | 0x01);
    const uint32_t before = rev_cur();
    advance_samples(10);
    EXPECT_EQ(rev_cur(), before + 10) << "five reverb steps of two bytes";
}

}  // namespace
