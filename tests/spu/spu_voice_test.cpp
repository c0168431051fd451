// Sample generation: the SPU clock, ADPCM decoding, envelopes, volume sweeps, noise, CD audio and capture.
#include "spu_fixture.h"

namespace {

// Runs voices, noise and CD audio through the sample clock and checks decoded samples, envelope
// levels, captured output and mixed frames. The usual path is to place ADPCM blocks in sound RAM,
// set up a voice, enable the SPU with bit 15 of the control register, key on, and advance by whole
// samples before looking at the state. The first output sample fetches and decodes a whole block,
// so one sample is enough to see its contents. Both main volumes start at 0x3FFF, close to full
// level, which keeps mixed values near their sources.
class SpuVoices : public SpuMachine {
protected:
    void SetUp() override {
        SpuMachine::SetUp();
        spu_write(kMainL, 0x3FFF);
        spu_write(kMainR, 0x3FFF);
    }
    // Areas used are 0x000 for CD left, 0x400 for CD right and 0x800 for voice 1; position is a
    // byte offset, two per sample.
    static int16_t capture(uint32_t area, uint32_t position) {
        int16_t v;
        spu_ram_peek(area + position, &v, 2);
        return v;
    }
    static uint32_t pending_cycles() {
        auto s = snapshot();
        return field<uint32_t>(s, uint32_t(s.size()) - 4);
    }
};

TEST_F(SpuVoices, ClockProducesOneSamplePer768Cycles) {
    advance(767);
    EXPECT_EQ(spu_output_available(), 0);
    advance(1);
    EXPECT_EQ(spu_output_available(), 1);
    drain();
    advance(5000);
    EXPECT_EQ(spu_output_available(), 6);
    EXPECT_EQ(pending_cycles(), 392u);
    psx_cycle_count -= 2000;  // the guest clock moved back: the sample clock takes the grid from cycle 0 again
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 6);
    // No sample is taken back or made. Of 5768 cycles in total 3768 remain, and 3768 mod 768 is
    // 696.
    EXPECT_EQ(pending_cycles(), (5768u - 2000u) % 768u);
}

TEST_F(SpuVoices, LongPausesAreProducedInBatchesAndTheRingKeepsTheNewest) {
    const uint64_t drops = spu_output_overflow_drops();
    const uint64_t tap0 = audio_trace_tap_total(0);
    advance_samples(100000);
    EXPECT_EQ(spu_output_available(), 16384);
    // The ring holds 16,384 frames and discards the oldest, 83,616 here, while the trace tap still
    // counts the full 100,000.
    EXPECT_EQ(spu_output_overflow_drops() - drops, 100000u - 16384u);
    EXPECT_EQ(audio_trace_tap_total(0) - tap0, 100000u);
}

struct DecodeCase {
    const char* name;
    uint8_t header;
    int8_t nibble;
    std::vector<int16_t> first;
};

TEST_F(SpuVoices, AdpcmBlocksDecodeToKnownSamples) {
    // The header's low four bits are the shift and the next four the filter. With filter 1 the
    // sample 1 is followed by 1 + 60/64 of 1, rounded to 2, and so on up to 5. With filter 2 the
    // second sample is 28672 + 28672 x 115/64 = 80192, which saturates at 32767.
    const DecodeCase cases[] = {
        {"shift 12 filter 0 keeps the nibble", 0x0C, -3, {-3, -3, -3}},
        {"header 0xFD reads as shift 12 filter 0", 0xFD, 5, {5, 5, 5}},
        {"filter 1 adds 60/64 of the last sample", 0x1C, 1, {1, 2, 3, 4, 5}},
        {"shift 0 gives full scale", 0x00, -8, {-32768, -32768}},
        {"filter 2 saturates", 0x20, 7, {28672, 32767, 32767}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_constant_block(0x1000, c.header, 0x00, c.nibble);
        voice_full_level(0, 0x1000, 0x1000 / 8);
        spu_write(kSpuCnt, 0x8000);
        spu_write(kKonLo, 1);
        advance_samples(1);
        for (size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(voice_sample(0, int(k)), c.first[k]) << k;
    }
}

TEST_F(SpuVoices, MixedNibblesDecodeInPlaybackOrder) {
    int8_t n[28];
    for (int i = 0; i < 28; ++i) n[i] = int8_t((i % 16) - 8);
    put_block(0x1000, 0x0C, 0x00, n);
    voice_full_level(0, 0x1000, 0x1000 / 8);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 1);
    advance_samples(1);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(voice_sample(0, i), n[i]) << i;
}

TEST_F(SpuVoices, VoiceOutputFollowsTheDecodedSampleAtUnitPitch) {
    // Voice 1's output (after the envelope, before volume) lands in the capture area at 0x800.
    put_constant_block(0x1000, 0x00, 0x03, 4);  // 16,384, looping on itself
    voice_full_level(1, 0x1000, 0x1000 / 8);
    spu_write(voice_reg(1, 0xE), 0x1000 / 8);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 2);
    advance_samples(40);
    // The Gaussian weights of one position sum to just under 1.0, and the level is 0x7FFF once sustained.
    const int16_t late = capture(0x800, 2 * 39);
    EXPECT_GE(late, 16300);
    EXPECT_LE(late, 16384);
    EXPECT_EQ(capture(0x800, 0), 0) << "the first sample is heard at envelope level 0";
    SpuVoiceState s;
    spu_get_voice_state(1, &s);
    EXPECT_EQ(s.active, 1u);
    // The address already points past the fetched block; the jump to the repeat address waits for
    // the next fetch.
    EXPECT_EQ(s.cur_addr, 0x1010u);
}

TEST_F(SpuVoices, PitchStepping) {
    put_constant_block(0x1000, 0x0C, 0x00, 1);
    put_constant_block(0x1010, 0x0C, 0x00, 1);
    voice_full_level(0, 0x4000, 0x1000 / 8);  // pitch AND 0x3FFF is 0: the voice stands still
    voice_full_level(2, 0x1000, 0x1000 / 8);
    voice_full_level(4, 0x3000, 0x1000 / 8);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 0x15);
    advance_samples(5);
    auto s = snapshot();
    EXPECT_EQ(field<int32_t>(s, voice_offset(0, 82)), 0);
    EXPECT_EQ(field<int32_t>(s, voice_offset(2, 82)), 5);
    EXPECT_EQ(field<int32_t>(s, voice_offset(4, 82)), 15);
    advance_samples(5);
    s = snapshot();
    // Ten steps of three would reach 30. The index stops at 28 and the two samples left, 0x2000 in
    // units of 0x1000, stay in the counter for the next fetch.
    EXPECT_EQ(field<int32_t>(s, voice_offset(4, 82)), 28) << "stops at the block end";
    EXPECT_EQ(field<uint32_t>(s, voice_offset(4, 86)), 0x2000u) << "the remainder stays";
    EXPECT_EQ(field<int32_t>(s, voice_offset(0, 82)), 0);
}

TEST_F(SpuVoices, BlockFlagsEndLoopAndMoveTheRepeatAddress) {
    // Voice 0: a block that ends without repeat. Voice 2: a looping block. Voice 4: a loop-start block.
    put_constant_block(0x1000, 0x0C, 0x01, 2);
    put_constant_block(0x2000, 0x0C, 0x03, 2);
    put_constant_block(0x3000, 0x0C, 0x04, 2);
    put_constant_block(0x3010, 0x0C, 0x00, 2);
    voice_full_level(0, 0x1000, 0x1000 / 8);
    voice_full_level(2, 0x1000, 0x2000 / 8);
    voice_full_level(4, 0x1000, 0x3000 / 8);
    spu_write(voice_reg(0, 0xE), 0x5000 / 8);
    spu_write(voice_reg(2, 0xE), 0x2000 / 8);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 0x15);
    advance_samples(1);
    // Bit 0 of the block flags sets the end flag, so voices 0 and 2 show up (0x05) and voice 4
    // does not.
    EXPECT_EQ(spu_read(0x1F801D9Cu) & 0x15u, 0x05u) << "end flags are set when the block is fetched";
    EXPECT_EQ(spu_read(voice_reg(4, 0xE)), 0x3000u / 8);
    advance_samples(27);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 1u);
    advance_samples(1);
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 0u) << "the end ends the voice in the sample that fetches the repeat address";
    spu_get_voice_state(2, &s);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.cur_addr, 0x2010u);
    SpuEvent e[8];
    const uint64_t n = spu_event_get(e, 8);
    ASSERT_GE(n, 2u);
    bool saw_end = false, saw_loop = false;
    for (uint64_t i = 0; i < n; ++i) {
        if (e[i].kind == 3 && e[i].voice == 0 && e[i].address == 0x5000u) saw_end = true;
        if (e[i].kind == 4 && e[i].voice == 2 && e[i].address == 0x2000u) saw_loop = true;
    }
    EXPECT_TRUE(saw_end);
    EXPECT_TRUE(saw_loop);
}

// Phases are 0 attack, 1 decay, 2 sustain and 3 release; the pairs list the level and phase after
// each output sample from key-on.
struct EnvelopeCase {
    const char* name;
    uint16_t adsr1, adsr2;
    std::vector<std::pair<int16_t, uint8_t>> after_each_sample;  // (level, phase)
};

TEST_F(SpuVoices, EnvelopePhases) {
    // A linear attack at shift 0 adds 7 x 2048 = 14336 a sample until it clamps at 0x7FFF. In the
    // third row decay takes an eighth of the level each time: 32767, 28671, 25087 and so on. The
    // sustain nibble 8 stands for (8 + 1) x 2048 = 18432, so 16806 is the first level below it and
    // turns the phase to 2, where rate 0x7F holds it.
    const EnvelopeCase cases[] = {
        {"fast linear attack, exponential decay, rising sustain",
         0x000F,
         0x0000,
         {{14336, 0}, {28672, 0}, {0x7FFF, 0}, {16383, 2}, {30719, 2}, {0x7FFF, 2}, {0x7FFF, 2}}},
        {"attack rate 48 steps by 7 every second sample", 0x3000, 0x0000, {{0, 0}, {7, 0}, {7, 0}, {14, 0}}},
        {"exponential decay to the sustain level, then hold",
         0x0028,
         0x007F << 6 | 0x4000,
         {{14336, 0}, {28672, 0}, {0x7FFF, 0}, {28671, 1}, {25087, 1}, {21951, 1}, {19207, 1}, {16806, 2}, {16806, 2}}},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        put_constant_block(0x1000, 0x0C, 0x03, 1);
        voice_full_level(0, 0x1000, 0x1000 / 8);
        // These replace the envelope settings made by voice_full_level and must be in place before
        // the key-on.
        spu_write(voice_reg(0, 0x8), c.adsr1);
        spu_write(voice_reg(0, 0xA), c.adsr2);
        spu_write(voice_reg(0, 0xE), 0x1000 / 8);
        spu_write(kSpuCnt, 0x8000);
        spu_write(kKonLo, 1);
        for (size_t k = 0; k < c.after_each_sample.size(); ++k) {
            advance_samples(1);
            EXPECT_EQ(env_level(0), c.after_each_sample[k].first) << "sample " << k + 1;
            EXPECT_EQ(env_phase(0), c.after_each_sample[k].second) << "sample " << k + 1;
            EXPECT_EQ(int16_t(spu_read(voice_reg(0, 0xC))), c.after_each_sample[k].first);
        }
    }
}

TEST_F(SpuVoices, ReleaseRatesAndTheSilentAttack) {
    put_constant_block(0x1000, 0x0C, 0x03, 1);
    voice_full_level(0, 0x1000, 0x1000 / 8);
    spu_write(voice_reg(0, 0xE), 0x1000 / 8);
    voice_full_level(1, 0x1000, 0x1000 / 8);
    spu_write(voice_reg(1, 0xE), 0x1000 / 8);
    spu_write(voice_reg(1, 0xA), 0x001F);  // release shift 31: never lowers
    voice_full_level(2, 0x1000, 0x1000 / 8);
    spu_write(voice_reg(2, 0x8), 0x7F00);  // attack rate 0x7F: never rises
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 0x7);
    advance_samples(10);
    EXPECT_EQ(env_level(0), 0x7FFF);
    spu_write(kKoffLo, 0x7);
    advance_samples(1);
    EXPECT_EQ(env_level(0), 16383) << "linear release shift 0 steps by 16,384";
    // 16383 less 16384 clamps to 0, and reaching 0 in release ends the voice in the same sample.
    advance_samples(1);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 0u) << "a voice in release at level 0 stops";
    advance_samples(1000);
    EXPECT_EQ(env_level(1), 0x7FFF);
    spu_get_voice_state(1, &s);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(env_level(2), 0);
    spu_get_voice_state(2, &s);
    EXPECT_EQ(s.active, 0u) << "released at level 0";
}

struct SweepCase {
    const char* name;
    int16_t level;
    uint16_t reg;
    int calls;
    int16_t expected;
};

TEST(SpuSweep, StepsFollowTheSweepRule) {
    // Bit 15 turns the sweep on, bit 14 makes it exponential, bit 13 makes it fall, bit 12 selects
    // negative levels and the low seven bits are the rate. At rate 0 a rise adds 14336 and a fall
    // takes 16384. An exponential rise is cut to a quarter from 0x6000 up, 3584, and an
    // exponential fall scales with the level: 16384 x 0x4000 / 0x8000 = 0x2000.
    const SweepCase cases[] = {
        {"fixed volume: nothing", 100, 0x0000, 5, 100},
        {"linear increase at rate 0", 0, 0x8000, 1, 14336},
        {"linear increase clamps at the top", 20000, 0x8000, 1, 0x7FFF},
        {"linear decrease at rate 0", 0x7FFF, 0xA000, 1, 16383},
        {"linear decrease clamps at 0", 0x7FFF, 0xA000, 3, 0},
        {"negative phase works on the magnitude", -100, 0x9000, 1, -14436},
        {"exponential increase slows above 0x6000", 0x6000, 0xC000, 1, 0x6000 + 3584},
        {"exponential decrease scales with the level", 0x4000, 0xE000, 1, 0x2000},
        {"rate 127 never steps", 1000, 0x807F, 100, 1000},
        {"rate 60 waits 16 calls", 0, 0x803C, 15, 0},
        {"rate 60 then steps by 7", 0, 0x803C, 16, 7},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is kept across the calls of one case, since slow rates count calls before they
        // step: 15 calls at rate 60 change nothing and the 16th adds 7.
        SpuSweep s{c.level, 0};
        for (int i = 0; i < c.calls; ++i) sweep_env_step(&s, c.reg);
        EXPECT_EQ(s.level, c.expected);
    }
}

TEST_F(SpuVoices, VoiceVolumeSweepsOnlyAdvanceWhileAVoicePlays) {
    spu_write(voice_reg(0, 0), 0x8000);  // sweep up at rate 0
    spu_write(kSpuCnt, 0x8000);
    advance_samples(5);
    EXPECT_EQ(spu_read(voice_reg(0, 0)), 0u) << "no voice active: sweeps stand still";
    put_constant_block(0x1000, 0x0C, 0x03, 0);
    voice_full_level(3, 0x1000, 0x1000 / 8);
    spu_write(kKonLo, 1u << 3);
    advance_samples(1);
    // Voice 3 playing is enough to move voice 0's sweep, although voice 0 was not keyed on. One
    // sample gives one step of 14336.
    EXPECT_EQ(spu_read(voice_reg(0, 0)), 14336u);
    EXPECT_EQ(spu_read(0x1F801E00u), 14336u);
}

TEST_F(SpuVoices, NoiseGeneratorAndNoiseVoices) {
    spu_write(kSpuCnt, 0x8000 | (0xF << 10));  // the noise level steps every sample
    // The level shifts left by one and takes a new low bit worked out from its upper bits. That
    // bit is 1 while they are clear, so the level leaves 0 by itself; once bit 10 is set, at
    // 0x07FF, the next one is 0 and gives 0x0FFE.
    const uint16_t expected[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F,
                                 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE};
    SpuGlobalState g;
    for (uint16_t e : expected) {
        advance_samples(1);
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_level, e);
    }
    spu_write(kSpuCnt, 0x8000 | (0xF << 10) | (3 << 8));  // step 3: every sample still
    spu_write(kSpuCnt, 0x8000 | (0x0 << 10));             // shift 0: once per 0x20000 / 4 samples
    advance_samples(1);
    spu_get_global_state(&g);
    const uint16_t before = g.noise_level;
    advance_samples(100);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_level, before);

    // A noise voice plays the level as its raw sample.
    spu_write(kSpuCnt, 0x8000 | (0xF << 10));
    put_constant_block(0x1000, 0x0C, 0x03, 0);
    voice_full_level(1, 0x1000, 0x1000 / 8);
    spu_write(0x1F801D94u, 0x0002);
    spu_write(kKonLo, 2);
    advance_samples(8);
    spu_get_global_state(&g);
    // capture_pos is where the next sample will go, so the newest is two bytes back; the mask
    // wraps 0 to 0x3FE.
    const uint32_t pos = (g.capture_pos - 2) & 0x3FF;
    const int16_t out = capture(0x800, pos);
    EXPECT_NE(out, 0);
    EXPECT_NE(out, 1);
}

TEST_F(SpuVoices, CdAudioIsMixedCapturedAndDrained) {
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x4000);
    std::vector<int16_t> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(1000);
        frames.push_back(-1000);
    }
    spu_write(kSpuCnt, 0x8001);
    spu_cd_audio_push(frames.data(), 10);
    advance_samples(4);
    auto out = drain();
    ASSERT_EQ(out.size(), 4u);
    // 1000 x 0x7FFF / 0x8000 is 999, and the main volume 0x7FFE takes it to 998. On the right
    // 0x4000 halves -1000, and rounding downwards keeps it at -500.
    EXPECT_EQ(left(out[0]), 998);
    EXPECT_EQ(right(out[0]), -500);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(capture(0x000, g.capture_pos - 2), 1000) << "the capture holds the raw CD sample";
    EXPECT_EQ(capture(0x400, g.capture_pos - 2), -1000);

    spu_write(kSpuCnt, 0x8000);  // CD audio off: still consumed, not heard
    advance_samples(3);
    out = drain();
    EXPECT_EQ(out[0], 0u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_buffered, 3u);

    spu_write(kSpuCnt, 0x0001);  // SPU off: the ring stands still
    advance_samples(3);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_buffered, 3u);

    spu_write(kSpuCnt, 0x8001);
    advance_samples(5);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_buffered, 0u);
    EXPECT_EQ(info.cd_underflow_frames, 2u);
    EXPECT_EQ(info.cd_push_frames, 10u);
}

TEST_F(SpuVoices, CdRingOverflowKeepsTheNewestFrames) {
    std::vector<int16_t> big(400000 * 2);
    for (size_t i = 0; i < 400000; ++i) big[i * 2] = int16_t(i & 0x7FFF);
    spu_cd_audio_push(big.data(), 400000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_buffered, 352800u);
    EXPECT_EQ(info.cd_overflow_frames, 47200u);
    EXPECT_EQ(info.cd_push_frames, 352800u);

    spu_cd_audio_reset();
    std::vector<int16_t> almost((352800 - 5) * 2, 1);
    spu_cd_audio_push(almost.data(), 352800 - 5);
    std::vector<int16_t> ten(20, 2);
    spu_cd_audio_push(ten.data(), 10);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames_buffered, 352800u);
    // 352795 + 10 is five too many. The count is 5 and not 47205, so the reset cleared the
    // counters too.
    EXPECT_EQ(info.cd_overflow_frames, 5u);
    std::vector<uint8_t> section(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(section.data());
    EXPECT_EQ(section[4], 1) << "the oldest five frames were discarded, the next one remains";
    EXPECT_EQ(section[section.size() - 2], 2);
}

TEST_F(SpuVoices, DisabledSpuProducesSilenceAndStandsStill) {
    put_constant_block(0x1000, 0x00, 0x03, 7);
    voice_full_level(0, 0x1000, 0x1000 / 8);
    spu_write(kKonLo, 1);
    advance_samples(10);
    for (uint32_t f : drain()) EXPECT_EQ(f, 0u);
    // Frames still come out while the SPU is off, as zeros, but the envelope does not move.
    EXPECT_EQ(env_level(0), 0);
    // The key-on made while the SPU was off is kept, so enabling it is enough for the voice to
    // start.
    spu_write(kSpuCnt, 0x8000);
    advance_samples(10);
    bool heard = false;
    for (uint32_t f : drain()) heard |= f != 0;
    EXPECT_TRUE(heard);
}

}  // namespace
