// Real device interrupts through the kernel, a whole guest program (tests/guest/kernel_irq.c) run twice from
// the same machine after kernel start-up: once on the built-in backend (kernel routines generated, the
// program interpreted by the dispatch loop) and once with every instruction interpreted. The root counters
// and the vertical blank raise their lines as the clock goes; the program lets each interrupt in at one
// instruction, so both runs take it at the same point, and must end with the same registers, RAM and clock.
#include <gtest/gtest.h>

#include "cpu/exceptions.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "tests/rom/rom_machine.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_program.h"

namespace {

using namespace rom_test;

struct Seen {
    uint32_t epc, a0, a1, a2, a3, sr, cause, lines;
};
// The program's results record (kernel_irq.c), word by word.
struct Results {
    uint32_t magic, windows;
    Seen seen[8];
    uint32_t polls[4], ready[4], ready_again[4], line_after[4];
    uint32_t callbacks, dispatcher_event, custom_exits, custom_value, soft_handled, flag_restored, dequeued;
};

TEST(KernelInterrupts, GuestProgramAgreesNativeAndInterpreted) {
    std::vector<uint8_t> ram_at_load;
    const CPUState start = start_up_to_loader(&ram_at_load);
    GuestProgram program;
    auto prepare = [&](CPUState* c) {
        boot(c);
        zp_test_power_on_devices();  // the devices that raise the lines, with the clock at 0
        std::memcpy(memory_get_ram_ptr(), ram_at_load.data(), ram_at_load.size());
        *c = start;
        CPUState scratch{};
        program = load_guest_program("kernel_irq", &scratch);
        c->gpr[31] = kSentinel;
    };
    const uint64_t first_record = g_irqctx_seq;
    const MachineEnd native = run_both_ways(prepare, 0x80010000u, kSentinel, &interpreted_backend());
    ASSERT_EQ(program.entry, 0x80010000u);
    // The custom exit's jump into the saved context leaves its exception through the core's restore escape:
    // one exception record of the native run counts it (the interpreted kernel returns without one).
    uint32_t restore_escapes = 0;
    for (uint64_t seq = first_record; seq < g_irqctx_seq; ++seq)
        if (const IrqContextRecord* rec = psx_irqctx_get(seq)) restore_escapes += rec->restore_escapes;
    EXPECT_EQ(restore_escapes, 1u);

    // And they show what the kernel is to do.
    Results r;
    std::memcpy(&r, native.ram.data() + (native.ctx.gpr[2] & 0x1FFFFFu), sizeof r);
    ASSERT_EQ(native.ctx.gpr[2], program.sym("results"));
    EXPECT_EQ(r.magic, 0x1A2B3C4Du);
    ASSERT_EQ(r.windows, 6u);
    const uint32_t resume = program.sym("irq_window_resume");
    const uint32_t kLines[] = {0x10, 0x20, 0x40, 0x01, 0x40, 0};
    for (uint32_t w = 0; w < 6; ++w) {
        SCOPED_TRACE(w);
        const Seen& s = r.seen[w];
        // The exception entry saved the interrupted thread's registers: the resume address right after the
        // window's MTC0, the arguments, SR with the interrupt enable pushed, Cause of an interrupt.
        EXPECT_EQ(s.epc, resume);
        const uint32_t n = w < 4 ? w : w == 4 ? 2 : 0;
        if (w < 5) {
            EXPECT_EQ(s.a0, 0x11110000u + n);
            EXPECT_EQ(s.a3, 0x44440000u + n);
        } else {
            EXPECT_EQ(s.a0, 0x55550000u);
            EXPECT_EQ(s.a1, 0x66660000u);
            EXPECT_EQ(s.a2, 0x77770000u);
            EXPECT_EQ(s.a3, 0x88880000u);
        }
        EXPECT_EQ(s.sr & 0x50Fu, 0x504u);
        EXPECT_EQ(s.cause & 0x7Cu, 0u);
        EXPECT_EQ(s.cause & 0x500u, kLines[w] ? 0x500u : 0x100u);
        EXPECT_EQ(s.lines, kLines[w]);
    }
    for (uint32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_GT(r.polls[n], 0u);
        EXPECT_LE(r.polls[n], 2000000u) << "the line never came up";
        // Each counter's handler delivered its event once and acknowledged the line.
        EXPECT_EQ(r.ready[n], n == 2 ? 0x11u : 1u);
        EXPECT_EQ(r.ready_again[n], 0u);
        EXPECT_EQ(r.line_after[n], 0u);
    }
    EXPECT_EQ(r.callbacks, 1u);
    // Counter 2 with its flag 0: the default dispatcher delivered the line's event and the walk ended in the
    // custom exit, whose save returned 1.
    EXPECT_EQ(r.dispatcher_event, 1u);
    EXPECT_EQ(r.custom_exits, 1u);
    EXPECT_EQ(r.custom_value, 1u);
    EXPECT_EQ(r.flag_restored, 0u);
    EXPECT_EQ(r.soft_handled, 1u);
    EXPECT_EQ(r.dequeued, program.sym("record"));
}

}  // namespace
