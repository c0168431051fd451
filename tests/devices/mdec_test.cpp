/*
 * Drives the PlayStation's motion decoder through its data and status ports and checks what comes
 * out against values worked out by hand. A typical test uploads the scale and luma tables, sends a
 * decode command with its run-length halfwords, then drains the output as bytes. The order
 * matters, because a block is computed with the tables held when its command runs. Other tests
 * call the colour converters directly, compare bulk transfers with single-word port access, or
 * save and reload the decoder's state as a byte snapshot.
 */
#include <cstring>
#include <vector>

#include "device_fixture.h"
#include "devices/mdec_internal.h"

namespace {

constexpr uint32_t kData = 0x1F801820u;
constexpr uint32_t kStatus = 0x1F801824u;

class Mdec : public DeviceMachine {
protected:
    static void send(const std::vector<uint32_t>& words) {
        for (uint32_t w : words) mdec_write(kData, w);
    }
    // Packs two halfwords into each word, the first in the low half. An odd count leaves the last
    // high half zero, which a decode would read as data, so block streams should be padded to an
    // even count first.
    static void send_halfwords(uint32_t command, const std::vector<uint16_t>& halves) {
        mdec_write(kData, command);
        for (size_t i = 0; i < halves.size(); i += 2)
            mdec_write(kData, halves[i] | (i + 1 < halves.size() ? uint32_t(halves[i + 1]) << 16 : 0u));
    }
    // Every scale entry the same: the transform then spreads a block's energy evenly over its pixels.
    static void upload_uniform_scale(uint16_t value) { send_halfwords(0x60000000u, std::vector<uint16_t>(64, value)); }
    // Entries the caller leaves out become 1, so {255} sets only the DC quantiser. The command has
    // bit 0 clear, so it takes 64 bytes, sent here as 32 halfwords with the lower entry in the low
    // byte.
    static void upload_luma(std::vector<uint8_t> table) {
        table.resize(64, 1);
        std::vector<uint16_t> halves(32);
        for (int i = 0; i < 32; ++i) halves[i] = uint16_t(table[2 * i] | (table[2 * i + 1] << 8));
        send_halfwords(0x40000000u, halves);
    }
    // Empties the output through the data port, low byte of each word first. Testing for readiness
    // before each read keeps the count of reads past the end unchanged.
    static std::vector<uint8_t> drain() {
        std::vector<uint8_t> out;
        while (mdec_dma_read_ready()) {
            uint32_t w = mdec_read(kData);
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        }
        return out;
    }
};

TEST_F(Mdec, StartsIdleWithFifteenBitDepth) {
    // The low half holds the words still wanted minus one, so with nothing wanted it reads 0xFFFF.
    EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
    EXPECT_EQ(mdec_read(kData), 0u);
    MdecDebugState s;
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.reads_past_end, 1u);
}

TEST_F(Mdec, DecodeOfNoWordsStaysIdle) {
    const uint32_t count = mdec_get_decode_count();
    // The low 16 bits of a decode command are its length in words. A length of zero must neither
    // count as a decode nor leave the busy bit, bit 29, set while waiting for data.
    mdec_write(kData, 0x30000000u);
    EXPECT_EQ(mdec_get_decode_count(), count);
    EXPECT_EQ(mdec_read(kStatus) & (1u << 29), 0u);
    EXPECT_TRUE(mdec_dma_write_ready());
}

TEST_F(Mdec, QuantisationTables) {
    std::vector<uint8_t> seen;
    // With bit 0 set both tables arrive (128 bytes); without it the chroma table copies the luma table.
    mdec_write(kData, 0x40000001u);
    EXPECT_EQ(mdec_read(kStatus) & 0xFFFFu, 31u);  // words still wanted, minus one
    // The first 16 words fill the 64 luma bytes and the next 16 the chroma bytes. The snapshot
    // holds them at 68 to 131 and 132 to 195, so the checks below look at both ends of the chroma
    // table.
    for (int i = 0; i < 32; ++i) mdec_write(kData, i < 16 ? 0x01010101u : 0x02020202u);
    EXPECT_EQ(mdec_read(kStatus) & (1u << 29), 0u);
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(snap[68], 1);
    EXPECT_EQ(snap[132], 2);
    EXPECT_EQ(snap[195], 2);

    mdec_write(kData, 0x40000000u);
    // Chroma held 2 from the first upload, so reading 7 there shows that the luma-only command
    // overwrote it.
    for (int i = 0; i < 16; ++i) mdec_write(kData, 0x07070707u);
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(snap[68], 7);
    EXPECT_EQ(snap[132], 7);
    EXPECT_EQ(0, std::memcmp(&snap[68], &snap[132], 64));
}

TEST_F(Mdec, ScaleTableIsStoredTransposedAndDividedByEight) {
    std::vector<uint16_t> halves(64);
    // Positions 1 and 8 mirror each other across the diagonal, and their opposite signs show a
    // missing transposition. 0x4000 / 8 is 2048, and 0xC000, which is -16384, gives -2048.
    for (int i = 0; i < 64; ++i) halves[i] = uint16_t(i == 1 ? 0x4000 : (i == 8 ? 0xC000 : 0));
    send_halfwords(0x60000000u, halves);
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    auto scale = [&](int i) { return int16_t(snap[196 + 2 * i] | (snap[197 + 2 * i] << 8)); };
    EXPECT_EQ(scale(8), 2048);   // input 1 lands at (1 % 8) * 8 + 1 / 8
    EXPECT_EQ(scale(1), -2048);  // input 8 lands at 0 * 8 + 1; the shift keeps the sign
    EXPECT_EQ(scale(0), 0);
}

// Monochrome, signed output: one byte per pixel holding the transform's value itself.
struct BlockCase {
    const char* name;
    uint16_t scale;               // every scale halfword
    uint8_t luma0;                // luma table entry 0 (the DC quantiser)
    std::vector<uint16_t> block;  // the block's halfwords, end marker included
    int8_t expected;              // every pixel
};

TEST_F(Mdec, BlockDecodingWithKnownOutput) {
    const BlockCase cases[] = {
        {"dc only: 100 x 16 - 8 = 1592, pass one 100, pixel 6", 0x4000, 1, {0x0064, 0xFE00}, 6},
        {"dc with a negative scale", 0xC000, 1, {0x0064, 0xFE00}, 6},
        {"dc quantiser 0 multiplies by 32", 0x4000, 0, {0x0064, 0xFE00}, 13},
        {"dc clamps to 16383", 0x4000, 255, {0x01FF, 0xFE00}, 64},
        {"ac: 2 x ((100 x 2) & ~7) - 8 = 392", 0x4000, 1, {0x0800, 0x0064, 0xFE00}, 2},
        {"negative ac rounds towards zero: -392", 0x4000, 1, {0x0800, 0x039C, 0xFE00}, -1},
        {"ac with quantiser scale 0 multiplies by 32", 0x4000, 1, {0x0000, 0x0064, 0xFE00}, 13},
        {"padding before the dc word is skipped", 0x4000, 1, {0xFE00, 0xFE00, 0x0064, 0xFE00}, 6},
        {"a run past position 63 ends the block", 0x4000, 1, {0x0064, 0xFC64, 0x0064, 0xFE00}, 6},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit 31 resets the decoder, so output or a partial command from the previous case cannot
        // reach this one.
        mdec_write(kStatus, 0x80000000u);
        upload_uniform_scale(c.scale);
        upload_luma({c.luma0});
        std::vector<uint16_t> halves = c.block;
        // The filler is an end marker because the decoder skips those ahead of a DC word. A zero
        // halfword would instead start another block.
        if (halves.size() % 2) halves.push_back(0xFE00);
        send_halfwords(0x2C000000u | uint32_t(halves.size() / 2), halves);  // decode, 8-bit, signed
        const std::vector<uint8_t> out = drain();
        // More than 64 bytes are allowed: in the last case 0xFC64 skips 63 positions from position
        // 0, lands on 64 and ends the block, leaving two halfwords that can form a block of their
        // own.
        ASSERT_GE(out.size(), 64u);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(int8_t(out[i]), c.expected) << "pixel " << i;
    }
}

TEST_F(Mdec, IdctKernelsAgreeWithTheFormula) { EXPECT_TRUE(PS1::mdec_kernels_self_check()); }

// The result is 12 halfwords, or 6 words, which is the length the decode commands have to carry.
// Each block is a lone DC word and an end marker.
std::vector<uint16_t> macroblock_stream(uint16_t y_dc) {
    // Cr and Cb zero, the four Y blocks with the same DC word.
    return {0x0000, 0xFE00, 0x0000, 0xFE00, y_dc, 0xFE00, y_dc, 0xFE00, y_dc, 0xFE00, y_dc, 0xFE00};
}

struct ColourCase {
    const char* name;
    uint32_t command;
    uint32_t bytes;
    std::vector<uint8_t> first_pixel;
};

// Unsigned output adds 128, so 6 becomes 134. At 15 bits each channel is rounded to five bits,
// (134 + 4) >> 3 = 17, and 17 in all three channels packs to 0x4631. The signed form flips the top
// bit of each channel, and the command's bit 25 sets bit 15.
TEST_F(Mdec, ColourMacroblockInBothDepths) {
    // Y = 6 everywhere, no chroma: R = G = B = 6.
    const ColourCase cases[] = {
        {"24-bit unsigned", 0x30000000u, 768, {134, 134, 134}},
        {"24-bit signed", 0x34000000u, 768, {6, 6, 6}},
        {"15-bit unsigned", 0x38000000u, 512, {0x31, 0x46}},            // 17 per channel
        {"15-bit signed with bit 15", 0x3E000000u, 512, {0x21, 0x84}},  // 0x4631 ^ 0xC210
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        mdec_write(kStatus, 0x80000000u);
        upload_uniform_scale(0x4000);
        upload_luma({1});
        std::vector<uint16_t> s = macroblock_stream(0x0064);
        // Two macroblocks under one command check that decoding carries on from the first to the
        // second and that their output is joined without a gap.
        std::vector<uint16_t> two = s;
        two.insert(two.end(), s.begin(), s.end());
        send_halfwords(c.command | uint32_t(two.size() / 2), two);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), 2 * c.bytes);
        const size_t px = c.first_pixel.size();
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.first_pixel[i % px]) << "byte " << i;
        MdecDebugState st;
        mdec_debug_get_state(&st);
        EXPECT_EQ(st.macroblocks, 2u);
        // Each macroblock counts six blocks: Cr, Cb and four Y.
        EXPECT_EQ(st.blocks, 12u);
        EXPECT_EQ(st.result, 1u);
    }
}

TEST_F(Mdec, ColourConversionOfAMacroblock) {
    // Each output pixel takes Y from its own block and Cr, Cb from the sample covering its 2x2 square.
    int16_t cr[64], cb[64], y0[64], y1[64], y2[64], y3[64];
    // The ranges are wide enough to push sums past nine bits, so that the wrap and the clamp below
    // are both exercised.
    for (int i = 0; i < 64; ++i) {
        cr[i] = int16_t(i * 4 - 128);
        cb[i] = int16_t(127 - i * 4);
        y0[i] = int16_t(i), y1[i] = int16_t(-i), y2[i] = int16_t(i * 2 - 64), y3[i] = int16_t(100);
    }
    const int16_t* const y[4] = {y0, y1, y2, y3};
    uint8_t rgb[768];
    PS1::mdec_convert_rgb24(cr, cb, y, true, rgb);
    auto clamp8 = [](int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); };
    // Sums wrap to nine signed bits before they are clamped, so a large overflow comes out at the
    // opposite end. At the last pixel Y = 100 and Cr = 124 give 100 + 174 = 274, which wraps to
    // -238 and clamps to -128.
    auto wrap9 = [](int v) { return ((v & 0x1FF) ^ 0x100) - 0x100; };
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            // The four Y blocks lie left to right, then top to bottom: row 9, column 3 is in block
            // 2 at index 1 * 8 + 3.
            const int Y = y[(row / 8) * 2 + col / 8][(row % 8) * 8 + col % 8];
            const int Cr = cr[(row / 2) * 8 + col / 2], Cb = cb[(row / 2) * 8 + col / 2];
            const int r = clamp8(wrap9(Y + ((359 * Cr + 128) >> 8)));
            // The Cb product is cut down to a multiple of 32 before Cr is added, so Cb = 1
            // contributes -96 and not -88. Dropping the mask would change some green values by
            // one.
            const int g = clamp8(wrap9(Y + ((((-88 * Cb) & ~31) - 183 * Cr + 128) >> 8)));
            const int b = clamp8(wrap9(Y + ((454 * Cb + 128) >> 8)));
            const uint8_t* p = rgb + (row * 16 + col) * 3;
            ASSERT_EQ(int8_t(p[0]), r) << row << "," << col;
            ASSERT_EQ(int8_t(p[1]), g) << row << "," << col;
            ASSERT_EQ(int8_t(p[2]), b) << row << "," << col;
        }

    int16_t low[64];
    // The lowest value gives 16 in each signed five-bit channel, or 0x4210, and the requested bit
    // 15 makes it 0xC210.
    for (int16_t& v : low) v = -128;
    const int16_t* const ylow[4] = {low, low, low, low};
    int16_t zero[64] = {};
    uint8_t px[512];
    PS1::mdec_convert_rgb15(zero, zero, ylow, true, true, px);
    EXPECT_EQ(px[0] | (px[1] << 8), 0xC210);
}

TEST_F(Mdec, StreamEndingInsideAMacroblock) {
    upload_uniform_scale(0x4000);
    psx_cycle_count = 5000;
    // Cr and Cb only: the Y1 block finds no data.
    send_halfwords(0x30000002u, {0x0000, 0xFE00, 0x0000, 0xFE00});
    MdecDebugState st;
    mdec_debug_get_state(&st);
    // Result 4 goes with a stream that runs out inside a macroblock, where a complete one gives 1.
    // The decoder must not stay busy or offer partial output, yet the colour decode time is still
    // stamped.
    EXPECT_EQ(st.result, 4u);
    EXPECT_EQ(st.macroblocks, 0u);
    EXPECT_EQ(st.busy, 0);
    EXPECT_FALSE(mdec_dma_read_ready());
    EXPECT_EQ(mdec_last_color_decode_cycle, 5000);
}

TEST_F(Mdec, NewDecodeDiscardsUnreadOutput) {
    send_halfwords(0x28000001u, {0x0000, 0xFE00});  // one monochrome block: 64 bytes
    for (int i = 0; i < 13; ++i) mdec_read(kData);  // 52 read, 12 left unread
    ASSERT_TRUE(mdec_dma_read_ready());
    mdec_write(kData, 0x2C000001u);  // a new, signed decode: when it runs, the unread bytes are dropped
    // The command alone drops nothing; this word completes it and starts the decode. This test
    // uploads no scale table, and the expected pixel is 0 despite the DC level of 100.
    mdec_write(kData, 0xFE000064u);
    const std::vector<uint8_t> out = drain();
    // A size of 76 would mean that the 12 old bytes had survived.
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0u);  // the new signed block, not the old unsigned tail (128)
}

TEST_F(Mdec, DataPortReadsPastTheEndReturnZero) {
    mdec_write(kStatus, 0x80000000u);
    upload_uniform_scale(0x4000);
    upload_luma({1});
    send_halfwords(0x28000001u, {0x0064, 0xFE00});  // unsigned 8-bit: 64 bytes of 134
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mdec_read(kData), 0x86868686u);
    // The 17th read finds nothing, but it still counts in output_reads as well as in
    // reads_past_end.
    EXPECT_EQ(mdec_read(kData), 0u);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.output_reads, 17u);
    EXPECT_EQ(st.reads_past_end, 1u);
}

// The bulk output read (no caller in the running system) stops at the count and at the end of the output.
TEST_F(Mdec, BulkOutputReadStopsAtTheCountAndTheEnd) {
    mdec_write(kStatus, 0x80000000u);
    upload_uniform_scale(0x4000);
    upload_luma({1});
    send_halfwords(0x28000001u, {0x0064, 0xFE00});  // unsigned 8-bit: 16 words of 134
    std::vector<uint32_t> out(32, 0xDEADBEEFu);
    EXPECT_EQ(mdec_dma_read_words(out.data(), 5), 5u);
    EXPECT_EQ(out[4], 0x86868686u);
    EXPECT_EQ(out[5], 0xDEADBEEFu);
    // Five of the 16 words are gone, so a request for 32 gets the remaining 11. The return value
    // is the only sign of how much of the buffer was filled.
    EXPECT_EQ(mdec_dma_read_words(out.data(), 32), 11u);
    EXPECT_FALSE(mdec_dma_read_ready());
    EXPECT_EQ(mdec_dma_read_words(out.data(), 32), 0u);
}

TEST_F(Mdec, BulkInputMatchesWordByWordInput) {
    std::vector<uint32_t> words = {0x60000020u};
    for (int i = 0; i < 32; ++i) words.push_back(0x40004000u);
    std::vector<uint16_t> mb = macroblock_stream(0x0464);  // quantiser scale 1
    words.push_back(0x30000000u | 6u);
    for (size_t i = 0; i < mb.size(); i += 2) words.push_back(mb[i] | (uint32_t(mb[i + 1]) << 16));

    send(words);
    const std::vector<uint8_t> by_port = drain();

    // Starting afresh removes the scale table left by the first pass, so the bulk path has to
    // store its own for the outputs to match.
    mdec_init();
    uint32_t taken = mdec_dma_write_words(words.data(), uint32_t(words.size()));
    EXPECT_EQ(taken, words.size());
    EXPECT_EQ(drain(), by_port);
    // Without this size check two empty outputs would pass as equal.
    EXPECT_EQ(by_port.size(), 768u);
}

TEST_F(Mdec, RecentlyActiveWindow) {
    EXPECT_FALSE(mdec_recently_active(0));
    // -1 stands for no colour decode yet, which keeps it apart from an age of 0.
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    psx_cycle_count = 1000;
    send_halfwords(0x38000006u, macroblock_stream(0));
    // The window includes its last cycle: an age of 169344 is still recent for argument 0 and
    // 169345 is not, while argument 1 accepts the later age too.
    psx_cycle_count = 1000 + 169344;
    EXPECT_TRUE(mdec_recently_active(0));
    psx_cycle_count = 1000 + 169345;
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_TRUE(mdec_recently_active(1));
    EXPECT_EQ(mdec_color_age_cycles(), 169345);
}

TEST_F(Mdec, SnapshotRoundTripIsByteExact) {
    upload_uniform_scale(0x4000);
    psx_cycle_count = 2000;
    send_halfwords(0x38000006u, macroblock_stream(0x0064));
    mdec_read(kData);
    mdec_read(kData);
    mdec_write(kData, 0x40000001u);  // a command half received
    mdec_write(kData, 0x01020304u);
    // Bit 31 is clear, so this changes the control bits without a reset, and the pending command
    // and unread output stay to be saved.
    mdec_write(kStatus, 0x60000000u);
    psx_cycle_count = 2500;

    std::vector<uint8_t> a(mdec_snapshot_bytes());
    // The fixed part is 340 bytes, followed by the two halfwords received so far and the 512
    // output bytes. The output is saved whole although two words were already read.
    ASSERT_EQ(a.size(), 340u + 2 * 2 + 512);
    mdec_snapshot_write(a.data());
    EXPECT_EQ(mdec_snapshot_validate(a.data(), uint32_t(a.size())), 1);
    // Clearing the decoder first means that equal snapshots can only come from what the load
    // restored.
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(a.data(), uint32_t(a.size())), 1);
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    // The half-received command goes on after the load.
    for (int i = 0; i < 31; ++i) mdec_write(kData, 0);
    EXPECT_EQ(mdec_read(kStatus) & (1u << 29), 0u);
}

TEST_F(Mdec, DamagedSnapshotsAreRefusedWhole) {
    mdec_write(kData, 0x40000001u);
    mdec_write(kData, 0x01020304u);
    std::vector<uint8_t> good(mdec_snapshot_bytes());
    mdec_snapshot_write(good.data());
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    struct Damage {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Each entry spoils one field of a valid snapshot. That snapshot has no output, so position 1
    // is already too far, and it holds two received halfwords, so a count of 3 overruns the
    // section.
    const Damage damages[] = {
        {"version 3", 0, 3},
        {"output position beyond the output", 48, 1},
        {"expected count that does not fit the command", 8, 200},
        {"busy flag that is not a single bit", 64, 2},
        {"received beyond the section", 324, 3},
    };
    mdec_init();
    // The live state differs from the saved one, so a load that wrote even part of the tables
    // before refusing would show in the comparison.
    upload_uniform_scale(0x2000);
    std::vector<uint8_t> before(mdec_snapshot_bytes()), after;
    mdec_snapshot_write(before.data());
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bad = good;
        put32(bad, d.offset, d.value);
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
        EXPECT_EQ(mdec_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        after.assign(mdec_snapshot_bytes(), 0);
        mdec_snapshot_write(after.data());
        EXPECT_EQ(before, after);
    }
    // One byte short of the fixed part, so the length alone has to cause the refusal, the content
    // being valid.
    EXPECT_EQ(mdec_snapshot_read(good.data(), 339), 0);
}

}  // namespace
