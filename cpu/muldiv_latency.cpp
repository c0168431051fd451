// Multiplier/divider and GTE latency: both units run beside the CPU; the CPU waits only when it reads a result
// that is not ready yet, and that wait is charged to the guest clock.
#include "psx_runtime.h"

namespace {

constexpr uint8_t PSX_MULT_TAB24[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                                        10, 10, 10, 10, 10, 7,  7,  7,  0,  0,  0,  0,  0,  0,  0,  0};

constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0,  0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,   // 0x10-0x1F
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,   // 0x20-0x2F
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38,  // 0x30-0x3F
};

// Scales a latency by the speed factor, carrying the fraction between scaled charges.
uint32_t scale(uint32_t latency) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return latency;
    const uint64_t t = uint64_t(latency) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    return uint32_t(t >> 16);
}

void wait_for(uint64_t ready) {
    const uint64_t now = psx_cycle_count;
    if (ready > now) psx_advance_cycles(uint32_t(ready - now));
}

}  // namespace

extern "C" {

uint32_t psx_mult_latency_s(int32_t rs) {
    const uint32_t y = uint32_t(rs ^ (rs >> 31)) | 0x400u;
    return PSX_MULT_TAB24[__builtin_clz(y)];
}

uint32_t psx_mult_latency_u(uint32_t rs) { return PSX_MULT_TAB24[__builtin_clz(rs | 0x400u)]; }

uint64_t psx_muldiv_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    ctx->muldiv_ready_cycle = psx_cycle_count + scale(latency);
    return ctx->muldiv_ready_cycle;
}

void psx_muldiv_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count, ready = ctx->muldiv_ready_cycle;
    if (ready <= now) return;
    if (ready == now + 1) {
        // A wait of exactly one cycle is absorbed.
        ctx->muldiv_ready_cycle = now;
        return;
    }
    const uint64_t w = ready - now;
    uint8_t& counter = ctx->load_counters[ctx->load_counter_index];
    counter = w >= counter ? 0 : uint8_t(counter - w);
    psx_advance_cycles(uint32_t(w));
}

uint32_t psx_gte_cmd_latency(uint32_t instruction) { return PSX_GTE_LAT_M1[instruction & 0x3F]; }

uint64_t psx_gte_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    wait_for(ctx->gte_ready_cycle);
    ctx->gte_ready_cycle = psx_cycle_count + scale(latency);
    return ctx->gte_ready_cycle;
}

void psx_gte_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    wait_for(ctx->gte_ready_cycle);
}

void psx_gte_read(CPUState* ctx, uint32_t rt) {
    psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count;
    if (ctx->gte_ready_cycle > now) {
        const uint32_t w = uint32_t(ctx->gte_ready_cycle - now);
        ctx->load_latency = w;
        psx_advance_cycles(w);
    } else {
        ctx->load_latency = 0;
    }
    ctx->pending_load_reg = uint8_t(rt);
}

}  // extern "C"
