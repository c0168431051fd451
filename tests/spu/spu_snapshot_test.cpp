// The SPU savestate section at each of its sizes, its refusals, the CD-audio section, mod sample banks and
// private voices.
#include "spu_fixture.h"

namespace {

// Saves SPU state, reloads it and compares the bytes, then offers damaged sections, wrong sizes
// and bad sample banks that must be refused. A section has 3312 bytes for the guest voices and
// globals; once a private voice has played, 24 records of 131 bytes follow, giving 6456. A last
// word of 4 bytes holds the cycles counted towards the next sample and may be absent on loading.
// The shared setup gets voices, sweeps and noise running before a snapshot is taken, and a load
// also empties the output ring.
class SpuSnapshot : public SpuMachine {
protected:
    // A state with something in every part of the section: voices mid-block, sweeps, reverb and noise.
    void busy_state(bool with_private) {
        put_constant_block(0x1000, 0x1C, 0x03, 3);
        for (int v : {0, 5, 23}) {
            voice_full_level(v, uint16_t(0x0800 + v), 0x1000 / 8);
            spu_write(voice_reg(v, 0xE), 0x1000 / 8);
        }
        spu_write(voice_reg(5, 0), 0x8010);
        spu_write(kMainL, 0x3FFF);
        spu_write(kMainR, 0xC040);
        spu_write(0x1F801DA2u, 0xF000);
        spu_write(0x1F801DC4u, 0x5000);
        spu_write(kSpuCnt, 0x8000 | 0x80 | (0xC << 10));
        spu_write(kKonLo, (1u << 0) | (1u << 5));
        spu_write(kKonHi, 1u << 7);
        if (with_private) {
            std::vector<uint8_t> bank(64, 0);
            bank[0] = 0x0C;
            bank[1] = 0x02;
            bank[2] = 0x77;
            bank[17] = 0x03;
            ASSERT_EQ(spu_register_sample_bank(5, bank.data(), 64), 1);
            // Laid out like a guest voice's eight registers: volumes, pitch, start, envelope,
            // level, repeat. The last entry, 2, is in units of 8 bytes and names the bank's second
            // block at byte 16.
            const uint16_t regs[8] = {0x3000, 0x2000, 0x1000, 0, 0x000F, 0, 0, 2};
            ASSERT_EQ(spu_private_voice_play(3, 5, regs, 3), 1);
        }
        // A hundred whole samples plus 500 cycles, so the trailing word has something other than 0
        // to carry.
        advance(100 * 768 + 500);
    }
};

TEST_F(SpuSnapshot, RoundTripAtEachSize) {
    const struct {
        uint32_t size;
        bool with_private;
    } cases[] = {{3312, false}, {3316, false}, {6456, true}, {6460, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        busy_state(c.with_private);
        std::vector<uint8_t> saved = snapshot();
        ASSERT_EQ(saved.size(), c.with_private ? 6460u : 3316u);
        const bool trailing = c.size == 3316 || c.size == 6460;
        EXPECT_EQ(field<uint32_t>(saved, uint32_t(saved.size()) - 4), 500u);
        saved.resize(c.size);

        spu_init();
        // Runs the fresh SPU to a different point, so that the load has pending cycles and queued
        // samples to replace.
        advance(768 * 3 + 11);
        ASSERT_TRUE(spu_snapshot_len_ok(c.size));
        ASSERT_EQ(spu_snapshot_read(saved.data(), c.size), 1);
        EXPECT_EQ(spu_output_available(), 0) << "the output ring is flushed";
        std::vector<uint8_t> again = snapshot();
        ASSERT_EQ(again.size(), c.with_private ? 6460u : 3316u);
        // The trailing word is left out here and checked on its own below; a form without it loads
        // with 0 pending cycles.
        EXPECT_EQ(std::memcmp(again.data(), saved.data(), c.size - (trailing ? 4 : 0)), 0);
        EXPECT_EQ(field<uint32_t>(again, uint32_t(again.size()) - 4), trailing ? 500u : 0u);
    }
}

TEST_F(SpuSnapshot, PendingCyclesAreTakenModulo768) {
    advance_samples(10);  // the clock must be past the pending cycles
    std::vector<uint8_t> s = snapshot();
    set_field<uint32_t>(s, 3312, 1000);
    ASSERT_EQ(spu_snapshot_read(s.data(), 3316), 1);
    // 1000 mod 768 leaves 232 cycles already counted, so the next sample is due after 536: nothing
    // at 535, one at 536.
    advance(768 - 232 - 1);
    EXPECT_EQ(spu_output_available(), 0);
    advance(1);
    EXPECT_EQ(spu_output_available(), 1);
}

TEST_F(SpuSnapshot, ShortFormsClearThePrivateVoices) {
    busy_state(true);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    std::vector<uint8_t> s = snapshot();
    s.resize(3316);
    // After the cut, offset 3312 holds the start of the first private voice, which would be read
    // as the pending cycles; 0 puts a proper trailer there.
    set_field<uint32_t>(s, 3312, 0);
    ASSERT_EQ(spu_snapshot_read(s.data(), 3316), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    // Loading the short form also ends the long one, which stopping the voices does not do.
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
}

TEST_F(SpuSnapshot, UnsoundSectionsAreRefusedWithNothingChanged) {
    busy_state(true);
    const std::vector<uint8_t> good = snapshot();
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t value;
        uint32_t width;
    };
    const uint32_t private0 = 3312;
    // Banks go up to 31 and the sample index from 0 to 28, where 28 means a used-up block. In a
    // private record the mode is at byte 16 and the voice fields start at byte 17, so its bank is
    // at 17 + 12, matching offset 12 of a guest voice.
    const Case cases[] = {
        {"guest voice bank 40", voice_offset(3, 12), 40, 4},
        {"guest voice next bank 32", voice_offset(7, 16), 32, 4},
        {"sample index past the block", voice_offset(0, 82), 29, 4},
        {"negative sample index", voice_offset(0, 82), 0xFFFFFFFFu, 4},
        {"private voice mode 4", private0 + 5 * 131 + 16, 4, 1},
        {"private voice bank 99", private0 + 2 * 131 + 17 + 12, 99, 4},
        {"transfer address beyond sound RAM", kGlobalBase + 0, 0x80000, 4},
        {"capture position beyond its area", kGlobalBase + 48, 0x400, 4},
        {"odd capture position", kGlobalBase + 48, 0x11, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, c.width);
        EXPECT_EQ(spu_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        std::vector<uint8_t> now = snapshot();
        // Comparing the whole section shows that the checks run before a field is changed; a load
        // that failed halfway would differ.
        EXPECT_EQ(now, good);
    }
    for (uint32_t size : {0u, 3311u, 3313u, 6459u, 6461u}) {
        EXPECT_FALSE(spu_snapshot_len_ok(size));
        // 6461 is longer than the buffer, so the length has to be refused before a byte is read.
        EXPECT_EQ(spu_snapshot_read(good.data(), size), 0) << size;
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
}

TEST_F(SpuSnapshot, CdAudioSection) {
    const uint8_t empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(spu_cd_snapshot_read(empty, 4), 1);
    const uint8_t one_missing[4] = {1, 0, 0, 0};
    EXPECT_EQ(spu_cd_snapshot_read(one_missing, 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
    const uint8_t too_many[4] = {0x21, 0x62, 0x05, 0};  // 352,801
    EXPECT_EQ(spu_cd_snapshot_read(too_many, 4), 0);

    const int16_t frames[6] = {1, -1, 2, -2, 3, -3};
    spu_cd_audio_push(frames, 3);
    std::vector<uint8_t> s(spu_cd_snapshot_bytes());
    // Four bytes of little-endian frame count, then four for each stereo frame: 4 + 3 x 4 = 16.
    ASSERT_EQ(s.size(), 16u);
    spu_cd_snapshot_write(s.data());
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(s.data(), 16), 1);
    std::vector<uint8_t> again(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(again.data());
    EXPECT_EQ(again, s);
}

TEST_F(SpuSnapshot, SampleBanksAcceptOnlyIdenticalReRegistration) {
    std::vector<uint8_t> a(32, 0x11), b(32, 0x22), c(48, 0x11);
    struct Case {
        const char* name;
        uint32_t index;
        const void* data;
        uint32_t length;
        int32_t expected;
    };
    // Rows run in order and share bank 5, so the first must succeed for the next three to mean
    // anything. The 48-byte buffer begins with the same 32 bytes, leaving the length as the
    // difference. 0x80010 is far longer than its buffer and must be refused unread.
    const Case cases[] = {
        {"first registration", 5, a.data(), 32, 1},
        {"same bytes again", 5, a.data(), 32, 1},
        {"different bytes", 5, b.data(), 32, 0},
        {"different length", 5, c.data(), 48, 0},
        {"bank 0", 0, a.data(), 32, 0},
        {"bank 32", 32, a.data(), 32, 0},
        {"length 8", 6, a.data(), 8, 0},
        {"length 0", 6, a.data(), 0, 0},
        {"null data", 6, nullptr, 32, 0},
        {"longer than sound RAM", 6, a.data(), 0x80010, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(spu_register_sample_bank(k.index, k.data, k.length), k.expected) << k.name;
}

TEST_F(SpuSnapshot, PrivateVoicesPlayBesideTheGuestVoices) {
    // A bank holding one looping block of full-scale samples.
    std::vector<uint8_t> bank(16, 0x44);
    bank[0] = 0x00;
    bank[1] = 0x07;
    ASSERT_EQ(spu_register_sample_bank(9, bank.data(), 16), 1);
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    EXPECT_EQ(spu_private_voice_play(2, 0, regs, 0), 0) << "bank 0 is refused";
    EXPECT_EQ(spu_private_voice_play(24, 9, regs, 0), 0);
    EXPECT_EQ(spu_private_voice_play(2, 9, regs, 4), 0);
    EXPECT_EQ(spu_private_voice_play(2, 9, nullptr, 0), 0);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kSpuCnt, 0x8000);
    ASSERT_EQ(spu_private_voice_play(2, 9, regs, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 2);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    advance_samples(20);
    auto out = drain();
    EXPECT_GT(left(out.back()), 10000) << "the private voice is heard";
    EXPECT_EQ(spu_private_voice_volume(2, 0, 0x1000), 1);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    advance_samples(2);
    out = drain();
    EXPECT_EQ(left(out.back()), 0);
    EXPECT_GT(right(out.back()), 0);
    spu_private_voice_stop(1u << 2);
    advance_samples(4);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 6460u) << "stays in the long form once a private voice played";

    // Mode 3: a noise voice that feeds the reverb.
    ASSERT_EQ(spu_private_voice_play(4, 9, regs, 3), 1);
    SpuEvent e;
    spu_event_get(&e, 1);
    EXPECT_EQ(e.kind, 1);
    // Private voices are numbered after the 24 guest voices in the event log: 24 + 4 = 28.
    EXPECT_EQ(e.voice, 28);
}

TEST_F(SpuSnapshot, AddressBeyondTheBankPlaysTheSilentEndBlock) {
    std::vector<uint8_t> bank(32, 0x77);
    bank[1] = 0x03;
    bank[17] = 0x03;
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 32), 1);
    voice_full_level(0, 0x1000, 0x20 / 8);  // the bank's last block ends at 0x20
    ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 1);
    advance_samples(28);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 1u);
    // The bank's own blocks carry 0x03. Here 0x01 means end without repeat, so the voice lasts 28
    // samples and ends when the 29th needs a new block.
    EXPECT_EQ(s.block_flags, 0x01);
    advance_samples(1);
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 0u);
}

TEST_F(SpuSnapshot, PartDigestsCoverTheThreeRegions) {
    uint32_t a[3], b[3];
    spu_snapshot_part_digests(a);
    spu_write(0x1F801D84u, 0x1234);
    spu_snapshot_part_digests(b);
    // One reverb output volume register changes the first digest and leaves the other two alone.
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
}

}  // namespace
