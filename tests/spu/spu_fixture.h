// A booted guest machine with a fresh SPU, and helpers to place ADPCM data and read the SPU's state back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "devices/spu.h"
#include "diag/audio_trace.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

// Gives SPU tests a freshly booted machine whose time moves when a test asks for it. A test places
// ADPCM blocks straight into sound RAM, sets registers with spu_write, keys voices on, advances
// the cycle count and then drains the output. Internal state such as envelope levels is read from
// a snapshot at fixed byte offsets, so a change to the snapshot layout has to be matched here.
constexpr uint32_t kSpuCnt = 0x1F801DAAu;
constexpr uint32_t kSpuStat = 0x1F801DAEu;
constexpr uint32_t kIrqAddr = 0x1F801DA4u;
constexpr uint32_t kTransferAddr = 0x1F801DA6u;
constexpr uint32_t kFifo = 0x1F801DA8u;
// One bit per voice: the low register covers voices 0 to 15 and the high one 16 to 23.
constexpr uint32_t kKonLo = 0x1F801D88u, kKonHi = 0x1F801D8Au;
constexpr uint32_t kKoffLo = 0x1F801D8Cu;
constexpr uint32_t kMainL = 0x1F801D80u, kMainR = 0x1F801D82u;
constexpr uint32_t kIrqBit = 1u << 9;
// Each voice owns 16 bytes of registers; voice 4, field 2 is 0x1F801C42.
constexpr uint32_t voice_reg(int v, uint32_t field) { return 0x1F801C00u + 16u * uint32_t(v) + field; }

// Offsets inside the SPU snapshot section.
constexpr uint32_t kVoiceEntryBase = 512, kVoiceEntrySize = 114, kGlobalBase = 3248;

class SpuMachine : public ::testing::Test {
protected:
    // The order matters: the output is flushed after spu_init, the catch-up then ties the SPU to
    // the present cycle count, and interrupts are acknowledged last so that a test sees just its
    // own.
    void SetUp() override {
        zp_test_boot_machine(&ctx);
        spu_set_output_gate(nullptr);
        spu_init();
        spu_output_flush();
        spu_catch_up();  // the SPU clock starts here
        ack_irqs();
    }

    // Guest time passes and the SPU catches up.
    static void advance(uint64_t cycles) {
        psx_cycle_count += cycles;
        spu_catch_up();
    }
    // The CPU clock of 33,868,800 Hz divided by 44,100 gives 768 cycles a sample.
    static void advance_samples(uint64_t n) { advance(n * 768); }
    static uint32_t istat() { return psx_irq_get_stat(); }
    // Writing a 0 bit to the interrupt status register acknowledges that interrupt, so 0 clears
    // them all.
    static void ack_irqs() { mmio_write32(0x1F801070u, 0); }

    static std::vector<uint32_t> drain() {
        std::vector<uint32_t> out(size_t(spu_output_available()), 0u);
        spu_output_pop(out.data(), uint32_t(out.size()));
        return out;
    }
    // A frame packs left in the low half and right in the high half. 0xC0014000 is 16384 on the
    // left and -16383 on the right.
    static int16_t left(uint32_t frame) { return int16_t(uint16_t(frame)); }
    static int16_t right(uint32_t frame) { return int16_t(uint16_t(frame >> 16)); }

    // A 16-byte ADPCM block at a sound RAM byte address; nibbles in playback order.
    static void put_block(uint32_t address, uint8_t header, uint8_t flags, const int8_t (&nibbles)[28]) {
        uint8_t* ram = spu_get_ram_ptr();
        ram[address] = header;
        ram[address + 1] = flags;
        // The nibble played first goes in the low half of each byte, and the mask keeps a negative
        // value to four bits: 7 followed by -7 is stored as 0x97.
        for (int i = 0; i < 14; ++i)
            ram[address + 2 + i] = uint8_t((nibbles[2 * i] & 0xF) | ((nibbles[2 * i + 1] & 0xF) << 4));
    }
    static void put_constant_block(uint32_t address, uint8_t header, uint8_t flags, int8_t nibble) {
        int8_t n[28];
        for (int8_t& x : n) x = nibble;
        put_block(address, header, flags, n);
    }

    static std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> s(spu_snapshot_bytes());
        spu_snapshot_write(s.data());
        return s;
    }
    template <typename T>
    static T field(const std::vector<uint8_t>& s, uint32_t offset) {
        T v;
        // Copied bytewise because fields can sit at odd offsets. T must have the exact width of
        // the stored field.
        std::memcpy(&v, s.data() + offset, sizeof v);
        return v;
    }
    template <typename T>
    static void set_field(std::vector<uint8_t>& s, uint32_t offset, T v) {
        std::memcpy(s.data() + offset, &v, sizeof v);
    }
    static uint32_t voice_offset(int v, uint32_t field_offset) {
        // Voice 1, field 95 is 512 + 114 + 95 = 721. The 24 entries end at 3,248, where the global
        // part begins.
        return kVoiceEntryBase + uint32_t(v) * kVoiceEntrySize + field_offset;
    }
    static int16_t voice_sample(int v, int k) { return field<int16_t>(snapshot(), voice_offset(v, 20 + 2 * k)); }
    static int16_t env_level(int v) { return field<int16_t>(snapshot(), voice_offset(v, 95)); }
    static uint8_t env_phase(int v) { return field<uint8_t>(snapshot(), voice_offset(v, 101)); }

    // A voice that reaches full level at once and holds it: fastest attack, sustain rising to the top.
    static void voice_full_level(int v, uint16_t pitch, uint16_t start8) {
        // This sets registers only; the voice starts once its key-on bit is written. The start
        // address counts in 8-byte units, and pitch 0x1000 plays one source sample per output
        // frame, 0x0800 half of one.
        spu_write(voice_reg(v, 0x0), 0x3FFF);
        spu_write(voice_reg(v, 0x2), 0x3FFF);
        spu_write(voice_reg(v, 0x4), pitch);
        spu_write(voice_reg(v, 0x6), start8);
        spu_write(voice_reg(v, 0x8), 0x000F);
        spu_write(voice_reg(v, 0xA), 0x0000);
    }

    CPUState ctx{};
};
