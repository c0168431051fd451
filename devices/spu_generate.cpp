// SPU sample generation: one stereo sample per 768 guest cycles from the voices, CD audio and reverb.
#include <cstring>

#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "diag/audio_trace.h"
#include "timing/timing.h"

namespace spu {
namespace {

// Brings the sound output up to the guest clock. spu_catch_up turns elapsed cycles into whole
// samples and renders them in batches; for each enabled sample one_sample steps the volume sweeps,
// mixes the voices through voice_stage, then adds CD audio and reverb and applies the main volume.
// voice_stage pulls ADPCM blocks through fetch_block and shapes the sound with envelope_step;
// envelopes and sweeps share sweep_rule and counter_fires. Lasting state lives in s_spu, and
// registers are read as they stand during the run, so a register change must come after a catch-up
// if earlier samples are to keep the old value.
constexpr int32_t kFilterPositive[5] = {0, 60, 115, 98, 122};
// Predictor weights in 64ths: filter 2 adds 115/64 of the last sample and takes off 52/64 of the
// one before it.
constexpr int32_t kFilterNegative[5] = {0, 0, -52, -55, -60};
// Played when a voice's sample bank has no block at its address: one silent block that ends the voice.
constexpr uint8_t kSilentEndBlock[16] = {0x00, 0x01};

struct GenState {
    int16_t block[kBatchFrames * 2];      // the batch's output frames, left first
    int16_t voice_sum[kBatchFrames * 2];  // the batch's dry voice mix (trace tap 3)
};
GenState s_gen;

// Step and increment of one sweep at rate r (0-127) from the level cur.
struct SweepStep {
    int32_t step;
    int32_t increment;
};

// Lower rates are faster. Up to 47 the counter fires on every sample and the step grows: r = 0
// rising gives 7 * 2048 = 14336. From 48 on the step stays small and the increment shrinks
// instead: r = 48 gives 0x4000, so one step every two samples.
SweepStep sweep_rule(uint32_t r, bool decreasing, bool exponential, int32_t cur) {
    const int32_t base = decreasing ? -8 + int32_t(r & 3u) : 7 - int32_t(r & 3u);
    const int32_t shifted = r < 48 ? base * (1 << ((47 - r) >> 2)) : base;
    SweepStep s{r < 44 ? shifted : base, r < 48 ? 0x8000 : (0x8000 >> ((r - 44) >> 2))};
    bool fixed = false;
    if (exponential && decreasing) {
        // An exponential fall scales the step by the level, so at 0x4000 it is half size. The
        // shift rounds down, so a level above 0 still falls by at least 1 and does reach 0.
        s.step = (s.step * cur) >> 15;
    } else if (exponential && cur >= 0x6000) {
        // Above 0x6000 an exponential rise runs eight rates slower.
        if (r < 40) {
            s.step = shifted >> 2;
        } else if (r < 44) {
            // For rates 40-43, half the step at half the frequency gives a quarter of the speed:
            // at r = 40 the step goes from 14 to 7 and the counter fires every second sample.
            s.step = shifted >> 1;
            s.increment = 0x4000;
            fixed = true;
        } else {
            s.increment >>= 2;
        }
    }
    // Rates from 108 up shift the increment down to 0; they are held at 1, a step every 32768
    // samples. Rate 127 keeps 0, so its counter stands still and the level never moves.
    if (!fixed && s.increment == 0 && r != 127) s.increment = 1;
    return s;
}

// Adds the increment to a step counter; true when the counter fires (and restarts).
inline bool counter_fires(int32_t& counter, int32_t increment) {
    // Added as unsigned so that a large counter value cannot cause signed overflow.
    counter = int32_t(uint32_t(counter) + uint32_t(increment));
    if (!(counter & 0x8000)) return false;
    counter = 0;
    return true;
}

// Advances the envelope by one sample. Phases 0 to 3 are attack, decay, sustain and release;
// attack and decay move on by themselves here, while nothing in this function leaves sustain.
void envelope_step(SpuVoice& voice, uint16_t adsr1, uint16_t adsr2) {
    int32_t level = voice.env_level;
    int32_t step = 0;
    int32_t increment = 0;
    uint8_t phase = voice.env_phase;
    // The move out of attack is made at the start of the call after the level reached the top, and
    // that same call already runs a decay step.
    if (phase == 0 && level == 0x7FFF) phase = voice.env_phase = 1;
    switch (phase) {
    case 0: {
        const SweepStep s = sweep_rule((adsr1 >> 8) & 0x7Fu, false, (adsr1 & 0x8000u) != 0, level);
        if (counter_fires(voice.env_counter, s.increment)) {
            level += s.step;
            if (level > 0x7FFF) level = 0x7FFF;
        }
        break;
    }
    case 1: {
        const uint32_t shift = (adsr1 >> 4) & 0xFu;
        step = shift < 11 ? -8 * (1 << (11 - shift)) : -8;
        increment = shift < 12 ? 0x8000 : (0x8000 >> (shift - 11));
        // Decay is exponential whatever the mode bits say, so its step shrinks with the level.
        step = (level * step) >> 15;
        if (counter_fires(voice.env_counter, increment)) {
            level += step;
            if (level < 0) level = 0;
            // The sustain level is (n + 1) * 0x800: n = 3 ends decay below 0x2000. With n = 15 the
            // limit is 0x8000, above any level, so decay ends at its first step.
            if (level < int32_t(((adsr1 & 0xFu) + 1) * 0x800u)) voice.env_phase = 2;
        }
        break;
    }
    case 2: {
        const bool decreasing = (adsr2 & 0x4000u) != 0;
        const SweepStep s = sweep_rule((adsr2 >> 6) & 0x7Fu, decreasing, (adsr2 & 0x8000u) != 0, level);
        if (counter_fires(voice.env_counter, s.increment)) {
            // Wrapping to 16 bits turns a rise past 0x7FFF negative, and the next line reads the
            // sign by direction: 0x7FF0 + 0x1C becomes negative and is set to 0x7FFF, while a fall
            // below zero is set to 0.
            level = int16_t(uint16_t(level + s.step));
            if (level < 0) level = decreasing ? 0 : 0x7FFF;
        }
        break;
    }
    case 3: {
        const uint32_t shift = adsr2 & 0x1Fu;
        const uint32_t rate = shift * 4;
        step = rate < 44 ? -8 * (1 << (11 - shift)) : -8;
        increment = rate < 48 ? 0x8000 : (0x8000 >> ((rate - 44) >> 2));
        if (adsr2 & 0x20u) step = (level * step) >> 15;
        // Shifts 27 to 30 still release, very slowly; shift 31 (rate 124) keeps increment 0 and
        // holds its level without end.
        if (increment == 0 && rate != 124) increment = 1;
        if (counter_fires(voice.env_counter, increment)) {
            level += step;
            if (level < 0) level = 0;
        }
        break;
    }
    default: return;  // only a restored snapshot holds other phases: no envelope
    }
    voice.env_level = int16_t(level);
    // Only release switches a voice off. A sustain phase that has fallen to 0 leaves the voice
    // active, still fetching blocks and setting its end flags.
    if (voice.env_phase == 3 && voice.env_level == 0) voice.active = 0;
}

// Decodes the next 16-byte ADPCM block into 28 samples. The flags tested first belong to the block
// that has just finished; those of the new block wait in block_flags until the next fetch.
void fetch_block(int v, SpuVoice& voice) {
    uint32_t fetch;
    if (voice.block_flags & 1u) {
        fetch = voice.repeat_addr & kRamMask;
        voice.cur_addr = fetch;
        if (voice.block_flags & 2u) {
            event_record(4, v, voice.repeat_addr);
        } else {
            event_record(3, v, fetch);
            // End without repeat: a zero level mutes the current sample, and the envelope_step
            // that follows in voice_stage sees release at 0 and turns the voice off. The block at
            // the repeat address is still decoded, with its interrupt check and flags.
            voice.env_phase = 3;
            voice.env_counter = 0;
            voice.env_level = 0;
        }
    } else {
        fetch = voice.cur_addr & kRamMask;
    }
    // A block starting above 0x7FFF0 would run past the end of the 0x80000 bytes, so it is read
    // from 0.
    if (fetch > 0x7FFF0u) fetch = 0;

    const uint8_t* src = kSilentEndBlock;
    if (voice.bank == 0) {
        irq_check(fetch, 16);
        src = s_spu.ram + fetch;
    } else {
        uint32_t length = 0;
        const uint8_t* data = sample_bank(voice.bank, &length);
        // The length is tested before the subtraction, because length - 16 would wrap to a huge
        // unsigned value for a shorter bank.
        if (data && length >= 16 && fetch <= length - 16) src = data + fetch;
    }

    uint32_t shift = src[0] & 0xFu;
    if (shift > 12) shift = 12;
    uint32_t filter = src[0] >> 4;
    if (filter > 4) filter = 0;
    const uint8_t flags = src[1];
    // The last three samples must be saved before the loop overwrites them; interpolation at index
    // 0 to 2 reaches back into the previous block.
    voice.history[0] = voice.samples[25];
    voice.history[1] = voice.samples[26];
    voice.history[2] = voice.samples[27];
    const int32_t fp = kFilterPositive[filter];
    const int32_t fn = kFilterNegative[filter];
    int32_t s1 = voice.adpcm_s1, s2 = voice.adpcm_s2;
    for (int i = 0; i < 28; ++i) {
        const uint8_t byte = src[2 + (i >> 1)];
        // Even samples take the low nibble, odd ones the high. Shifting it to the top of a signed
        // byte and back extends the sign: 0xF becomes 0xF0, -16, then -1.
        const int32_t nibble = int32_t(int8_t(uint8_t(((i & 1) ? byte >> 4 : byte & 0xF) << 4))) >> 4;
        // The + 32 rounds the division by 64. The clamped result feeds the predictor, and s1 and
        // s2 carry over into the next block, also across a loop.
        int32_t s = ((nibble * 4096) >> shift) + ((s1 * fp + s2 * fn + 32) >> 6);
        s = clamp16(s);
        voice.samples[i] = int16_t(s);
        s2 = s1;
        s1 = s;
    }
    voice.adpcm_s1 = int16_t(s1);
    voice.adpcm_s2 = int16_t(s2);
    // Flag bit 2 marks this block as the loop start. Guest voices also see it in their repeat
    // register, in 8-byte units: 0x1000 reads as 0x200.
    if (flags & 4u) {
        voice.repeat_addr = fetch;
        if (v < kGuestVoices) s_spu.regs[v * 8 + 7] = uint16_t(fetch >> 3);
    }
    voice.block_flags = flags;
    voice.index = 0;
    voice.cur_addr = (fetch + 16) & kRamMask;
    // The end latch is set as soon as the end block is decoded, before its samples are heard, and
    // only for the 24 guest voices.
    if (v < kGuestVoices && (flags & 1u)) s_spu.endx_latch |= 1u << v;
}

inline int32_t sample_at(const SpuVoice& voice, int32_t k) { return k >= 0 ? voice.samples[k] : voice.history[3 + k]; }

struct Mix {
    int32_t dry_l, dry_r;
    int32_t rev_l, rev_r;
    int32_t capture_v1, capture_v3;
};

// Produces one sample of voice v and adds it to the mix. An inactive voice adds nothing but still
// reports its volumes to the tap and 0 to the capture buffers.
void voice_stage(int v, Mix& mix, uint32_t noise_bits, uint32_t reverb_bits, SpuShadowFrame* tap) {
    SpuVoice& voice = s_spu.voices[v];
    const uint16_t* r = voice_regs(v);
    int32_t output = 0;
    SpuShadowVoiceSlot* slot = tap ? &tap->voices[v] : nullptr;
    if (voice.active) {
        if (voice.index >= 28) fetch_block(v, voice);
        const bool noise_mode =
            v < kGuestVoices ? ((noise_bits >> v) & 1u) != 0 : (s_spu.private_modes[v - kGuestVoices] & 1u) != 0;
        int32_t raw;
        const int32_t i = voice.index;
        if (noise_mode) {
            raw = int16_t(s_spu.noise_lfsr);
        } else {
            // Bits 4-11 of the pitch counter pick one of 256 positions between samples; the four
            // weights blend the samples from i - 3 to i. The mask also drops whole steps left over
            // from the last call.
            const uint32_t g = (voice.pitch_counter >> 4) & 0xFFu;
            raw = int16_t((kGaussTable[0xFF - g] * sample_at(voice, i - 3) +
                           kGaussTable[0x1FF - g] * sample_at(voice, i - 2) +
                           kGaussTable[0x100 + g] * sample_at(voice, i - 1) + kGaussTable[g] * sample_at(voice, i)) >>
                          15);
        }
        // Uses the level from before envelope_step, so a new level is first heard in the next
        // sample.
        output = clamp16((raw * voice.env_level) >> 15);
        if (slot) {
            // The tap's neighbours are held inside the current block: at i = 27 the slots take
            // samples 26, 27, 27 and 27.
            slot->s[0] = voice.samples[(i > 1 ? i : 1) - 1];
            slot->s[1] = voice.samples[i < 27 ? i : 27];
            slot->s[2] = voice.samples[(i < 26 ? i : 26) + 1];
            slot->s[3] = voice.samples[(i < 25 ? i : 25) + 2];
            slot->fraction = float(voice.pitch_counter) / 4096.0f;
            slot->env_level = uint16_t(voice.env_level);
            slot->valid = 1;
        }
        envelope_step(voice, r[4], r[5]);
        // 0x1000 advances one source sample per output sample. Noise voices advance too, so they
        // go on using up blocks.
        voice.pitch_counter += r[2] & 0x3FFFu;
        const uint32_t steps = voice.pitch_counter >> 12;
        const uint32_t room = uint32_t(28 - voice.index);
        // The index stops at 28 so that a fetch is not skipped; surplus steps stay in the counter.
        // At index 27 with 3 steps due, 1 is taken and 2 wait until the next block is loaded.
        const uint32_t n = steps < room ? steps : room;
        voice.pitch_counter -= n << 12;
        voice.index += int32_t(n);
    }
    const int32_t vol_l = live_volume(r[0], s_spu.sweep_voice_env[v][0]);
    const int32_t vol_r = live_volume(r[1], s_spu.sweep_voice_env[v][1]);
    if (slot) {
        slot->volume_left_half = int16_t(vol_l / 2);
        slot->volume_right_half = int16_t(vol_r / 2);
    }
    if (output != 0) {
        const int32_t l = (vol_l * output) >> 15;
        const int32_t rr = (vol_r * output) >> 15;
        mix.dry_l += l;
        mix.dry_r += rr;
        const bool reverb = v < kGuestVoices ? ((reverb_bits >> v) & 1u) : (s_spu.private_modes[v - kGuestVoices] & 2u);
        if (reverb) {
            mix.rev_l += l;
            mix.rev_r += rr;
        }
    }
    // Voices 1 and 3 are captured after the envelope but before their volume.
    if (v == 1) mix.capture_v1 = output;
    if (v == 3) mix.capture_v3 = output;
}

// Stores one little-endian sample in a capture ring of 0x400 bytes, which holds 512 samples. The
// four rings share capture_pos, so it moves only after all four writes.
inline void capture_write(uint32_t offset, int32_t value) {
    const uint32_t a = offset + s_spu.capture_pos;
    irq_check(a, 2);
    s_spu.ram[a] = uint8_t(value);
    s_spu.ram[a + 1] = uint8_t(uint32_t(value) >> 8);
}

// One output sample with the SPU enabled; returns the frame and the dry voice mix.
void one_sample(uint16_t cnt, int voice_count, bool shadow, int16_t* out, int16_t* voice_out) {
    const uint16_t mvl = reg(kMainVolL), mvr = reg(kMainVolR);
    // Main volumes are read before their sweeps step, so a sweep is heard one sample later; voice
    // sweeps step before voice_stage reads them.
    const int32_t main_l = live_volume(mvl, s_spu.sweep_main_env[0]);
    const int32_t main_r = live_volume(mvr, s_spu.sweep_main_env[1]);
    sweep_env_step(&s_spu.sweep_main_env[0], mvl);
    sweep_env_step(&s_spu.sweep_main_env[1], mvr);

    SpuShadowFrame* tap = nullptr;
    if (shadow && shadow_tap_room()) {
        tap = shadow_tap_current();
        std::memset(tap, 0, sizeof *tap);
    }

    Mix mix{};
    bool any_active = false;
    for (int v = 0; v < voice_count; ++v) any_active |= s_spu.voices[v].active != 0;
    // With no voice active the voice sweeps stand still as well.
    if (any_active) {
        for (int v = 0; v < voice_count; ++v) {
            const uint16_t* r = voice_regs(v);
            sweep_env_step(&s_spu.sweep_voice_env[v][0], r[0]);
            sweep_env_step(&s_spu.sweep_voice_env[v][1], r[1]);
        }
        const uint32_t noise_bits = uint32_t(reg(kNoiseLo)) | (uint32_t(reg(kNoiseHi)) << 16);
        const uint32_t reverb_bits = uint32_t(reg(kReverbOnLo)) | (uint32_t(reg(kReverbOnHi)) << 16);
        for (int v = 0; v < voice_count; ++v) voice_stage(v, mix, noise_bits, reverb_bits, tap);
    }
    // Taken before CD audio is added, so this tap holds the voices alone.
    voice_out[0] = int16_t(clamp16(mix.dry_l));
    voice_out[1] = int16_t(clamp16(mix.dry_r));

    int16_t cd_l = 0, cd_r = 0;
    // A frame is popped even while CD audio is switched off, so the ring keeps draining at the
    // output rate.
    if (!cd_ring_pop(&cd_l, &cd_r)) {
        if ((cnt & kCntCdEnable) && cd_ring_ever_pushed()) cd_ring_note_underflow();
    }
    if (cnt & kCntCdEnable) {
        const int32_t l = (cd_l * int32_t(int16_t(reg(kCdVolL)))) >> 15;
        const int32_t r = (cd_r * int32_t(int16_t(reg(kCdVolR)))) >> 15;
        mix.dry_l += l;
        mix.dry_r += r;
        if (cnt & kCntCdReverb) {
            mix.rev_l += l;
            mix.rev_r += r;
        }
    }

    capture_write(0x000, cd_l);
    capture_write(0x400, cd_r);
    capture_write(0x800, mix.capture_v1);
    capture_write(0xC00, mix.capture_v3);
    s_spu.capture_pos = (s_spu.capture_pos + 2) & 0x3FFu;

    s_spu.noise_timer -= 4 + int32_t((cnt >> 8) & 3u);
    if (s_spu.noise_timer < 0) {
        const uint16_t n = s_spu.noise_lfsr;
        // The inverted feedback keeps the register from sticking at 0: from 0 the new bit is 1.
        const uint16_t bit = ((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10) ^ 1u) & 1u;
        s_spu.noise_lfsr = uint16_t((n << 1) | bit);
        const int32_t add = 0x20000 >> ((cnt >> 10) & 0xFu);
        s_spu.noise_timer += add;
        // The shortest period is 4 and the timer can fall by 7, so a second add may be needed: 0 -
        // 7 + 4 + 4 = 1. The noise register still shifts only once per sample.
        if (s_spu.noise_timer < 0) s_spu.noise_timer += add;
    }

    int32_t rev_l, rev_r;
    // Reverb runs on every second sample. The first sample stores its input and repeats the last
    // result; the second averages both inputs, runs reverb_step and outputs the midpoint. With
    // results 100 then 200 the output is 150, then 200.
    if (s_spu.rev_phase == 0) {
        s_spu.rev_in_hold_l = mix.rev_l;
        s_spu.rev_in_hold_r = mix.rev_r;
        s_spu.rev_phase = 1;
        rev_l = s_spu.rev_out_l;
        rev_r = s_spu.rev_out_r;
    } else {
        const int32_t in_l = clamp16((mix.rev_l + s_spu.rev_in_hold_l) >> 1);
        const int32_t in_r = clamp16((mix.rev_r + s_spu.rev_in_hold_r) >> 1);
        const int32_t prev_l = s_spu.rev_out_l, prev_r = s_spu.rev_out_r;
        reverb_step(in_l, in_r, (cnt & kCntReverbMaster) ? 1 : 0);
        s_spu.rev_phase = 0;
        rev_l = (prev_l + s_spu.rev_out_l) >> 1;
        rev_r = (prev_r + s_spu.rev_out_r) >> 1;
    }

    int32_t l = (clamp16(mix.dry_l + rev_l) * main_l) >> 15;
    int32_t r = (clamp16(mix.dry_r + rev_r) * main_r) >> 15;
    // Only the top needs a limit: -0x8000 times -0x8000 gives 0x8000, while no product falls below
    // -0x8000.
    if (l > 0x7FFF) l = 0x7FFF;
    if (r > 0x7FFF) r = 0x7FFF;
    out[0] = int16_t(l);
    out[1] = int16_t(r);

    const uint32_t ml = uint32_t(l < 0 ? -l : l);
    const uint32_t mr = uint32_t(r < 0 ? -r : r);
    const uint32_t m = ml > mr ? ml : mr;
    if (m > s_spu.last_peak) s_spu.last_peak = m;
    if (m) s_spu.nonzero_frames += 1;
    if (tap) {
        tap->main_left_half = int16_t(main_l / 2);
        tap->main_right_half = int16_t(main_r / 2);
        tap->spu_enabled = 1;
        shadow_tap_commit();
    }
}

}  // namespace
}  // namespace spu

using namespace spu;

extern "C" {

// Sweeps the magnitude of a volume; with bit 12 set the level is stored negated. A stored level
// whose sign does not match that bit counts as 0, so the sweep starts from silence.
void sweep_env_step(SpuSweep* sweep, uint16_t value) {
    if (!(value & 0x8000u)) return;
    const bool negative = (value & 0x1000u) != 0;
    int32_t cur = negative ? -int32_t(sweep->level) : int32_t(sweep->level);
    if (cur < 0) cur = 0;
    if (cur > 0x7FFF) cur = 0x7FFF;
    const SweepStep s = sweep_rule(value & 0x7Fu, (value & 0x2000u) != 0, (value & 0x4000u) != 0, cur);
    if (!counter_fires(sweep->counter, s.increment)) return;
    int32_t next = cur + s.step;
    if (next < 0) next = 0;
    if (next > 0x7FFF) next = 0x7FFF;
    sweep->level = int16_t(negative ? -next : next);
}

void spu_catch_up(void) {
    const uint64_t now = psx_get_cycle_count();
    // A clock that starts (or starts again) takes the sample grid counted from cycle 0, never the moment of its
    // first use: otherwise when the host first looked at the chip would decide where every later sample falls.
    if (!s_spu.clock_valid || now < s_spu.clock) {
        // A first look at cycle 1000 sets the clock to 768.
        s_spu.clock = now - now % kCyclesPerSample;
        s_spu.clock_valid = 1;
        return;
    }
    const uint64_t elapsed = now - s_spu.clock;
    // The second test stops a nested call from rendering while a batch is being built in s_gen.
    if (elapsed < kCyclesPerSample || s_spu.catching_up) return;
    s_spu.catching_up = 1;
    const uint64_t total = elapsed / kCyclesPerSample;
    const uint64_t start = s_spu.clock;
    // Only whole samples are taken: of 2000 elapsed cycles 1536 are used, and the other 464 count
    // towards the next call.
    s_spu.clock += total * kCyclesPerSample;
    const SpuOutputGate gate = output_gate();
    // A nonzero answer only keeps the frames out of the output ring; the chip state, statistics
    // and traces still advance.
    const bool suppressed = gate ? gate(elapsed, total, start) != 0 : false;

    uint64_t left = total;
    while (left > 0) {
        const uint32_t batch = left < kBatchFrames ? uint32_t(left) : kBatchFrames;
        left -= batch;
        const uint16_t cnt = spucnt();
        const bool enabled = (cnt & kCntEnable) != 0;
        const int voice_count = s_spu.private_enabled ? kAllVoices : kGuestVoices;
        bool any_active = false;
        if (enabled)
            for (int v = 0; v < voice_count; ++v) any_active |= s_spu.voices[v].active != 0;
        const bool shadow = spu_shadow_enabled();
        if (shadow) shadow_tap_clear();
        s_spu.last_peak = 0;
        for (uint32_t k = 0; k < batch; ++k) {
            int16_t* out = &s_gen.block[k * 2];
            int16_t* vout = &s_gen.voice_sum[k * 2];
            // Registers can only change between catch-ups, so the enable bit holds for the batch.
            if (!enabled) {
                // While disabled, the output is silent and voices, sweeps, noise, reverb and
                // capture position all stay frozen, but the clock and frame count go on.
                out[0] = out[1] = 0;
                vout[0] = vout[1] = 0;
                if (shadow && shadow_tap_room()) {
                    std::memset(shadow_tap_current(), 0, sizeof(SpuShadowFrame));
                    shadow_tap_commit();
                }
                continue;
            }
            one_sample(cnt, voice_count, shadow, out, vout);
        }
        if (enabled) {
            if (!any_active) std::memset(s_gen.voice_sum, 0, batch * 4u);
            audio_trace_pcm(3, s_gen.voice_sum, int32_t(batch));
        }
        s_spu.render_frames += batch;
        if (s_spu.last_peak > s_spu.peak) s_spu.peak = s_spu.last_peak;
        uint32_t* frames = reinterpret_cast<uint32_t*>(s_gen.block);
        // Runs before trace tap 0 and the output ring, so both get the frames as this call leaves
        // them.
        spu_shadow_process(frames, batch);
        audio_trace_pcm(0, s_gen.block, int32_t(batch));
        if (!suppressed) output_ring_append(frames, batch);
    }
    s_spu.catching_up = 0;
}

}  // extern "C"
