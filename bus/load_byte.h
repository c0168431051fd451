// The timed byte load's RAM case, shared by the interpreter's step and the out-of-line helper generated code
// calls.
#pragma once

#include "bus/bus_internal.h"
#include "devices/dma.h"
#include "diag/diag_state.h"

// A timed byte load from a RAM address (physical below 8 MiB), in line: the timing steps of every timed load in
// their order (issue cycle, overlap clear, pending-load retire, the RAM read's wait and latency, the
// poll-proof extra), then the host copy when nothing watches reads, else the bus.
inline uint32_t psx_cyc_load_byte_ram(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    if (g_psx_load_delay) {
        psx_cyc_issue_and_retire(ctx, regmask, psx_cyc_load_retire_slot(ctx, rt));
        // The RAM read: no scratchpad, a wait of 3 on the base of 2.
        ctx->load_counters[ctx->load_counter_index] = 0;
        ctx->load_counter_index = 0;
        ctx->load_latency = 5;
        psx_cpu_charge(5u + ((ctx->retired_load_reg >> 4) & 2u));
        ctx->pending_load_reg = uint8_t(rt);
        if (__builtin_expect(g_mmio_poll_proof != 0, 0)) psx_cyc_poll_proof_charge();
    }
    if (g_ls_replay_active || g_ls_mode != 0) return psx_read_byte(address);
    if (address < 0xC0000000u && !g_ds_recording && !g_ram_read_watch_active && !(g_dma_exec_depth > 0))
        return g_guest_memory.ram[p & g_psx_ram_mask];
    return psx_read_byte(address);
}
