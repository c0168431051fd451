// What a native routine must leave exactly as the interpreter leaves it at every exit: pc, registers, HI/LO,
// COP0, the load scoreboard, the stall cycles and the GTE registers. Each difference fails naming `where`.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bios/bios.h"
#include "bus/bus.h"
#include "timing/timing.h"

namespace rc_test {

inline void expect_same_cpu(const CPUState& got, const CPUState& want, const std::string& where) {
    EXPECT_EQ(got.pc, want.pc) << where;
    for (int r = 0; r < 32; ++r) EXPECT_EQ(got.gpr[r], want.gpr[r]) << where << " r" << r;
    EXPECT_EQ(got.hi, want.hi) << where;
    EXPECT_EQ(got.lo, want.lo) << where;
    for (int r = 0; r < 32; ++r) EXPECT_EQ(got.cop0[r], want.cop0[r]) << where << " cop0 " << r;
    EXPECT_EQ(0, std::memcmp(got.load_counters, want.load_counters, 33)) << where;
    EXPECT_EQ(got.load_counter_index, want.load_counter_index) << where;
    EXPECT_EQ(got.pending_load_reg, want.pending_load_reg) << where;
    EXPECT_EQ(got.retired_load_reg, want.retired_load_reg) << where;
    EXPECT_EQ(got.muldiv_ready_cycle, want.muldiv_ready_cycle) << where;
    EXPECT_EQ(0, std::memcmp(got.gte_data, want.gte_data, sizeof got.gte_data)) << where;
    EXPECT_EQ(0, std::memcmp(got.gte_ctrl, want.gte_ctrl, sizeof got.gte_ctrl)) << where;
    EXPECT_EQ(got.gte_ready_cycle, want.gte_ready_cycle) << where;
}

}  // namespace rc_test
