// State and helpers shared by the SPU's files. Everything here belongs to the main thread.
#pragma once

#include <cstdint>

#include "devices/spu.h"

namespace spu {

constexpr uint32_t kRegBase = 0x1F801C00u;
constexpr uint32_t kRamBytes = 0x80000u;
constexpr uint32_t kRamMask = 0x7FFFFu;
constexpr int kGuestVoices = 24;
constexpr int kAllVoices = 48;
constexpr uint32_t kCyclesPerSample = 768;
constexpr uint32_t kBatchFrames = 2048;

// Register addresses the SPU reads back for its own work.
constexpr uint32_t kMainVolL = 0x1F801D80u, kMainVolR = 0x1F801D82u;
constexpr uint32_t kReverbVolL = 0x1F801D84u, kReverbVolR = 0x1F801D86u;
constexpr uint32_t kKonLo = 0x1F801D88u, kKonHi = 0x1F801D8Au;
constexpr uint32_t kKoffLo = 0x1F801D8Cu, kKoffHi = 0x1F801D8Eu;
constexpr uint32_t kPmonLo = 0x1F801D90u, kPmonHi = 0x1F801D92u;
constexpr uint32_t kNoiseLo = 0x1F801D94u, kNoiseHi = 0x1F801D96u;
constexpr uint32_t kReverbOnLo = 0x1F801D98u, kReverbOnHi = 0x1F801D9Au;
constexpr uint32_t kEndxLo = 0x1F801D9Cu, kEndxHi = 0x1F801D9Eu;
constexpr uint32_t kReverbStart = 0x1F801DA2u;
constexpr uint32_t kIrqAddress = 0x1F801DA4u;
constexpr uint32_t kTransferAddress = 0x1F801DA6u;
constexpr uint32_t kTransferFifo = 0x1F801DA8u;
constexpr uint32_t kSpuCnt = 0x1F801DAAu;
constexpr uint32_t kSpuStat = 0x1F801DAEu;
constexpr uint32_t kCdVolL = 0x1F801DB0u, kCdVolR = 0x1F801DB2u;
constexpr uint32_t kCurMainVolL = 0x1F801DB8u, kCurMainVolR = 0x1F801DBAu;

// SPUCNT bits.
constexpr uint16_t kCntEnable = 0x8000u;
constexpr uint16_t kCntReverbMaster = 0x0080u;
constexpr uint16_t kCntIrqEnable = 0x0040u;
constexpr uint16_t kCntCdReverb = 0x0004u;
constexpr uint16_t kCntCdEnable = 0x0001u;

struct State {
    uint16_t regs[256];  // 0x1F801C00..0x1F801DFF
    uint8_t ram[kRamBytes];
    uint32_t transfer_addr;
    uint32_t kon_latch, koff_latch;
    uint32_t endx_latch;
    uint8_t irq_flag;
    uint32_t key_on_count;
    SpuVoice voices[kAllVoices];
    SpuSweep sweep_voice_env[kAllVoices][2];
    SpuSweep sweep_main_env[2];
    // Private voices of mods (records 24-47).
    uint16_t private_regs[kGuestVoices][8];
    uint8_t private_modes[kGuestVoices];  // bit 0 noise, bit 1 reverb
    int32_t private_enabled;
    // Sample generation.
    uint64_t clock;
    uint8_t clock_valid;
    uint8_t catching_up;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t capture_pos;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint32_t rev_cur;
    // Statistics.
    uint64_t render_frames, nonzero_frames;
    uint32_t last_peak, peak;
};
extern State s_spu;

extern const int16_t kGaussTable[512];

inline uint16_t reg(uint32_t address) { return s_spu.regs[((address - kRegBase) >> 1) & 0xFFu]; }
inline void set_reg(uint32_t address, uint16_t value) { s_spu.regs[((address - kRegBase) >> 1) & 0xFFu] = value; }
inline uint16_t spucnt() { return reg(kSpuCnt); }

// The register block of a voice: the guest's for 0-23, the private block for 24-47.
inline const uint16_t* voice_regs(int v) {
    return v < kGuestVoices ? &s_spu.regs[v * 8] : s_spu.private_regs[v - kGuestVoices];
}

// A volume register as heard: the sweep level in sweep mode, else the register times 2.
inline int16_t live_volume(uint16_t reg_value, const SpuSweep& sweep) {
    return (reg_value & 0x8000u) ? sweep.level : int16_t(uint16_t(reg_value << 1));
}

// A volume register write: the level follows a fixed volume and the sweep counter restarts.
inline void volume_write(SpuSweep& sweep, uint16_t value) {
    if (!(value & 0x8000u)) sweep.level = int16_t(uint16_t(value << 1));
    sweep.counter = 0;
}

inline int32_t clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

// Raises the SPU interrupt if an access of n bytes at the address touches the IRQ address.
void irq_check(uint32_t address, uint32_t n);
void key_on(int v);
void key_off(int v);

// spu_diag.cpp
void event_record(uint8_t kind, int voice, uint32_t address);
void shadow_tap_clear();
bool shadow_tap_room();
SpuShadowFrame* shadow_tap_current();
void shadow_tap_commit();

// spu_rings.cpp
void rings_reset();  // banks freed, private voices cleared, CD ring emptied, output ring flushed
bool cd_ring_pop(int16_t* left, int16_t* right);
void cd_ring_note_underflow();
bool cd_ring_ever_pushed();
void output_ring_append(const uint32_t* frames, uint32_t n);
SpuOutputGate output_gate();
const uint8_t* sample_bank(uint32_t bank, uint32_t* length);

}  // namespace spu
