// Lockstep of a guest routine run as generated code and in the interpreter: the native run records the state at
// every return to the dispatch loop; the interpreted run must reach each of them with the same registers and
// cycle count.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "cpu/interpreter.h"
#include "timing/timing.h"

namespace lockstep {

struct Exit {
    CPUState ctx;
    uint64_t cycles;
};

// Interprets from ctx->pc through the first `n` exits. A loop head is reached once per pass: the exit is the
// first arrival with at least its cycles.
inline void interpret_through(CPUState* ctx, const std::vector<Exit>& exits, size_t n) {
    uint64_t steps = 0;
    for (size_t k = 0; k < n && k < exits.size(); ++k) {
        const Exit& want = exits[k];
        int r = PSX_INTERP_OK;
        do {
            r = psx_interp_run_for_test(ctx, want.ctx.pc, 100000000, &steps);
            psx_cyc_batch_flush();
            if (r == PSX_INTERP_OK && psx_get_cycle_count() < want.cycles)
                psx_interp_run_for_test(ctx, 0xFFFFFFFFu, 1, &steps);
        } while (r == PSX_INTERP_OK && psx_get_cycle_count() < want.cycles);
        EXPECT_EQ(ctx->pc, want.ctx.pc) << "exit " << k;
        EXPECT_EQ(0, std::memcmp(ctx->gpr, want.ctx.gpr, sizeof ctx->gpr)) << "exit " << k;
        EXPECT_EQ(psx_get_cycle_count(), want.cycles) << "exit " << k;
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace lockstep
