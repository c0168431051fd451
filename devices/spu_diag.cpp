// SPU diagnostics: the event ring, state getters for the debug server, and the shadow verifier, a float mix
// of the voices that replaces the normal mix only while the two agree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "diag/diag_state.h"
#include "platform/env.h"

namespace spu {
namespace {

// Records voice events in a ring, copies SPU state into flat structures for inspection, and checks
// a second, floating-point mix of the voices against the normal one. For that mix, callers fill a
// tap slot and commit it; spu_shadow_process then mixes the tapped voices, has
// shadow_verifier_judge compare the result with the normal output, and overwrites that output only
// while the verifier accepts. The getters read s_spu as it stands, without catching up. Event, tap
// and verifier state are static here and start over with spu_event_reset and spu_shadow_reset.
constexpr uint32_t kEventRingSize = 1u << 20;

// idx is the next slot and seq the number of events since the reset. Both start at 0 and advance
// together, so event k sits in slot k % kEventRingSize, which spu_event_get relies on.
struct EventRing {
    SpuEvent events[kEventRingSize];
    uint32_t idx;
    uint64_t seq;
};
EventRing s_events;

struct ShadowTap {
    SpuShadowFrame frames[kBatchFrames];
    uint32_t count;
};
ShadowTap s_tap;

struct Shadow {
    SpuShadowVerifier verifier;
    SpuShadowInfo info;
    int32_t programmatic;
    int32_t decision;  // -1 = not decided
};
Shadow s_shadow = {{}, {}, 0, -1};

uint32_t sweep_mask(int ch) {
    uint32_t m = 0;
    for (int v = 0; v < kGuestVoices; ++v)
        if (s_spu.regs[v * 8 + ch] & 0x8000u) m |= 1u << v;
    return m;
}

uint32_t active_guest_mask() {
    uint32_t m = 0;
    for (int v = 0; v < kGuestVoices; ++v)
        if (s_spu.voices[v].active) m |= 1u << v;
    return m;
}

}  // namespace

void event_record(uint8_t kind, int voice, uint32_t address) {
    SpuEvent& e = s_events.events[s_events.idx % kEventRingSize];
    // The slot may hold an older event, and for an interrupt (voice 0xFF) the register fields are
    // not filled below, so they must read 0.
    std::memset(&e, 0, sizeof e);
    e.seq = s_events.seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = uint8_t(voice);
    e.address = address;
    if (voice >= 0 && voice < kAllVoices) {
        const uint16_t* r = voice_regs(voice);
        e.pitch = r[2];
        e.adsr1 = r[4];
        e.adsr2 = r[5];
        e.volume_left = r[0];
        e.volume_right = r[1];
    }
    s_events.idx = (s_events.idx + 1) % kEventRingSize;
    s_events.seq += 1;
}

void shadow_tap_clear() { s_tap.count = 0; }
// Must be true before shadow_tap_current is used: with the buffer full its pointer lies one past
// the last frame.
bool shadow_tap_room() { return s_tap.count < kBatchFrames; }
SpuShadowFrame* shadow_tap_current() { return &s_tap.frames[s_tap.count]; }
// Until this runs, the slot is not seen by spu_shadow_process and the next shadow_tap_current
// returns it again.
void shadow_tap_commit() { s_tap.count += 1; }

}  // namespace spu

using namespace spu;

extern "C" {

// ---- event ring ----

uint64_t spu_event_total(void) { return s_events.seq; }

// Copies the newest events, oldest first. With 1048581 recorded and n = 10, first is 1048571, so
// the copy takes the last five slots and then slots 0 to 4.
uint64_t spu_event_get(SpuEvent* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t m = n;
    if (m > s_events.seq) m = s_events.seq;
    if (m > kEventRingSize) m = kEventRingSize;
    const uint64_t first = s_events.seq - m;
    for (uint64_t k = 0; k < m; ++k) out[k] = s_events.events[(first + k) % kEventRingSize];
    return m;
}

// The records themselves are left in place: nothing reads past the total.
void spu_event_reset(void) {
    s_events.idx = 0;
    s_events.seq = 0;
}

// ---- getters ----

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = spucnt();
    out->active_mask = active_guest_mask();
    out->main_volume_left_half = int16_t(live_volume(reg(kMainVolL), s_spu.sweep_main_env[0]) / 2);
    out->main_volume_right_half = int16_t(live_volume(reg(kMainVolR), s_spu.sweep_main_env[1]) / 2);
    out->cd_volume_left = int16_t(reg(kCdVolL));
    out->cd_volume_right = int16_t(reg(kCdVolR));
    out->key_on_count = s_spu.key_on_count;
    out->render_frames = s_spu.render_frames;
    out->nonzero_frames = s_spu.nonzero_frames;
    out->last_peak = s_spu.last_peak;
    out->peak = s_spu.peak;
    spu_cd_audio_counters(&out->cd_push_frames, &out->cd_overflow_frames, &out->cd_underflow_frames,
                          &out->cd_frames_buffered);
}

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // A private or invalid voice number leaves the output zeroed, which reads as inactive.
    if (voice >= uint32_t(kGuestVoices)) return;
    const SpuVoice& v = s_spu.voices[voice];
    const uint16_t* r = &s_spu.regs[voice * 8];
    out->active = uint32_t(v.active);
    out->volume_left = r[0];
    out->volume_right = r[1];
    out->pitch = r[2];
    out->start_address = r[3];
    out->adsr1 = r[4];
    out->adsr2 = r[5];
    out->repeat_address = r[7];
    out->cur_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->block_flags = v.block_flags;
    out->index = uint8_t(v.index);
    out->pitch_counter_low = uint16_t(v.pitch_counter);
    out->env_level = uint16_t(v.env_level);
    out->env_phase = v.env_phase;
    out->live_volume_left = uint16_t(live_volume(r[0], s_spu.sweep_voice_env[voice][0]));
    out->live_volume_right = uint16_t(live_volume(r[1], s_spu.sweep_voice_env[voice][1]));
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // Joins two 16-bit registers, low half first: 0x8001 and 0x0003 give 0x00038001.
    auto word = [](uint32_t lo) { return uint32_t(reg(lo)) | (uint32_t(reg(lo + 2)) << 16); };
    out->spucnt = spucnt();
    out->main_volume_left = reg(kMainVolL);
    out->main_volume_right = reg(kMainVolR);
    out->kon_latch = s_spu.kon_latch & 0xFFFFFFu;
    out->koff_latch = s_spu.koff_latch & 0xFFFFFFu;
    out->pitch_mod_enable = word(kPmonLo);
    out->noise_enable = word(kNoiseLo);
    out->reverb_enable = word(kReverbOnLo);
    out->endx = s_spu.endx_latch & 0xFFFFFFu;
    out->active_mask = active_guest_mask();
    out->irq_flag = s_spu.irq_flag;
    out->reverb_master_enable = (spucnt() & kCntReverbMaster) ? 1 : 0;
    out->irq_address = uint32_t(reg(kIrqAddress)) * 8u;
    out->reverb_start = uint32_t(reg(kReverbStart)) * 8u;
    out->reverb_current = s_spu.rev_cur;
    out->capture_pos = s_spu.capture_pos;
    out->noise_level = s_spu.noise_lfsr;
    out->sweep_left_mask = sweep_mask(0);
    out->sweep_right_mask = sweep_mask(1);
    out->main_sweep_mask = ((reg(kMainVolL) & 0x8000u) ? 1u : 0u) | ((reg(kMainVolR) & 0x8000u) ? 2u : 0u);
}

const SpuShadowFrame* spu_shadow_tap_buffer_for_test(void) { return s_tap.frames; }
uint32_t spu_shadow_tap_count_for_test(void) { return s_tap.count; }

// ---- shadow verifier ----

bool spu_shadow_enabled(void) {
    // The answer is worked out once and cached, so a later change of the environment is seen only
    // after spu_shadow_set_enabled.
    if (s_shadow.decision < 0) {
        const char* v = platform_env_string("PSX_AUDIO_SHADOW");
        // The variable outranks the programmatic setting, and only its first character counts.
        // v[0] is tested first because strchr would match the terminator for an empty value.
        if (v)
            s_shadow.decision = (v[0] && std::strchr("1OoTtYy", v[0])) ? 1 : 0;
        else
            s_shadow.decision = s_shadow.programmatic ? 1 : 0;
    }
    return s_shadow.decision == 1;
}

void spu_shadow_set_enabled(int32_t on) {
    s_shadow.programmatic = on;
    s_shadow.decision = -1;
}

void shadow_verifier_init(SpuShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->passes_required = 1;
}

void spu_shadow_reset(void) {
    shadow_verifier_init(&s_shadow.verifier);
    std::memset(&s_shadow.info, 0, sizeof s_shadow.info);
    s_shadow.info.processed = spu_shadow_enabled() ? 1 : 0;
    s_shadow.info.gain = 1.0f;
    s_tap.count = 0;
}

// Follows the loudness of both mixes and gives a verdict at most once in 64 * 1024 = 65536 frames,
// about 1.5 s at 44.1 kHz. Returns 1 for a passing window, 2 for a failing one, and 0 between
// windows, for a quiet window or for one spent on calibrating the gain. v must have been set up by
// shadow_verifier_init.
int32_t shadow_verifier_judge(SpuShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    // Envelopes are compared instead of samples, so small phase differences between the mixes do
    // not count as errors.
    v->env_canon_l += (std::fabs(canon_l) - v->env_canon_l) * 0.0075f;
    v->env_canon_r += (std::fabs(canon_r) - v->env_canon_r) * 0.0075f;
    v->env_shadow_l += (std::fabs(shadow_l) - v->env_shadow_l) * 0.0075f;
    v->env_shadow_r += (std::fabs(shadow_r) - v->env_shadow_r) * 0.0075f;
    if (++v->decimation < 64) return 0;
    v->decimation = 0;
    v->hist_canon[v->hist_count][0] = v->env_canon_l;
    v->hist_canon[v->hist_count][1] = v->env_canon_r;
    v->hist_shadow[v->hist_count][0] = v->env_shadow_l;
    v->hist_shadow[v->hist_count][1] = v->env_shadow_r;
    if (++v->hist_count < 1024) return 0;
    v->hist_count = 0;

    float sum_c = 0, sum_s = 0;
    for (int i = 0; i < 1024; ++i) {
        sum_c += v->hist_canon[i][0] + v->hist_canon[i][1];
        sum_s += v->hist_shadow[i][0] + v->hist_shadow[i][1];
    }
    const float mean_c = sum_c / 2048.0f;
    const float mean_s = sum_s / 2048.0f;
    // Too quiet to judge; dividing by a mean near 0 would make the ratio meaningless. Acceptance
    // and streaks stay as they were.
    if (mean_c < 0.002f) return 0;
    const float ratio = mean_s / mean_c;

    float variance = 0;
    for (int ch = 0; ch < 2; ++ch) {
        float m = 0;
        for (int i = 0; i < 1024; ++i) m += v->hist_canon[i][ch];
        m /= 1024.0f;
        for (int i = 0; i < 1024; ++i) variance += (v->hist_canon[i][ch] - m) * (v->hist_canon[i][ch] - m);
    }
    variance /= 1024.0f;
    float corr = 0;
    // A steady level has no shape to correlate, so the level ratio alone decides.
    if (variance <= 1e-10f) {
        corr = 1.0f;
    } else {
        bool any = false;
        // Tries the shadow up to 56 entries earlier, 3584 frames or about 81 ms, and keeps the
        // best match. Starting at i = 56 keeps i - lag in range and gives each lag the same 968
        // entries.
        for (int lag = 0; lag <= 56; lag += 2) {
            float total = 0;
            int channels = 0;
            for (int ch = 0; ch < 2; ++ch) {
                float mc = 0, ms = 0;
                for (int i = 56; i < 1024; ++i) {
                    mc += v->hist_canon[i][ch];
                    ms += v->hist_shadow[i - lag][ch];
                }
                mc /= 968.0f;
                ms /= 968.0f;
                float cov = 0, vc = 0, vs = 0;
                for (int i = 56; i < 1024; ++i) {
                    const float dc = v->hist_canon[i][ch] - mc;
                    const float ds = v->hist_shadow[i - lag][ch] - ms;
                    cov += dc * ds;
                    vc += dc * dc;
                    vs += ds * ds;
                }
                // A flat channel would divide by nearly 0, so it is left out and the other decides
                // alone.
                if (vc > 1e-12f && vs > 1e-12f) {
                    total += cov / std::sqrt(vc * vs);
                    ++channels;
                }
            }
            if (channels) {
                const float value = total / float(channels);
                if (!any || value > corr) corr = value;
                any = true;
            }
        }
        if (!any) corr = 0;
    }
    v->last_correlation = corr;
    v->last_ratio = ratio;

    // Matching shapes at a level more than 15 percent off suggest a constant scale error, so the
    // gain is calibrated before pass or fail is counted. Up to six windows may be used.
    if (!v->gain_calibrated && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
        v->ratio_count < 6) {
        v->ratio_samples[v->ratio_count % 3] = ratio;
        v->ratio_count += 1;
        if (v->ratio_count >= 3) {
            const float avg = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
            bool close = true;
            // The last three ratios must lie within 10 percent of their mean: 0.50, 0.52 and 0.48
            // average 0.50, so a gain of 1 becomes 2.
            for (float r : v->ratio_samples) close &= std::fabs(r - avg) <= 0.1f * avg;
            if (close) {
                float g = v->gain / avg;
                v->gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                v->gain_calibrated = 1;
                v->fail_streak = 0;
            }
        }
        return 0;
    }

    const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool pass = corr >= 0.5f && level_ok;
    if (v->accepted) {
        if (!pass) {
            v->fail_streak += 1;
            // The streak rises with a failure and falls with a pass, so fail, fail, pass, fail
            // leaves it at 2 and the mix accepted; one more failure drops it.
            if (v->fail_streak > 2) {
                v->accepted = 0;
                std::snprintf(v->reason, sizeof v->reason,
                              "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                              double(corr), double(ratio));
                v->pass_streak = 0;
                v->fail_streak = 0;
                // Acceptance is harder to regain after each loss: 2, 4, 8, then 16 passes in a
                // row.
                v->passes_required = v->passes_required * 2 > 16 ? 16 : v->passes_required * 2;
                v->failure_count += 1;
            }
        } else if (v->fail_streak) {
            v->fail_streak -= 1;
        }
    } else {
        if (!pass) {
            v->pass_streak = 0;
        } else if (++v->pass_streak >= v->passes_required) {
            v->accepted = 1;
            v->fail_streak = 0;
        }
    }
    v->low_corr_at_level = (corr < 0.5f && level_ok && !pass) ? 1 : 0;
    return pass ? 1 : 2;
}

void spu_shadow_process(uint32_t* frames, uint32_t n) {
    if (!spu_shadow_enabled() || n == 0 || s_tap.count == 0 || !frames) return;
    SpuShadowVerifier& ver = s_shadow.verifier;
    const uint32_t m = n < s_tap.count ? n : s_tap.count;
    static float shadow[kBatchFrames][2];
    for (uint32_t i = 0; i < m; ++i) {
        const SpuShadowFrame& f = s_tap.frames[i];
        float l = 0, r = 0;
        if (f.spu_enabled) {
            for (const SpuShadowVoiceSlot& s : f.voices) {
                if (!s.valid) continue;
                const float p0 = s.s[0] / 32768.0f, p1 = s.s[1] / 32768.0f, p2 = s.s[2] / 32768.0f,
                            p3 = s.s[3] / 32768.0f;
                const float t = s.fraction;
                // Catmull-Rom through the four samples around the position.
                const float a = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
                const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
                const float c = 0.5f * p2 - 0.5f * p0;
                // The curve runs through the middle samples: t = 0 gives p1 and t = 1 gives p2.
                const float y = ((a * t + b) * t + c) * t + p1;
                const float level = s.env_level / 32768.0f;
                l += y * level * (s.volume_left_half / 32768.0f);
                r += y * level * (s.volume_right_half / 32768.0f);
            }
            // The gain is applied before judging, so the measured ratio shows what is left after
            // calibration. A gain changed below takes effect with the next call.
            l *= (f.main_left_half / 32768.0f) * ver.gain;
            r *= (f.main_right_half / 32768.0f) * ver.gain;
        }
        shadow[i][0] = l;
        shadow[i][1] = r;
    }
    const uint8_t was_accepted = ver.accepted;
    // All frames are judged before one is overwritten, so the verifier sees the normal mix, left
    // in the low half. The final verdict then covers the whole batch.
    for (uint32_t i = 0; i < m; ++i) {
        const float cl = int16_t(uint16_t(frames[i])) / 32768.0f;
        const float cr = int16_t(uint16_t(frames[i] >> 16)) / 32768.0f;
        shadow_verifier_judge(&ver, cl, cr, shadow[i][0], shadow[i][1]);
    }
    s_shadow.info.processed = 1;
    s_shadow.info.accepted = ver.accepted;
    s_shadow.info.failure_count = ver.failure_count;
    s_shadow.info.last_correlation = ver.last_correlation;
    s_shadow.info.last_level_ratio = ver.last_ratio;
    s_shadow.info.gain = ver.gain;
    if (was_accepted && !ver.accepted && ver.reason[0]) {
        std::memcpy(s_shadow.info.reason, ver.reason, sizeof s_shadow.info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", ver.reason);
        ver.reason[0] = 0;
    }
    if (!ver.accepted) return;
    for (uint32_t i = 0; i < m; ++i) {
        int32_t out[2];
        for (int ch = 0; ch < 2; ++ch) {
            float x = shadow[i][ch] * 32768.0f;
            // Clamped while still float, since cutting an out-of-range value to 16 bits would wrap
            // a loud peak to the opposite sign.
            if (x < -32768.0f) x = -32768.0f;
            if (x > 32767.0f) x = 32767.0f;
            out[ch] = int32_t(x);
        }
        frames[i] = uint32_t(uint16_t(out[0])) | (uint32_t(uint16_t(out[1])) << 16);
    }
}

}  // extern "C"
