// The exact forward of idle polling loops changes nothing: a guest program (tests/guest/idle_wait.c) that spins on a
// RAM word an interrupt handler sets, waits for the vertical blank in the kernel's WaitEvent, then polls device
// registers (GPUSTAT's field bit, I_STAT's vertical blank line with interrupts off, a root counter) runs from the
// same machine after kernel start-up four ways: the built-in backend (kernel routines generated, the program in
// the dirty-RAM dispatch) and every instruction interpreted, each with the forward on and with every iteration run
// one by one. All four end with the same registers, clock, RAM and device registers, and the forwarded runs did
// forward, register polls among them.
#include <gtest/gtest.h>

#include "tests/rom/rom_machine.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_program.h"
#include "gpu/gpu.h"
#include "timing/timing.h"

namespace idle_forward_test {

using namespace rom_test;

struct WaitResults {
    uint32_t magic, seen[3], vblank[3], callbacks;
    uint32_t gpustat[3], i_stat, counter2[2];
};

struct WaitRun {
    MachineEnd end;
    uint64_t forwards;
    uint64_t reads;  // device-register reads forwarded
    uint32_t gpustat;
    uint64_t mmio;  // device-register accesses counted
};

WaitRun run(bool native, bool forward, const CPUState& start, const std::vector<uint8_t>& ram_at_load) {
    const PsxBiosBackend& backend =
        native ? ZidiZEDO_psx_bios_backend : zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    if (!native) {
        EXPECT_EQ(psx_bios_register(&backend), 1);
    }
    EXPECT_EQ(psx_bios_activate(&backend), 1);
    CPUState ctx{};
    boot(&ctx);
    zp_test_power_on_devices();
    std::memcpy(memory_get_ram_ptr(), ram_at_load.data(), ram_at_load.size());
    ctx = start;
    CPUState scratch{};
    const GuestProgram program = load_guest_program("idle_wait", &scratch);
    EXPECT_EQ(program.entry, 0x80010000u);
    ctx.gpr[31] = kSentinel;
    g_idle_forward_enabled = forward ? 1 : 0;
    const uint64_t before = g_idle_forward_count, reads_before = g_idle_forward_reads,
                   mmio_before = g_mmio_access_count;
    if (native) {
        psx_dispatch_call(&ctx, 0x80010000u, kSentinel);
    } else {
        zp_lockstep::failure().clear();
        ctx.pc = 0x80010000u;
        EXPECT_EQ(zp_lockstep::run_to(&ctx, kSentinel, 400000000, zp_lockstep::routine_entries(ZP_ROM_DIR)),
                  PSX_INTERP_OK)
            << "stopped at pc 0x" << std::hex << ctx.pc;
        EXPECT_EQ(zp_lockstep::failure(), "");
    }
    const uint64_t forwards = g_idle_forward_count - before, reads = g_idle_forward_reads - reads_before;
    g_idle_forward_enabled = 1;
    WaitRun r{machine_end(ctx), forwards, reads, gpu_peek_gpustat(), g_mmio_access_count - mmio_before};
    psx_bios_registry_reset_for_test();
    return r;
}

void expect_same(const MachineEnd& a, const MachineEnd& b, const char* what) {
    SCOPED_TRACE(what);
    expect_same_machine(a, b);
}

TEST(IdleForward, PollingLoopsEndAsRunOneByOne) {
    std::vector<uint8_t> ram_at_load;
    const CPUState start = start_up_to_loader(&ram_at_load);
    psx_bios_registry_reset_for_test();
    const WaitRun native = run(true, true, start, ram_at_load);
    const WaitRun native_stepped = run(true, false, start, ram_at_load);
    const WaitRun interpreted = run(false, true, start, ram_at_load);
    const WaitRun interpreted_stepped = run(false, false, start, ram_at_load);

    // The generated WaitEvent forwards natively, and the program's own spins in the dirty-RAM dispatch;
    // interpreted, all of them. The register polls forward both ways.
    EXPECT_GT(native.forwards, 0u);
    EXPECT_GT(native.reads, 0u);
    EXPECT_EQ(native_stepped.forwards, 0u);
    EXPECT_GT(interpreted.forwards, 0u);
    EXPECT_GT(interpreted.reads, 0u);
    EXPECT_EQ(interpreted_stepped.forwards, 0u);
    EXPECT_EQ(native.gpustat, native_stepped.gpustat);
    EXPECT_EQ(native.gpustat, interpreted.gpustat);
    EXPECT_EQ(interpreted.gpustat, interpreted_stepped.gpustat);
    EXPECT_EQ(native.mmio, native_stepped.mmio);
    EXPECT_EQ(interpreted.mmio, interpreted_stepped.mmio);
    expect_same(native.end, native_stepped.end, "native, forwarded and one by one");
    expect_same(native.end, interpreted.end, "native and interpreted, forwarded");
    expect_same(interpreted.end, interpreted_stepped.end, "interpreted, forwarded and one by one");

    // And the waits ended as the program means them to: the handler's word, three vertical blanks.
    WaitResults r;
    std::memcpy(&r, native.end.ram.data() + (native.end.ctx.gpr[2] & 0x1FFFFFu), sizeof r);
    EXPECT_EQ(r.magic, 0x1D1E0001u);
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(r.seen[n], n + 1) << n;
        EXPECT_EQ(r.vblank[n], 1u) << n;
    }
    EXPECT_EQ(r.callbacks, 3u);
    // Each field wait saw the bit change from the one before; the line wait saw the line; the counter moved.
    for (uint32_t n = 1; n < 3; ++n) EXPECT_NE(r.gpustat[n] >> 31, r.gpustat[n - 1] >> 31) << n;
    EXPECT_EQ(r.i_stat & 1u, 1u);
    EXPECT_NE(r.counter2[1], 0u);
}

}  // namespace idle_forward_test
