// Which blocks the generator takes for idle polling loops, whose iterations the runtime forwards: a loop of loads
// and computations that reads nothing it changed in an earlier iteration is one; a store, a count, a read of a
// load's register in its delay slot, a load in the branch's slot, a trap or a branch elsewhere is not.
#include <gtest/gtest.h>

#include <vector>

#include "tools/recompiler/idle_loops.h"

using namespace recompiler;

namespace {

Program program_of(const std::vector<uint32_t>& words) {
    Program p;
    p.image.name = "loops.bin";
    p.image.base = 0xBFC00000u;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) p.image.bytes.push_back(uint8_t(w >> (8 * k)));
    return p;
}

TEST(RecompilerIdleLoops, PollsAreTakenAndEverythingElseRefused) {
    constexpr uint32_t kNop = 0;
    struct Case {
        const char* name;
        std::vector<uint32_t> words;  // from the loop head at 0xBFC00000
        uint32_t branch;              // offset of the branch back
        bool idle;
    };
    const Case cases[] = {
        // lw v1, 4(a0); nop; bne v1, a1, head; nop
        {"kernel event wait", {0x8C830004u, kNop, 0x1465FFFDu, kNop}, 8, true},
        // lbu v0, 0(a0); nop; andi t0, v0, 1; beq t0, zero, head; nop
        {"masked byte", {0x90820000u, kNop, 0x30480001u, 0x1100FFFCu, kNop}, 12, true},
        // beq zero, zero, head; nop (a halt)
        {"halt", {0x1000FFFFu, kNop}, 0, true},
        // lw v0, 0(a0); nop; beq v0, zero, head; addiu v1, zero, 5 (a constant in the slot)
        {"constant in the slot", {0x8C820000u, kNop, 0x1040FFFDu, 0x24030005u}, 8, true},
        // lw v0, 0(a0); addiu v1, v1, 1; beq v0, zero, head; nop (counts iterations)
        {"count", {0x8C820000u, 0x24630001u, 0x1040FFFDu, kNop}, 8, false},
        // lw v0, 0(a0); sw v0, 4(a0); beq v0, zero, head; nop
        {"store", {0x8C820000u, 0xAC820004u, 0x1040FFFDu, kNop}, 8, false},
        // lw v0, 0(a0); beq v0, zero, head; nop (reads the load's register in its delay slot)
        {"read in the load delay", {0x8C820000u, 0x1040FFFEu, kNop}, 4, false},
        // lw v0, 0(a0); nop; beq v0, zero, head; lw v1, 4(a0) (a load in the branch's slot)
        {"load in the slot", {0x8C820000u, kNop, 0x1040FFFDu, 0x8C830004u}, 8, false},
        // lw v0, 0(a0); add v1, v0, v0; beq v0, zero, head; nop (add may trap)
        {"trapping add", {0x8C820000u, 0x00421820u, 0x1040FFFDu, kNop}, 8, false},
        // lw v0, 0(a0); nop; beq v0, zero, head + 4; nop (not back to the head)
        {"elsewhere", {0x8C820000u, kNop, 0x1040FFFEu, kNop}, 8, false},
        // mfc0 v0, SR; nop; beq v0, zero, head; nop
        {"coprocessor", {0x40026000u, kNop, 0x1040FFFDu, kNop}, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Program p = program_of(c.words);
        EXPECT_EQ(idle_poll_block(p, 0xBFC00000u, 0xBFC00000u + c.branch), c.idle);
    }
    // Code in a kernel patch range can change under the loop: never one.
    Program patched = program_of(cases[0].words);
    patched.patch_ranges.push_back({0xBFC00004u, 0xBFC00008u});
    EXPECT_FALSE(idle_poll_block(patched, 0xBFC00000u, 0xBFC00008u));
}

}  // namespace
