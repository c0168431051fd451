// Host audio output: the pump that drains the SPU output ring into the host device, the device callback of
// the rate-adaptive path, the SPU output gate, start-up and shutdown. The pump and the device callback
// share one lock, the audio stream's; everything else here belongs to the main thread.
#include "devices/audio_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu.h"
#include "diag/audio_trace.h"
#include "diag/netplay_hooks.h"
#include "diag/present_hooks.h"
#include "platform/audio.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace {

// Capacity of s_out.buf. The pump pops no more than this at once, and kFadeFrames must stay at or
// below it because muting pops a whole fade into the same buffer.
constexpr uint32_t kPumpFrames = 2048;
constexpr int32_t kFadeFrames = 1764;          // 40 ms at 44,100 Hz
// In bytes, one past 200 ms: 44,100 x 4 x 0.2 = 35,280. The pump tests with >=, so a queue of
// exactly 200 ms still takes more.
constexpr uint32_t kLegacyQueueLimit = 35281;  // more than 200 ms of 44,100 Hz stereo 16-bit audio

struct Output {
    RabBuffer drc;
    // Guards drc: set with release once rab_init has succeeded, read with acquire before each use,
    // so a thread that sees 1 also sees the initialised buffer.
    std::atomic<uint8_t> drc_ready{0};
    // One stereo frame per element; the gain loops view it as twice as many 16-bit samples.
    uint32_t buf[kPumpFrames];
    // -1 means the environment has not been asked yet.
    int legacy_cache = -1;
    int32_t gate = AUDIO_GATE_AUDIBLE;
    // Set by the first legacy delivery, so the empty queue at start-up does not count as an
    // underrun.
    uint8_t had_audio = 0;
    uint64_t prev_underruns = 0;
};
Output s_out;

// Scales interleaved samples by a gain, truncating toward 0.
inline int16_t scale(int16_t s, float gain) { return int16_t(float(s) * gain); }

// Hands frames to the host device: the queue in legacy mode, the rate-adaptive buffer otherwise.
void deliver(const uint32_t* frames, uint32_t n) {
    const int16_t* pcm = reinterpret_cast<const int16_t*>(frames);
    if (audio_legacy_mode()) {
        // Trace tap 2 sits where samples leave for the device: here in legacy mode, in
        // sdl_drc_callback otherwise.
        audio_trace_pcm(2, pcm, int32_t(n));
        psx_sdl_audio_queue(sdl_audio_device, frames, n * 4);
        s_out.had_audio = 1;
        return;
    }
    // Without a ready buffer the frames are discarded.
    if (!s_out.drc_ready.load(std::memory_order_acquire)) return;
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_out.drc, pcm, int32_t(n));
    psx_sdl_audio_unlock(sdl_audio_device);
}

}  // namespace

extern "C" {

uint32_t sdl_audio_device = 0;
int32_t g_audio_host_rate = 44100;
int32_t sdl_audio_fadein_left = 0;
int32_t g_audio_unmute_resync = 0;
int g_audio_cycle_resync = 0;
// Counts pumps that found the queue empty after audio had been delivered, not missing frames.
uint64_t g_legacy_underruns = 0;
uint64_t g_turbo_audio_sink_frames = 0;

bool audio_legacy_mode(void) {
    return platform_env_switch_default_off("KELVARDIN_AUDIO_LEGACY", &s_out.legacy_cache) != 0;
}

void audio_output_reload_env_switches_for_test(void) { s_out.legacy_cache = -1; }

void sdl_drc_callback(void*, uint8_t* buffer, int32_t bytes) {
    if (!s_out.drc_ready.load(std::memory_order_acquire)) {
        std::memset(buffer, 0, size_t(bytes));
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    rab_pull(&s_out.drc, out, bytes / 4);
    audio_trace_pcm(2, out, bytes / 4);
}

// Decides first whether this pump may deliver, then brings the SPU up to date and pops its output.
// The pop happens even when nothing is delivered, so a full queue or a missing device costs
// samples instead of growing the ring. With midframe set the frames are only counted and thrown
// away.
void sdl_audio_pump(bool midframe) {
    const bool legacy = audio_legacy_mode();
    uint32_t queued = 0;
    bool do_deliver = false;
    if (!midframe) {
        if (legacy && sdl_audio_device) {
            queued = psx_sdl_audio_queued_size(sdl_audio_device);
            if (queued == 0 && s_out.had_audio) {
                g_legacy_underruns += 1;
                audio_trace_event(4, 0, 0);
                do_deliver = true;
            } else if (queued >= kLegacyQueueLimit) {
                // do_deliver stays false: this pump's frames are popped and lost, which keeps the
                // latency bounded.
                audio_trace_event(3, int32_t(queued), 0);
            } else {
                do_deliver = true;
            }
        } else if (!legacy && sdl_audio_device && s_out.drc_ready.load(std::memory_order_acquire)) {
            // The device thread writes these statistics; read them under the stream lock it holds.
            psx_sdl_audio_lock(sdl_audio_device);
            const uint64_t u = s_out.drc.stats.underrun_frames;
            const double fill_ms = s_out.drc.stats.fill_ms;
            psx_sdl_audio_unlock(sdl_audio_device);
            // Underruns that piled up across a mute or a state load become the new baseline and
            // are not traced as fresh ones.
            if (g_audio_unmute_resync) {
                s_out.prev_underruns = u;
                g_audio_unmute_resync = 0;
            } else if (u > s_out.prev_underruns) {
                audio_trace_event(4, int32_t(u - s_out.prev_underruns), 1);
                s_out.prev_underruns = u;
            }
            // Only for the trace event below: milliseconds here, bytes in legacy mode.
            queued = uint32_t(fill_ms);
            do_deliver = true;
        }
    }
    spu_catch_up();
    // Checked after the catch-up, so output the SPU has only now produced is flushed too and
    // nothing from before the load is heard.
    if (g_audio_cycle_resync == 1) {
        spu_output_flush();
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device) {
            psx_sdl_audio_clear(sdl_audio_device);
            return;
        }
        g_audio_unmute_resync = 1;
        return;
    }
    int32_t n = spu_output_available();
    if (n <= 0) return;
    // Example: with 3,000 frames waiting, 952 are dropped and 2,048 popped; in the sink both parts
    // are added, so the counter grows by 3,000.
    if (uint32_t(n) > kPumpFrames) {
        spu_output_drop(uint32_t(n) - kPumpFrames);
        if (midframe) g_turbo_audio_sink_frames += uint32_t(n) - kPumpFrames;
        n = int32_t(kPumpFrames);
    }
    audio_trace_event(2, n, queued);
    const uint32_t popped = spu_output_pop(s_out.buf, uint32_t(n));
    if (midframe) {
        g_turbo_audio_sink_frames += popped;
        audio_trace_event(10, int32_t(popped), 0);
        return;
    }
    if (!do_deliver || !sdl_audio_device) return;

    int16_t* pcm = reinterpret_cast<int16_t*>(s_out.buf);
    const int32_t fade = sdl_audio_fadein_left;
    // The ramp continues across pumps. With 1,764 left and 735 popped, gain runs from 0 to
    // 734/1764 and 1,029 remain, so the next pump starts at 735/1764 without a step.
    if (fade > 0) {
        const int32_t m = fade < int32_t(popped) ? fade : int32_t(popped);
        for (int32_t k = 0; k < m; ++k) {
            const float gain = 1.0f - float(fade - k) / float(kFadeFrames);
            pcm[k * 2] = scale(pcm[k * 2], gain);
            pcm[k * 2 + 1] = scale(pcm[k * 2 + 1], gain);
        }
        sdl_audio_fadein_left = fade - m;
    }
    const auto host_volume = g_present_hooks.host_volume;
    const int32_t volume = host_volume ? host_volume() : 100;
    // A missing hook counts as 100, and values of 100 or more leave the samples untouched, so
    // volume never amplifies.
    if (volume < 100) {
        const float gain = float(volume) / 100.0f;
        for (uint32_t k = 0; k < popped * 2; ++k) pcm[k] = scale(pcm[k], gain);
    }
    deliver(s_out.buf, popped);
}

// While audible this is a normal delivering pump; only the sink gate turns it into a discarding
// one.
void sdl_audio_pump_midframe(void) {
    if (s_out.gate == AUDIO_GATE_MUTED) return;
    sdl_audio_pump(s_out.gate == AUDIO_GATE_SINK);
}

// The sink gate is not suppressed here: its output is still drained and counted by the mid-frame
// pump.
int32_t spu_output_suppressed(uint64_t, uint64_t, uint64_t) {
    return (netplay_hooks_resimulating() || netplay_hooks_selfcheck_resim() || s_out.gate == AUDIO_GATE_MUTED) ? 1 : 0;
}

// Any out pointer may be null. Returns 1 when the adaptive buffer is ready or a device is open,
// otherwise 0.
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                            double* correction, int32_t* legacy, int32_t* host_rate) {
    const bool is_legacy = audio_legacy_mode();
    if (legacy) *legacy = is_legacy ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!is_legacy && s_out.drc_ready.load(std::memory_order_acquire)) {
        psx_sdl_audio_lock(sdl_audio_device);
        // Copied whole under the lock, so the figures belong together and the device thread is
        // held up only briefly.
        const RabStats st = s_out.drc.stats;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (fill_ms) *fill_ms = st.fill_ms;
        if (target_ms) *target_ms = s_out.drc.config.target_ms;
        if (underruns) *underruns = st.underrun_frames;
        if (overflows) *overflows = st.overflow_drops;
        if (correction) *correction = st.correction;
        return 1;
    }
    // 176,400 is the bytes per second of 44,100 Hz stereo 16-bit audio: 35,280 queued bytes give
    // 200 ms.
    if (fill_ms)
        *fill_ms = sdl_audio_device ? double(psx_sdl_audio_queued_size(sdl_audio_device)) / 176400.0 * 1000.0 : 0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflows) *overflows = 0;
    if (correction) *correction = 0;
    return sdl_audio_device ? 1 : 0;
}

void sdl_audio_start(const KelvardinV4::AudioSettings& settings, bool headless) {
    spu_shadow_set_enabled(settings.spu_hq ? 1 : 0);
    if (settings.spu_hq) std::printf("kelvardin: SPU float-shadow enabled (verified-enhancement)\n");
    const int32_t buffer_ms = settings.buffer_ms;
    audio_trace_init();
    // A second start-up keeps the device that is already open.
    if (!headless && sdl_audio_device == 0 && psx_sdl_audio_init_subsystem() == 0) {
        const bool legacy = audio_legacy_mode();
        PsxAudioSpec desired{};
        // Queued frames play as they are, so legacy mode keeps the SPU's rate; the buffer resamples to any other.
        desired.frequency = legacy ? 44100 : settings.frequency;
        desired.format = 0x8010;
        desired.channels = 2;
        desired.samples = 1024;
        desired.size = legacy ? 0 : 1;
        desired.callback = legacy ? nullptr : sdl_drc_callback;
        desired.userdata = nullptr;
        PsxAudioSpec obtained{};
        sdl_audio_device = psx_sdl_audio_open(&desired, &obtained);
        if (sdl_audio_device) {
            if (!legacy) {
                RabConfig c;
                rab_config_defaults(&c);
                c.channels = 2;
                c.source_rate = 44100.0;
                // Uses the rate the device actually granted, which may differ from the one asked
                // for.
                c.device_rate = double(obtained.frequency);
                c.taps = 32;
                c.phases = 512;
                c.target_ms = buffer_ms > 0 ? double(buffer_ms) : 180.0;
                // The device opens paused, so its callback cannot see the buffer before it is ready.
                psx_sdl_audio_lock(sdl_audio_device);
                // If this fails the device still runs, but the callback plays silence and deliver
                // discards its frames.
                if (rab_init(&s_out.drc, &c) == 0) s_out.drc_ready.store(1, std::memory_order_release);
                psx_sdl_audio_unlock(sdl_audio_device);
            }
            g_audio_host_rate = obtained.frequency;
            audio_trace_set_tap_rate(2, obtained.frequency);
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    // Installed without a device as well, so a headless run still drains the SPU's output.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_out.gate != AUDIO_GATE_MUTED) sdl_audio_pump(s_out.gate == AUDIO_GATE_SINK);
}

void sdl_audio_shutdown(void) {
    psx_sdl_audio_clear(sdl_audio_device);
    // Closed before the buffer is freed, because the callback pulls from that buffer.
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
    if (s_out.drc_ready.load(std::memory_order_acquire)) {
        s_out.drc_ready.store(0, std::memory_order_release);
        rab_free(&s_out.drc);
    }
    s_out.had_audio = 0;
    s_out.prev_underruns = 0;
}

void sdl_audio_gate_set(int32_t mode) {
    const int32_t old = s_out.gate;
    // Repeating the current mode must not restart a running fade-in.
    if (mode == old) return;
    if (mode == AUDIO_GATE_MUTED) {
        // Fade out what the SPU has produced so far and hand it over, so muting does not click.
        spu_catch_up();
        const uint32_t n = spu_output_pop(s_out.buf, uint32_t(kFadeFrames));
        // Starts from the level a running fade-in has reached. With 882 of 1,764 frames left and
        // volume 80, start is 0.8 x 0.5 = 0.4.
        const float fade_in = 1.0f - float(sdl_audio_fadein_left) / float(kFadeFrames);
        const auto host_volume = g_present_hooks.host_volume;
        const float start = float(host_volume ? host_volume() : 100) / 100.0f * fade_in;
        int16_t* pcm = reinterpret_cast<int16_t*>(s_out.buf);
        for (uint32_t k = 0; k < n; ++k) {
            // Falls linearly to exactly 0 on the last frame; a single frame is silenced outright,
            // which avoids dividing by zero.
            const float gain = n > 1 ? start * float(n - 1 - k) / float(n - 1) : 0.0f;
            pcm[k * 2] = scale(pcm[k * 2], gain);
            pcm[k * 2 + 1] = scale(pcm[k * 2 + 1], gain);
        }
        audio_trace_event(5, int32_t(n), 0);
        if (sdl_audio_device && n) deliver(s_out.buf, n);
        sdl_audio_fadein_left = 0;
        s_out.gate = AUDIO_GATE_MUTED;
    } else if (mode == AUDIO_GATE_SINK) {
        audio_trace_event(5, 0, 2);
        s_out.gate = AUDIO_GATE_SINK;
    } else if (mode == AUDIO_GATE_AUDIBLE) {
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, old == AUDIO_GATE_SINK ? 2 : 0);
        g_audio_unmute_resync = 1;
        s_out.gate = AUDIO_GATE_AUDIBLE;
    }
}

bool sdl_audio_drc_ready_for_test(void) { return s_out.drc_ready.load(std::memory_order_acquire) != 0; }

}  // extern "C"
