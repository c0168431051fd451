// Idle polling loops the generated code forwards exactly: a block that branches back to its own start and only
// reads memory into registers, computing every register it reads from values that do not change while it spins.
#pragma once

#include <cstdint>

#include "tools/recompiler/analyse.h"

namespace recompiler {

// Whether the block [start, branch] with the branch's delay slot is such a loop: `branch` is a conditional
// branch or J to `start`; every other instruction and the slot compute a register or load one (no store, no
// coprocessor, HI/LO or trap); and a register the loop writes is read only after this iteration wrote it (a
// load's result counted from the instruction after its delay slot), so that every iteration computes the same
// values from the same memory; the slot loads nothing. Code in a kernel patch range is never one.
bool idle_poll_block(const Program& program, uint32_t start, uint32_t branch);

}  // namespace recompiler
