// SPU sound unit: registers, sound RAM, voices, sample generation, reverb, its rings, mod sample banks,
// private voices, snapshots and diagnostics. Grouped by the file that defines each function.
#pragma once

#include <cstdint>

extern "C" {

// One volume register's live value in sweep mode and its step counter.
struct SpuSweep {
    int16_t level;
    int32_t counter;
};

// One voice: records 0-23 are the guest's voices, 24-47 the private voices of mods.
struct SpuVoice {
    int32_t active;
    uint32_t cur_addr;     // byte address of the next 16-byte ADPCM block
    uint32_t repeat_addr;  // where a block with the end flag continues
    uint32_t bank;         // 0 = sound RAM, 1-31 = a mod sample bank
    uint32_t next_bank;    // adopted by the next key-on, which clears it
    int16_t samples[28];
    int16_t history[3];      // samples 25, 26, 27 of the previous block
    int32_t index;           // 0-28; 28 = fetch a block before the next sample
    uint32_t pitch_counter;  // 12 fraction bits
    int16_t adpcm_s1, adpcm_s2;
    uint8_t block_flags;  // bit 0 end, bit 1 repeat, bit 2 loop start
    int16_t env_level;    // 0-0x7FFF
    int32_t env_counter;
    uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
};

// Decides whether the samples of one catch-up stay out of the output ring (non-zero = keep them out).
typedef int32_t (*SpuOutputGate)(uint64_t elapsed_cycles, uint64_t samples, uint64_t start_cycle);

// ---- spu.cpp: registers, sound RAM, transfers, key on/off ------------------------------------------------
void spu_init(void);
uint32_t spu_read(uint32_t address);
// A register as a read gives it, the voices not brought up to date first (as they stood at the last access).
uint32_t spu_peek(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// DMA channel 4: one word into or out of sound RAM at the transfer address, which then advances.
uint32_t spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
uint16_t spu_ctrl_read(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
uint32_t spu_ram_peek(uint32_t address, void* dst, uint32_t length);

// ---- spu_generate.cpp: sample generation -----------------------------------------------------------------
void spu_catch_up(void);
void sweep_env_step(SpuSweep* sweep, uint16_t register_value);

// ---- spu_reverb.cpp: the reverb unit ------------------------------------------------------------------
void reverb_step(int32_t in_left, int32_t in_right, int32_t enable);

// ---- spu_rings.cpp: CD-audio ring, output ring, mod sample banks, private voices ----------------------
extern uint8_t g_spu_cd_restored;
void spu_cd_audio_reset(void);
void spu_cd_audio_push(const int16_t* frames, int32_t count);
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(void* dst);
int32_t spu_cd_snapshot_read(const void* src, uint32_t size);
// Whether spu_cd_snapshot_read would accept the section; changes nothing.
int32_t spu_cd_snapshot_validate(const void* src, uint32_t size);
// The longest section spu_cd_snapshot_validate accepts (a full ring).
uint32_t spu_cd_snapshot_max_bytes(void);
int32_t spu_output_available(void);
uint32_t spu_output_pop(uint32_t* dst, uint32_t n);
void spu_output_drop(uint32_t n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
void spu_set_output_gate(SpuOutputGate gate);
int32_t spu_register_sample_bank(uint32_t index, const void* data, uint32_t length);
int32_t spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int32_t spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode);
int32_t spu_private_voice_stop(uint32_t mask);
int32_t spu_private_voice_volume(uint32_t voice, int32_t left, int32_t right);
uint32_t spu_private_voice_active(void);
// Counters of the CD-audio ring: frames pushed, discarded on overflow, and output samples that found it empty.
void spu_cd_audio_counters(uint64_t* pushed, uint64_t* overflow, uint64_t* underflow, uint32_t* buffered);

// ---- spu_snapshot.cpp: the SPU savestate section ------------------------------------------------------
uint32_t spu_snapshot_bytes(void);
int32_t spu_snapshot_len_ok(uint32_t size);
void spu_snapshot_write(void* dst);
int32_t spu_snapshot_read(const void* src, uint32_t size);
// Whether spu_snapshot_read would accept the section; changes nothing.
int32_t spu_snapshot_validate(const void* src, uint32_t size);
// The longest section spu_snapshot_validate accepts (private voices and the pending cycles).
uint32_t spu_snapshot_max_bytes(void);
// CRC-32 of the section's registers, guest voices and the rest: no caller in this system.
void spu_snapshot_part_digests(uint32_t out[3]);

// ---- spu_diag.cpp: event ring, state getters, shadow verifier -----------------------------------------
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;   // 1 key-on, 2 key-off, 3 end, 4 loop, 5 interrupt
    uint8_t voice;  // 0-47, 0xFF for an interrupt
    uint16_t pitch;
    uint32_t address;
    uint16_t adsr1, adsr2;
    uint16_t volume_left, volume_right;
    uint8_t reserved[4];
};
static_assert(sizeof(SpuEvent) == 32);

struct SpuDebugInfo {
    uint32_t spucnt;
    uint32_t active_mask;
    int16_t main_volume_left_half, main_volume_right_half;
    int16_t cd_volume_left, cd_volume_right;
    uint32_t key_on_count;
    uint32_t reserved0;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    uint32_t last_peak;
    uint32_t peak;
    uint32_t cd_frames_buffered;
    uint32_t reserved1;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};
static_assert(sizeof(SpuDebugInfo) == 80);

struct SpuVoiceState {
    uint32_t active;
    uint16_t volume_left, volume_right, pitch, start_address, adsr1, adsr2, repeat_address;
    uint16_t reserved0;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint8_t block_flags;
    uint8_t index;
    uint16_t pitch_counter_low;
    uint16_t env_level;
    uint8_t env_phase;
    uint8_t reserved1;
    uint16_t live_volume_left, live_volume_right;
};
static_assert(sizeof(SpuVoiceState) == 40);

#pragma pack(push, 4)
struct SpuGlobalState {
    uint16_t spucnt;
    uint16_t main_volume_left, main_volume_right;
    uint16_t reserved0;
    uint32_t kon_latch, koff_latch;
    uint32_t pitch_mod_enable, noise_enable, reverb_enable;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_master_enable;
    uint32_t irq_address;
    uint32_t reverb_start;
    uint32_t reverb_current;
    uint32_t capture_pos;
    uint16_t noise_level;
    uint16_t reserved1;
    uint32_t sweep_left_mask, sweep_right_mask;
    uint32_t main_sweep_mask;
};
#pragma pack(pop)
static_assert(sizeof(SpuGlobalState) == 72);

// One tapped frame of the shadow verifier: the interpolation inputs of every voice.
struct SpuShadowVoiceSlot {
    int16_t s[4];
    float fraction;
    uint16_t env_level;
    int16_t volume_left_half, volume_right_half;
    uint8_t valid;
    uint8_t reserved;
};
static_assert(sizeof(SpuShadowVoiceSlot) == 20);
struct SpuShadowFrame {
    SpuShadowVoiceSlot voices[48];
    int16_t main_left_half, main_right_half;
    uint32_t spu_enabled;
};
static_assert(sizeof(SpuShadowFrame) == 968);

struct SpuShadowInfo {
    uint32_t processed;
    uint32_t accepted;
    uint64_t failure_count;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char reason[160];
    uint8_t reserved[4];
};
static_assert(sizeof(SpuShadowInfo) == 192);

struct SpuShadowVerifier {
    float env_canon_l, env_canon_r, env_shadow_l, env_shadow_r;
    float hist_canon[1024][2];
    float hist_shadow[1024][2];
    uint32_t hist_count;
    uint32_t decimation;
    uint32_t fail_streak;
    float gain;
    uint8_t gain_calibrated;
    float ratio_samples[3];
    uint32_t ratio_count;
    uint8_t accepted;
    uint32_t passes_required;
    uint32_t pass_streak;
    uint64_t failure_count;
    char reason[160];
    float last_correlation;
    float last_ratio;
    uint8_t low_corr_at_level;
};

uint64_t spu_event_total(void);
uint64_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset(void);
void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
const SpuShadowFrame* spu_shadow_tap_buffer_for_test(void);
uint32_t spu_shadow_tap_count_for_test(void);
bool spu_shadow_enabled(void);
void spu_shadow_set_enabled(int32_t on);
void spu_shadow_reset(void);
void spu_shadow_process(uint32_t* frames, uint32_t n);
void shadow_verifier_init(SpuShadowVerifier* v);
int32_t shadow_verifier_judge(SpuShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

}  // extern "C"
