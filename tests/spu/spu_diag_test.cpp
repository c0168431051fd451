// SPU diagnostics: the event ring, getters, the shadow verifier's switch and judgement, and the audio trace.
#include <cmath>
#include <cstdlib>

#include "spu_fixture.h"

namespace {

// Checks what the SPU reports about itself: key-on events, register state, the comparison of a
// shadow mix with the canonical one, and the audio trace. Tests on this fixture write registers on
// a booted machine and read the diagnostics back, while the verifier and trace tests feed their
// functions directly. The shadow switch is global, so the tests that turn it on turn it off again
// at the end.
class SpuDiag : public SpuMachine {};

TEST_F(SpuDiag, EventRingReturnsTheLatestOldestFirst) {
    put_constant_block(0x1000, 0x0C, 0x03, 0);
    for (int v = 0; v < 3; ++v) voice_full_level(v, uint16_t(0x100 * (v + 1)), 0x1000 / 8);
    // One write starts three voices and records three events in voice order. Each event holds the
    // registers as they stood at key-on, so they have to be set up before this.
    spu_write(kKonLo, 0x7);
    SpuEvent e[10];
    ASSERT_EQ(spu_event_get(e, 10), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].seq, uint64_t(i));
        EXPECT_EQ(e[i].voice, i);
        EXPECT_EQ(e[i].pitch, 0x100 * (i + 1));
        EXPECT_EQ(e[i].adsr1, 0x000F);
        EXPECT_EQ(e[i].volume_left, 0x3FFF);
    }
    EXPECT_EQ(spu_event_get(nullptr, 10), 0u);
    EXPECT_EQ(spu_event_get(e, 0), 0u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuDiag, EventRingWrapsAfterAMillionEvents) {
    put_constant_block(0x1000, 0x0C, 0x03, 0);
    voice_full_level(0, 0x1000, 0x1000 / 8);
    // The count is 2^20 + 4, so the ten newest events lie on both sides of the 2^20 mark. Sequence
    // numbers keep counting past it and do not restart. Keying on a voice that is already playing
    // still records an event.
    for (uint32_t i = 0; i < 1048580; ++i) spu_write(kKonLo, 1);
    SpuEvent e[10];
    ASSERT_EQ(spu_event_get(e, 10), 10u);
    EXPECT_EQ(e[0].seq, 1048570u);
    EXPECT_EQ(e[9].seq, 1048579u);
}

TEST_F(SpuDiag, GettersDescribeTheState) {
    SpuVoiceState vs;
    std::memset(&vs, 0xAA, sizeof vs);
    // Voices run from 0 to 23. For 24 the getter must clear the whole structure, which the 0xAA
    // fill makes visible.
    spu_get_voice_state(24, &vs);
    const SpuVoiceState zero{};
    EXPECT_EQ(std::memcmp(&vs, &zero, sizeof vs), 0);
    // Bit 15 of a volume register selects sweep mode. Voice 4 shows up as bit 4 of the right-hand
    // mask, and the right main volume as bit 1 of the main mask.
    spu_write(voice_reg(4, 2), 0x8000);
    spu_write(kMainR, 0x8000);
    spu_write(kSpuCnt, 0x00C0);
    // The register counts in 8-byte units, so 0x1234 becomes byte address 0x91A0. Writing it also
    // moves the current reverb position there.
    spu_write(0x1F801DA2u, 0x1234);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.sweep_right_mask, 1u << 4);
    EXPECT_EQ(g.main_sweep_mask, 2u);
    EXPECT_EQ(g.reverb_master_enable, 1);
    EXPECT_EQ(g.reverb_start, 0x1234u * 8);
    EXPECT_EQ(g.reverb_current, 0x1234u * 8);
}

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
    struct Case {
        const char* env;  // null = unset
        int setting;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, 0, false}, {nullptr, 1, true}, {"yes", 0, true}, {"0", 1, false},
        {"false", 1, false}, {"On", 0, true},    {"", 1, false},
    };
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        // The variable has to be in place before this call, since it overrides the argument
        // whenever it is set.
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.expected) << (c.env ? c.env : "(unset)") << " / " << c.setting;
    }
    // Unset first: a value left in the environment would win over the 0 passed next.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(0);
}

TEST(SpuShadow, VerifierAcceptsAMatchingStreamAndIgnoresSilence) {
    SpuShadowVerifier v;
    shadow_verifier_init(&v);
    int32_t last = -1;
    for (int i = 0; i < 65536 * 2; ++i) last = shadow_verifier_judge(&v, 0, 0, 0.3f, 0.3f);
    EXPECT_EQ(last, 0) << "a silent canonical stream is never judged";
    EXPECT_EQ(v.accepted, 0);

    shadow_verifier_init(&v);
    int results[3] = {0, 0, 0};
    for (int i = 0; i < 65536 * 2; ++i) {
        const float x = 0.25f * std::sin(float(i) * 0.0007f) + 0.3f * std::sin(float(i) * 0.00003f);
        // The verdict is used as an index: 0 while a window is filling, 1 for a pass and 2 for a
        // failure. Two windows of 65,536 frames give two passes.
        ++results[shadow_verifier_judge(&v, x, -x, x, -x)];
    }
    EXPECT_EQ(results[1], 2);
    EXPECT_EQ(v.accepted, 1);
    EXPECT_NEAR(v.last_correlation, 1.0f, 1e-3f);

    // A shadow that does not follow the canonical stream is rejected after three failing windows.
    int fails = 0;
    // The verifier is not initialised again, so this starts from an accepted state. The shadow
    // stays at a constant 0.02 while the canonical signal swings, which leaves no correlation.
    // Three failing windows withdraw the acceptance but count as a single failure.
    for (int i = 0; i < 65536 * 3; ++i) {
        const float x = 0.3f * std::sin(float(i) * 0.00005f);
        fails += shadow_verifier_judge(&v, x, x, 0.02f, 0.02f) == 2;
    }
    EXPECT_EQ(fails, 3);
    EXPECT_EQ(v.accepted, 0);
    EXPECT_EQ(v.failure_count, 1u);
    EXPECT_EQ(v.passes_required, 2u);
    EXPECT_NE(std::string(v.reason).find("shadow/canon correlation"), std::string::npos);
}

TEST_F(SpuDiag, ShadowTapRecordsEveryFrameOfABatch) {
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
    put_constant_block(0x1000, 0x0C, 0x03, 2);
    voice_full_level(6, 0x1000, 0x1000 / 8);
    spu_write(kMainL, 0x3FFF);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 1u << 6);
    // All five frames are made in one catch-up, so a tap that kept one record per batch would show
    // a count of 1.
    advance_samples(5);
    EXPECT_EQ(spu_shadow_tap_count_for_test(), 5u);
    const SpuShadowFrame* f = spu_shadow_tap_buffer_for_test();
    EXPECT_EQ(f[4].voices[6].valid, 1);
    // A shift of 12 in the block header brings the nibble back to its own value, so 2 decodes to
    // the sample 2.
    EXPECT_EQ(f[4].voices[6].s[1], 2);
    EXPECT_EQ(f[4].voices[5].valid, 0);
    EXPECT_EQ(f[4].main_left_half, 0x3FFF);
    EXPECT_EQ(f[4].spu_enabled, 1u);
    spu_shadow_set_enabled(0);
}

TEST(AudioTrace, TapsRatesAndEvents) {
    audio_trace_init();
    // -32768 has no positive counterpart in 16 bits, so the peak must be held in a wider type to
    // read 32768. The second frame is silent and counts towards the total alone.
    const int16_t frames[4] = {-32768, 5, 0, 0};
    audio_trace_pcm(1, frames, 2);
    audio_trace_pcm(4, frames, 2);  // no such tap
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames[1], 2u);
    EXPECT_EQ(s.nonsilent_frames[1], 1u);
    EXPECT_EQ(s.loud_frames[1], 1u);
    EXPECT_EQ(s.peak[1], 32768);
    EXPECT_EQ(s.queue_low_water, 0u);
    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    // A rate of 0 is refused and the old rate stays.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 44100);
    audio_trace_set_tap_rate(2, 48000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    audio_trace_set_tap_rate(2, 44100);

    // Later events are stamped with this frame number until another one is noted.
    audio_trace_note_frame(77);
    // Type 2 counts as a pump call and its last argument is the queue level, so 30 and 10 become
    // the high and low marks. Type 3 counts as a skip and leaves both marks alone.
    audio_trace_event(2, 100, 30);
    audio_trace_event(2, 50, 10);
    audio_trace_event(3, 40000, 0);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.queue_high_water, 30u);
    EXPECT_EQ(s.queue_low_water, 10u);
    AudioTraceEvent e[5];
    ASSERT_EQ(audio_trace_events_get(e, 5), 3u);
    EXPECT_EQ(e[0].value, 100);
    EXPECT_EQ(e[2].type, 3);
    EXPECT_EQ(e[2].frame, 77u);
    EXPECT_EQ(audio_trace_dump_wav(0, "x.wav", -1, 0), -1);
}

}  // namespace
