// The host audio pump and gate without a device: what it drains, drops and discards, and when.
#include <cstdlib>

#include "devices/audio_output.h"
#include "present/present.h"
#include "spu_fixture.h"

namespace {

// Runs the audio pump with no device open, by producing guest samples, calling a pump and reading
// back the queue, the global counters and the trace. Each test enters with the gate audible,
// legacy mode off and an empty output queue. The gate decides whether samples reach the queue, the
// pump empties it, and the newest trace event tells which path was taken.
class AudioPump : public SpuMachine {
protected:
    void SetUp() override {
        SpuMachine::SetUp();
        unsetenv("KELVARDIN_AUDIO_LEGACY");
        audio_output_reload_env_switches_for_test();
        sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);
        sdl_audio_start({.buffer_ms = 180}, true);
        g_audio_cycle_resync = 0;
        spu_output_flush();
    }
    void TearDown() override { spu_set_output_gate(nullptr); }
    // The event is zeroed first, so with an empty trace the type reads 0 instead of leftover
    // memory.
    static AudioTraceEvent last_event() {
        AudioTraceEvent e{};
        audio_trace_events_get(&e, 1);
        return e;
    }
};

TEST_F(AudioPump, LegacySwitchIsReadOnce) {
    struct Case {
        const char* value;  // null = unset
        bool legacy;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("KELVARDIN_AUDIO_LEGACY", c.value, 1);
        else
            unsetenv("KELVARDIN_AUDIO_LEGACY");
        // The variable is looked up again on a reload, so flipping it to the opposite value
        // afterwards must leave the mode as it was. A leading 0 means off, even in "0yes".
        audio_output_reload_env_switches_for_test();
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
        setenv("KELVARDIN_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << "cached";
    }
    unsetenv("KELVARDIN_AUDIO_LEGACY");
    audio_output_reload_env_switches_for_test();
}

TEST_F(AudioPump, MovesAtMost2048FramesAndDropsTheOldest) {
    advance_samples(3000);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0);
    const AudioTraceEvent e = last_event();
    EXPECT_EQ(e.type, 2);
    // Of the 3,000 frames produced, 2,048 are moved and the other 952 leave the queue as well, so
    // a late pump cannot build up delay.
    EXPECT_EQ(e.value, 2048);
}

TEST_F(AudioPump, SavestateResyncDiscardsStaleOutput) {
    advance_samples(100);
    // With the resync flag set, the pump throws the 100 queued frames away, clears the flag and
    // raises the unmute one.
    g_audio_cycle_resync = 1;
    const uint64_t events = audio_trace_events_total();
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(audio_trace_events_total(), events) << "nothing was moved";
}

TEST_F(AudioPump, MutedGateKeepsSamplesOutAndTheSinkDrains) {
    advance_samples(10);
    sdl_audio_gate_set(AUDIO_GATE_MUTED);
    EXPECT_EQ(spu_output_available(), 0) << "muting fades out and hands over what was produced";
    EXPECT_EQ(last_event().type, 5);
    EXPECT_EQ(spu_output_suppressed(0, 0, 0), 1);
    advance_samples(500);
    EXPECT_EQ(spu_output_available(), 0);
    sdl_audio_pump_midframe();

    sdl_audio_gate_set(AUDIO_GATE_SINK);
    EXPECT_EQ(spu_output_suppressed(0, 0, 0), 0);
    // The sink takes all 3,000 frames in one call; the 2,048 limit of the ordinary pump does not
    // apply here.
    advance_samples(3000);
    const uint64_t sunk = g_turbo_audio_sink_frames;
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames - sunk, 3000u);
    EXPECT_EQ(spu_output_available(), 0);
    EXPECT_EQ(last_event().type, 10);

    sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(last_event().type, 6);
    EXPECT_EQ(last_event().extra, 2u);
}

TEST_F(AudioPump, StatsWithoutADevice) {
    // The start values differ from the expected ones, so the checks on fill, legacy and rate prove
    // that the call writes its outputs even though it returns 0.
    double fill = -1, target = -1, correction = -1;
    uint64_t underruns = 1, overflows = 1;
    int32_t legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overflows, &correction, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
}

}  // namespace
