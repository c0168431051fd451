// What a guest program can do to the devices, one target each: GP0/GP1 word streams, register accesses
// across the I/O area with guest time passing between them, and every device snapshot section a savestate
// or a checkpoint hands back.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void run_cycles(uint32_t n) {
    psx_cycle_count += n;
    psx_devices_service_to_now();
}

}  // namespace

// Records of one selector byte and one word: mostly GP0 words, then GP1 words, GPUREAD and GPUSTAT reads
// and vertical blanks.
ZP_FUZZ_TARGET(gpu_words) {
    zp_fuzz_reset_machine();
    ZpFuzzReader in{data, size};
    while (!in.empty()) {
        const uint8_t op = in.byte();
        const uint32_t word = in.word();
        switch (op & 7) {
        case 5: gpu_write_gp1(word); break;
        case 6: gpu_read_gpuread(); break;
        case 7:
            gpu_read_gpustat();
            if (word & 1) gpu_vblank_tick();
            break;
        default:
            gpu_set_gp0_source(0x1F801810u);
            gpu_write_gp0(word);
            break;
        }
    }
}

// Records of an operation byte, a 16-bit offset and a word: stores and loads of every width anywhere in the
// I/O area (0x1F801000-0x1F802FFF), RAM stores that give DMA something to move, and guest time passing.
ZP_FUZZ_TARGET(device_registers) {
    zp_fuzz_reset_machine();
    ZpFuzzReader in{data, size};
    while (!in.empty()) {
        const uint8_t op = in.byte();
        uint32_t offset = in.byte();
        offset |= uint32_t(in.byte()) << 8;
        const uint32_t value = in.word();
        uint32_t address = 0x1F801000u + (offset % 0x2000u);
        switch (op % 8) {
        case 0: mmio_write32(address & ~3u, value); break;
        case 1: mmio_write16(address & ~1u, value & 0xFFFFu); break;
        case 2: mmio_write8(address, value & 0xFFu); break;
        case 3:
            if (value & 1)
                mmio_read32(address & ~3u);
            else if (value & 2)
                mmio_read16(address & ~1u);
            else
                mmio_read8(address);
            break;
        case 4: run_cycles(value & 0x3FFFFu); break;
        case 5: psx_write_word((value & 0x1FFFFCu) ^ (offset << 2), value); break;
        case 6:
            // The DMA block, where one word starts a transfer.
            address = 0x1F801080u + (offset % 0x80u);
            mmio_write32(address & ~3u, value);
            break;
        default:
            dma_host_cdrom_write(value & 0x1FFFFCu, reinterpret_cast<const uint8_t*>(in.p),
                                 uint32_t(in.left & ~size_t(3)), int32_t(offset) - 1);
            break;
        }
    }
    run_cycles(0x4000);
}

namespace {

struct Section {
    const char* name;
    uint32_t (*bytes)();
    int (*read)(const uint8_t*, uint32_t);
    void (*write)(uint8_t*);
};

uint32_t dma_bytes() { return dma_snapshot_bytes(); }
uint32_t timers_bytes() { return kTimersSnapshotBytes; }
uint32_t spu_bytes() { return spu_snapshot_bytes(); }
uint32_t spu_cd_bytes() { return spu_cd_snapshot_bytes(); }
uint32_t gpu_bytes() { return gpu_snapshot_bytes(); }
uint32_t mod_bytes() { return psx_mod_memory_snapshot_bytes(); }
int spu_read(const uint8_t* b, uint32_t n) { return spu_snapshot_read(b, n); }
int spu_cd_read(const uint8_t* b, uint32_t n) { return spu_cd_snapshot_read(b, n); }
void spu_write_section(uint8_t* b) { spu_snapshot_write(b); }
void spu_cd_write_section(uint8_t* b) { spu_cd_snapshot_write(b); }
void gpu_write_section(uint8_t* b) { gpu_snapshot_write(b); }

const Section kSections[] = {
    {"DMA", dma_bytes, dma_snapshot_read, dma_snapshot_write},
    {"timers", timers_bytes, timers_snapshot_read, timers_snapshot_write},
    {"MDEC", mdec_snapshot_bytes, mdec_snapshot_read, mdec_snapshot_write},
    {"SPU", spu_bytes, spu_read, spu_write_section},
    {"SPU CD audio", spu_cd_bytes, spu_cd_read, spu_cd_write_section},
    {"GPU", gpu_bytes, gpu_snapshot_read, gpu_write_section},
    {"mod memory", mod_bytes, psx_mod_memory_snapshot_read, psx_mod_memory_snapshot_write},
};

}  // namespace

// A selector byte (which section; bit 7 passes the rest at its own length, otherwise it is cut or
// zero-filled to the section's size) and the section. An accepted section must keep the machine running,
// and must save and load again.
ZP_FUZZ_TARGET(device_snapshots) {
    if (size == 0) return;
    zp_fuzz_reset_machine();
    const Section& s = kSections[data[0] % (sizeof kSections / sizeof kSections[0])];
    std::vector<uint8_t> section(data + 1, data + size);
    if (!(data[0] & 0x80)) section.resize(s.bytes(), 0);
    if (!s.read(section.data(), uint32_t(section.size()))) return;
    for (int i = 0; i < 6; ++i) run_cycles(0x400u << i);
    gpu_set_gp0_source(0x1F801810u);
    gpu_write_gp0(0x02FF00FFu);  // a fill through whatever state the section left
    gpu_write_gp0(0);
    gpu_write_gp0(0x00400040u);
    std::vector<uint8_t> saved(s.bytes(), 0);
    s.write(saved.data());
    if (!s.read(saved.data(), uint32_t(saved.size()))) {
        std::fprintf(stderr, "the %s section it saved itself was refused on loading\n", s.name);
        std::abort();
    }
}
