// SPU registers, sound RAM, the manual and DMA transfers, the interrupt address and key on/off.
#include "devices/spu.h"

#include <cstring>

#include "devices/spu_internal.h"
#include "diag/audio_trace.h"
#include "timing/timing.h"

namespace spu {

// Holds the unit's registers, sound RAM and voices in s_spu and carries out the guest's reads,
// writes and transfers on it. spu_read, spu_write and the DMA functions call spu_catch_up first,
// so samples already due are generated with the old state; spu_peek skips that. A write stores the
// raw value and then applies its effect, such as keying voices or moving data. The manual port and
// DMA share one transfer address, and irq_check compares it with the interrupt address before data
// moves.
State s_spu;

namespace {

bool in_voice_block(uint32_t address) { return address < 0x1F801D80u; }

}  // namespace

// The interrupt address counts 8-byte units, so a range is tested unit by unit: 4 bytes at 0x1006
// touch units 0x200 and 0x201. n must be at least 1.
void irq_check(uint32_t address, uint32_t n) {
    address &= kRamMask;
    const uint16_t irq_unit = reg(kIrqAddress);
    const uint32_t last = (address + n - 1) >> 3;
    for (uint32_t unit = address >> 3; unit <= last; ++unit) {
        if (uint16_t(unit) != irq_unit) continue;
        // irq_flag latches the interrupt: further matches raise nothing until the flag is cleared,
        // as by a control write without the enable bit.
        if ((spucnt() & kCntIrqEnable) && !s_spu.irq_flag) {
            s_spu.irq_flag = 1;
            psx_irq_raise(IRQ_SPU, uint32_t(uint16_t(unit)) * 8u);
            event_record(5, 0xFF, uint32_t(uint16_t(unit)) * 8u);
        }
        return;
    }
}

void key_on(int v) {
    SpuVoice& voice = s_spu.voices[v];
    voice.bank = voice.next_bank;
    // Everything from next_bank on restarts: the envelope begins in attack at level 0.
    voice.next_bank = 0;
    std::memset(voice.samples, 0, sizeof voice.samples);
    std::memset(voice.history, 0, sizeof voice.history);
    voice.index = 0;
    voice.pitch_counter = 0;
    voice.adpcm_s1 = voice.adpcm_s2 = 0;
    voice.block_flags = 0;
    voice.env_level = 0;
    voice.env_counter = 0;
    voice.env_phase = 0;
    const uint16_t* r = voice_regs(v);
    voice.active = 1;
    // The low bit is dropped because ADPCM blocks are 16 bytes: 0x0203 starts at 0x1010.
    voice.cur_addr = uint32_t(r[3] & 0xFFFEu) * 8u;
    voice.repeat_addr = uint32_t(r[7] & 0xFFFEu) * 8u;
    // 28 replaces the 0 set above; otherwise the voice would first play the 28 cleared samples.
    voice.index = 28;
    s_spu.key_on_count += 1;
    // The latch has bits for guest voices only, and the shift would be out of range for voice 32
    // and up.
    if (v < kGuestVoices) s_spu.endx_latch &= ~(1u << v);
    event_record(1, v, voice.cur_addr);
}

void key_off(int v) {
    SpuVoice& voice = s_spu.voices[v];
    if (!voice.active) return;
    event_record(2, v, voice.cur_addr);
    // Release starts from the present level; the voice stays active here.
    voice.env_phase = 3;
    voice.env_counter = 0;
}

}  // namespace spu

using namespace spu;

extern "C" {

void spu_init(void) {
    rings_reset();
    std::memset(&s_spu, 0, sizeof s_spu);
    spu_event_reset();
    spu_shadow_reset();
}

uint32_t spu_read(uint32_t address) {
    spu_catch_up();
    return spu_peek(address);
}

uint32_t spu_peek(uint32_t address) {
    // Live volumes, 4 bytes a voice with left first: 0x1F801E06 is voice 1, right.
    if (address >= 0x1F801E00u && address < 0x1F801E60u) {
        const uint32_t v = (address - 0x1F801E00u) >> 2;
        const int ch = (address >> 1) & 1;
        return uint16_t(live_volume(s_spu.regs[v * 8 + ch], s_spu.sweep_voice_env[v][ch]));
    }
    if (address < kRegBase || address >= 0x1F801E00u) return 0;
    address &= ~1u;
    if (in_voice_block(address)) {
        const uint32_t v = (address - kRegBase) >> 4;
        const uint32_t field = address & 0xEu;
        if (field == 0 || field == 2) {
            const uint16_t stored = reg(address);
            // With bit 15 set the register holds sweep settings, so the read gives the current
            // level.
            return (stored & 0x8000u) ? uint16_t(s_spu.sweep_voice_env[v][field >> 1].level) : stored;
        }
        if (field == 0xC) return uint16_t(s_spu.voices[v].env_level);
        return reg(address);
    }
    switch (address) {
    case kMainVolL:
    case kMainVolR: {
        const uint16_t stored = reg(address);
        return (stored & 0x8000u) ? uint16_t(s_spu.sweep_main_env[(address >> 1) & 1].level) : stored;
    }
    case kEndxLo: return s_spu.endx_latch & 0xFFFFu;
    case kEndxHi: return (s_spu.endx_latch >> 16) & 0xFFu;
    // Status mirrors the low six control bits and repeats bit 5 as bit 7, so control 0x20 alone
    // reads 0xA0; bit 11 follows bit 9 of capture_pos.
    case kSpuStat: {
        const uint16_t cnt = spucnt();
        uint32_t stat = cnt & 0x3Fu;
        if (s_spu.irq_flag) stat |= 0x40u;
        if (cnt & 0x20u) stat |= 0x80u;
        if (s_spu.capture_pos & 0x200u) stat |= 0x800u;
        return stat;
    }
    case kCurMainVolL:
    case kCurMainVolR: {
        const int ch = (address == kCurMainVolR) ? 1 : 0;
        return uint16_t(live_volume(reg(ch ? kMainVolR : kMainVolL), s_spu.sweep_main_env[ch]));
    }
    default: return reg(address);
    }
}

void spu_write(uint32_t address, uint32_t value) {
    spu_catch_up();
    if (address < kRegBase || address >= 0x1F801E00u) return;
    const uint16_t v16 = uint16_t(value);
    audio_trace_event(1, int32_t(address), v16);
    address &= ~1u;
    // Stored before the effects below, because irq_check reads the interrupt address and control
    // from the registers.
    set_reg(address, v16);
    if (in_voice_block(address)) {
        const uint32_t v = (address - kRegBase) >> 4;
        const uint32_t field = address & 0xEu;
        // A repeat write (0xE) reaches the running voice at once, rounded down to 16 bytes: 0x1235
        // gives 0x91A0.
        if (field == 0 || field == 2)
            volume_write(s_spu.sweep_voice_env[v][field >> 1], v16);
        else if (field == 0xE)
            s_spu.voices[v].repeat_addr = (uint32_t(v16) * 8u) & 0x7FFF0u;
        return;
    }
    switch (address) {
    case kMainVolL:
    case kMainVolR: volume_write(s_spu.sweep_main_env[(address >> 1) & 1], v16); break;
    case kKonLo:
    case kKonHi:
    case kKoffLo:
    case kKoffHi: {
        const bool high = address == kKonHi || address == kKoffHi;
        const bool on = address == kKonLo || address == kKonHi;
        uint32_t& latch = on ? s_spu.kon_latch : s_spu.koff_latch;
        latch = high ? (latch & 0xFFFFu) | (uint32_t(v16) << 16) : (latch & 0xFFFF0000u) | v16;
        const int first = high ? 16 : 0;
        const int count = high ? 8 : 16;
        for (int i = 0; i < count; ++i) {
            if (!(v16 & (1u << i))) continue;
            if (on)
                key_on(first + i);
            else
                key_off(first + i);
        }
        break;
    }
    case kReverbStart: s_spu.rev_cur = uint32_t(v16) * 8u; break;
    case kIrqAddress: irq_check(s_spu.transfer_addr, 2); break;
    case kTransferAddress:
        s_spu.transfer_addr = uint32_t(v16) * 8u;
        if ((spucnt() & kCntIrqEnable) && !s_spu.irq_flag && reg(kIrqAddress) == v16) {
            s_spu.irq_flag = 1;
            psx_irq_raise(IRQ_SPU, uint32_t(v16) * 8u);
            event_record(5, 0xFF, uint32_t(v16) * 8u);
        }
        break;
    case kTransferFifo: {
        const uint32_t a = s_spu.transfer_addr;
        irq_check(a, 2);
        // A transfer that would run past the end of RAM is skipped, though the address still
        // advances and wraps.
        if (a + 1 <= kRamMask) {
            s_spu.ram[a] = uint8_t(v16);
            s_spu.ram[a + 1] = uint8_t(v16 >> 8);
        }
        s_spu.transfer_addr = (a + 2) & kRamMask;
        break;
    }
    case kSpuCnt:
        // Clearing the enable bit acknowledges the interrupt; leaving it set tests the present
        // transfer address at once.
        if (!(v16 & kCntIrqEnable))
            s_spu.irq_flag = 0;
        else
            irq_check(s_spu.transfer_addr, 2);
        break;
    default: break;
    }
}

uint32_t spu_dma_write(uint32_t word) {
    spu_catch_up();
    const uint32_t a = s_spu.transfer_addr;
    irq_check(a, 4);
    if (a + 3 <= kRamMask) {
        for (int k = 0; k < 4; ++k) s_spu.ram[a + k] = uint8_t(word >> (8 * k));
    }
    s_spu.transfer_addr = (a + 4) & kRamMask;
    return s_spu.transfer_addr;
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    const uint32_t a = s_spu.transfer_addr;
    irq_check(a, 4);
    uint32_t word = 0;
    if (a + 3 <= kRamMask) {
        for (int k = 0; k < 4; ++k) word |= uint32_t(s_spu.ram[a + k]) << (8 * k);
    }
    s_spu.transfer_addr = (a + 4) & kRamMask;
    return word;
}

uint16_t spu_ctrl_read(void) { return spucnt(); }

uint8_t* spu_get_ram_ptr(void) { return s_spu.ram; }
uint32_t spu_get_ram_bytes(void) { return kRamBytes; }

// Reads without catching up, testing the interrupt address or moving the transfer address. The
// length is cut at the end of RAM and the count copied is returned.
uint32_t spu_ram_peek(uint32_t address, void* dst, uint32_t length) {
    if (address > kRamMask || !dst) return 0;
    const uint32_t n = length < kRamBytes - address ? length : kRamBytes - address;
    std::memcpy(dst, s_spu.ram + address, n);
    return n;
}

}  // extern "C"
