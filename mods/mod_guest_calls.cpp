// Plug-ins calling guest routines and writing into guest RAM and VRAM: a guest call leaves the caller's registers as
// they were (or, uncharged, the clock and the CPU's stall state too), RAM blocks go in as the host or as CD-ROM DMA
// writes them, and images reach the GPU as the game's own library sends them.
#include <cstring>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "psx_mod_plugin.h"
#include "mods/mod_api_memory.h"
#include "mods/mod_guest_ranges.h"
#include "timing/timing.h"

namespace {

// The registers a guest call hands back untouched.
struct CallerRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

// The CPU's stall and load-delay state, which an uncharged call puts back with the clock.
struct CallerTiming {
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_counters[33];
    uint8_t load_counter_index;
    uint8_t retired_load_reg;
    uint8_t pending_load_reg;
    uint32_t load_latency;
};

CallerTiming save_timing(const CPUState& cpu) {
    CallerTiming t;
    t.muldiv_ready_cycle = cpu.muldiv_ready_cycle;
    t.gte_ready_cycle = cpu.gte_ready_cycle;
    std::memcpy(t.load_counters, cpu.load_counters, sizeof t.load_counters);
    t.load_counter_index = cpu.load_counter_index;
    t.retired_load_reg = cpu.retired_load_reg;
    t.pending_load_reg = cpu.pending_load_reg;
    t.load_latency = cpu.load_latency;
    return t;
}

void restore_timing(CPUState& cpu, const CallerTiming& t) {
    cpu.muldiv_ready_cycle = t.muldiv_ready_cycle;
    cpu.gte_ready_cycle = t.gte_ready_cycle;
    std::memcpy(cpu.load_counters, t.load_counters, sizeof t.load_counters);
    cpu.load_counter_index = t.load_counter_index;
    cpu.retired_load_reg = t.retired_load_reg;
    cpu.pending_load_reg = t.pending_load_reg;
    cpu.load_latency = t.load_latency;
}

// Runs the routine with the caller's registers saved around it; the result is its v0.
uint32_t call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
    CallerRegisters saved;
    std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
    saved.pc = cpu->pc;
    saved.hi = cpu->hi;
    saved.lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    // A snapshot taken now would capture the host's frame in the middle of the routine.
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, target, return_address);
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
    cpu->pc = saved.pc;
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
    psx_snapshot_host_call_end();
    return v0;
}

bool in_scope() { return psx_mod_host_output_scope() != 0; }

}  // namespace

extern "C" {

// ---- guest calls ----

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (!cpu || in_scope()) return 0;
    return call_guest(cpu, target, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget,
                                              int* charged, uint64_t* counted) {
    if (charged) *charged = 0;
    if (counted) *counted = 0;
    if (!cpu || in_scope()) return 0;
    const CallerTiming timing = save_timing(*cpu);
    CycleClockSnapshot clock{};
    const bool window = psx_cycle_uncharged_begin(&clock, cycle_budget) != 0;
    uint32_t v0 = 0;
    if (!in_scope()) v0 = call_guest(cpu, target, return_address, a0, a1, a2, a3);
    int over_budget = 0;
    uint64_t cycles = 0;
    if (window) {
        cycles = psx_cycle_uncharged_counted();
        if (psx_cycle_uncharged_end(&clock))
            restore_timing(*cpu, timing);
        else
            over_budget = 1;
    }
    if (charged) *charged = over_budget;
    if (counted) *counted = cycles;
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint32_t cycle_budget, int* charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, cycle_budget, charged,
                                                nullptr);
}

// ---- guest RAM writes ----

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int sector) {
    if (in_scope()) return 0;
    return dma_host_cdrom_write(address, static_cast<const uint8_t*>(data), length, sector) ? 1 : 0;
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
    if (in_scope() || (!data && length) || !mod_guest_ram_range(address, length)) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    for (; done < length && ((address + done) & 3u); ++done) psx_host_write_byte(address + done, bytes[done]);
    for (; length - done >= 4; done += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + done, 4);
        psx_host_write_word(address + done, word);
    }
    for (; done < length; ++done) psx_host_write_byte(address + done, bytes[done]);
    return 1;
}

// ---- images ----

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address) {
    if (in_scope() || (address & 3u) || address > 0xBFFFFFFFu) return 0;
    if (x > 1023 || width < 1 || width > 1024 || y > 511 || height < 1 || height > 512) return 0;
    const uint32_t pixels = width * height;
    const uint32_t words = (pixels + 1) / 2;
    const uint32_t physical = address & 0x1FFFFFFCu;
    if (physical >= g_psx_ram_size || words > (g_psx_ram_size - physical) / 4) return 0;
    gpu_set_gp0_source(address);
    gpu_write_gp1(0x04000000u);  // DMA direction off
    gpu_write_gp0(0x01000000u);  // clear the texture cache
    gpu_write_gp0(0xA0000000u);  // copy a rectangle from the CPU into VRAM
    gpu_write_gp0((y << 16) | x);
    gpu_write_gp0((height << 16) + width);
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t source = address + 4 * i;
        gpu_set_gp0_source(source);
        gpu_write_gp0(psx_mod_read_word(source));
    }
    // The library sends more than 30 pixels by DMA, which leaves the direction at CPU to GP0.
    if (pixels > 30) gpu_write_gp1(0x04000002u);
    return 1;
}

}  // extern "C"
