// From reset to the boot routine's call of the boot-sequence driver: the reset code, memory control, register
// clear, cache flush, COP0 set-up, kernel copy, data clear and boot stack, run by the generated routines and
// by the interpreter in lockstep.
#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

constexpr uint32_t kDriver = 0xBFC0912Cu;

// Kernel data RAM holds junk before the boot: the clear must leave zeros whatever was there.
void junk_boot(CPUState* ctx) {
    boot(ctx);
    std::memset(memory_get_ram_ptr() + 0x4000, 0xA5, 0xC000);
}

TEST(RomBoot, ResetReachesTheDriverCallWithTheKernelInPlace) {
    CPUState ctx{};
    junk_boot(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, PSX_RESET_VECTOR, kDriver);
    ASSERT_EQ(exits.size(), 4u);  // reset -> boot routine -> cache flush -> boot routine -> driver

    const uint8_t* ram = memory_get_ram_ptr();
    EXPECT_EQ(0, std::memcmp(ram + kKernelRam, rom_bytes().data() + (kKernelRom & 0x7FFFFu), kKernelEnd - kKernelRam));
    for (uint32_t a = 0x4BA0; a < 0xB15C; ++a) ASSERT_EQ(ram[a], 0) << std::hex << a;
    EXPECT_EQ(ram[0xB15C], 0xA5);  // the clear stops at 0xB15B
    EXPECT_EQ(psx_read_word(0x80000060u), 2u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[30], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[31], 0xBFC00380u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40000000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0u);
    EXPECT_EQ(ctx.pc, kDriver);
    const struct {
        uint32_t reg, value;
    } kMemoryControl[] = {
        {0x1F801010u, 0x0013243Fu}, {0x1F801060u, 0x00000B88u}, {0x1F801020u, 0x00031125u},
        {0x1F801000u, 0x1F000000u}, {0x1F801004u, 0x1F802000u}, {0x1F801008u, 0x0013243Fu},
        {0x1F801014u, 0x200931E1u}, {0x1F801018u, 0x00020843u}, {0x1F80100Cu, 0x00003022u},
        {0x1F80101Cu, 0x00080777u},
    };
    for (const auto& m : kMemoryControl) EXPECT_EQ(psx_read_word(m.reg), m.value) << std::hex << m.reg;
    // The flush invalidated lines with the cache isolated and wrote nothing below 0x1000.
    EXPECT_EQ(memory_get_cache_ctrl(), 0x0001E988u);
    for (uint32_t a = 0; a < 0x500; ++a) ASSERT_EQ(ram[a], a == 0x60 ? 2 : 0) << std::hex << a;
}

TEST(RomBoot, NativeAndInterpretedBootsAgreeAtEveryExit) {
    CPUState ctx{};
    junk_boot(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, PSX_RESET_VECTOR, kDriver);
    ASSERT_FALSE(exits.empty());
    lockstep(exits, PSX_RESET_VECTOR, junk_boot, "boot");
}

// The clear loop resumed at its head with one word left clears exactly that word and goes on to the stack
// set-up and the driver call.
TEST(RomBoot, ClearLoopResumedWithOneWordLeft) {
    CPUState ctx{};
    auto setup = [](CPUState* c) {
        junk_boot(c);
        c->gpr[8] = 0xB158u;
        c->gpr[9] = 0xB15Cu;
    };
    setup(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, 0xBFC00348u, kDriver);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(psx_read_word(0x8000B158u), 0u);
    EXPECT_EQ(psx_read_word(0x8000B154u), 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(0x8000B15Cu), 0xA5A5A5A5u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    lockstep(exits, 0xBFC00348u, setup, "clear resume");
}

}  // namespace

namespace {

using namespace rom_test;

// The same boot through the built-in backend's dispatch loop: it reaches the driver call with the state and
// cycle count the interpreter reaches, and afterwards the kernel copied to RAM runs natively from its RAM
// address (the kernel bodies and the copy agree).
TEST(RomBoot, ThroughTheDispatchLoop) {
    auto power_on = [](CPUState* c) {
        junk_boot(c);
        c->gpr[29] = 0x801FFF00u;  // the loop's return to the driver call is met at the stack depth it started
    };
    CPUState interp{};
    power_on(&interp);
    interp.pc = PSX_RESET_VECTOR;
    uint64_t steps = 0;
    ASSERT_EQ(psx_interp_run(&interp, kDriver, 10000000, &steps), PSX_INTERP_OK);
    psx_cyc_batch_flush();
    const uint64_t interp_cycles = psx_get_cycle_count();
    const std::vector<uint8_t> interp_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);

    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    power_on(&ctx);
    psx_dispatch_call(&ctx, PSX_RESET_VECTOR, kDriver);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_get_cycle_count(), interp_cycles);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], interp.cop0[PSX_COP0_SR]);
    EXPECT_TRUE(std::equal(interp_ram.begin(), interp_ram.end(), memory_get_ram_ptr()));

    const uint64_t hits = g_dispatch_static_hits;
    ctx.gpr[4] = 0x80020000u;
    ctx.gpr[5] = 0x77;
    ctx.gpr[6] = 100;
    ctx.gpr[31] = kSentinel;
    psx_dispatch_call(&ctx, 0x80000540u, kSentinel);
    EXPECT_GT(g_dispatch_static_hits, hits);
    EXPECT_EQ(ctx.gpr[2], 0x80020000u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(memory_get_ram_ptr()[0x20000 + i], 0x77) << i;
    EXPECT_EQ(memory_get_ram_ptr()[0x20000 + 100], 0);
    psx_bios_registry_reset_for_test();
}

}  // namespace
