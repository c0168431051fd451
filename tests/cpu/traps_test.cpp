// CPU traps: the system calls carried out in place, a system call through the kernel's handler, the trampolines
// emulated for targets without code, and the crash texts of the traps that end the process.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cpu/dispatch.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {
uint32_t s_handler_epc = 0, s_handler_cause = 0, s_handler_sr = 0;
void syscall_handler(CPUState* ctx) {
    enter(0x80000080u);
    s_handler_epc = ctx->cop0[PSX_COP0_EPC];
    s_handler_cause = ctx->cop0[PSX_COP0_CAUSE];
    s_handler_sr = ctx->cop0[PSX_COP0_SR];
    leave(ctx, 0);
}
void just_return(CPUState* ctx) {
    enter(0);
    events().push_back(ctx->gpr[9]);
    leave(ctx, 0);
}
}  // namespace

class Traps : public ExecMachine {};

// Entering answers 1 only when interrupts (bit 0) and the interrupt line (bit 10) were both enabled, and
// clears both, as the kernel's system-call handler does through the saved SR; other bits are kept.
TEST_F(Traps, CriticalSectionCallsAreCarriedOutInPlace) {
    const struct {
        uint32_t sr, v0, sr_after;
    } kEnter[] = {{0x401, 1, 0}, {0x001, 0, 0}, {0x400, 0, 0}, {0, 0, 0}, {0x40000C05u, 1, 0x40000804u}};
    for (const auto& k : kEnter) {
        ctx.cop0[PSX_COP0_SR] = k.sr;
        ctx.gpr[4] = 1;
        ctx.gpr[2] = 0x5555;
        ctx.pc = 0xBFC01000u;
        EXPECT_EQ(psx_syscall(&ctx, 0), 0);
        EXPECT_EQ(ctx.gpr[2], k.v0) << std::hex << k.sr;
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], k.sr_after) << std::hex << k.sr;
        EXPECT_EQ(ctx.pc, 0u);
    }
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.gpr[4] = 1;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 0u);  // already inside

    ctx.gpr[4] = 2;
    ctx.gpr[2] = 0x5555;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x401u, 0x401u);  // IEc and IM2, even though IM2 was clear
    EXPECT_EQ(ctx.gpr[2], 0x5555u);
    EXPECT_EQ(g_pc0_reason, 3u);
}

TEST_F(Traps, OtherSystemCallsEnterTheKernelHandler) {
    poke(0x80000080u, 0x3C1A8000u);  // the handler's first word is non-zero
    add_row(0x80, syscall_handler);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.cop0[PSX_COP0_CAUSE] = 0x400;
    ctx.gpr[4] = 9;
    ctx.pc = 0xBFC01004u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_EQ(s_handler_epc, 0xBFC01004u);
    EXPECT_EQ(s_handler_cause, 0x420u);  // exception code 8, IP2 kept
    EXPECT_EQ(s_handler_sr & 0x3Fu, 0x04u);
}

TEST_F(Traps, TrampolinesStandInForTargetsWithoutCode) {
    add_row(0xB0, just_return);
    // The words go straight into RAM, as a loader outside the guest's stores would leave them: the pages stay
    // clean, so the interpreter does not take them and the trap's fallback meets the target.
    auto raw = [](uint32_t address, uint32_t value) {
        std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4);
    };
    // The standard BIOS call stub: ADDIU t2,zero,0xB0; JR t2; ADDIU t1,zero,0x3D.
    raw(0x80004000u, 0x240A00B0u);
    raw(0x80004004u, 0x01400008u);
    raw(0x80004008u, 0x2409003Du);
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80004000u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x3D}));

    // A jump table: LUI t0,hi; ADDIU t0,t0,lo; SLL t1,a0,2; ADDU t0,t0,t1; LW t0,0(t0); JR t0.
    const uint32_t code[] = {0x3C088000u, 0x25084100u, 0x00044880u, 0x01094021u, 0x8D080000u, 0x01000008u};
    for (int i = 0; i < 6; ++i) raw(0x80004040u + 4u * i, code[i]);
    raw(0x80004108u, 0x800000B0u);
    ctx.gpr[4] = 2;
    ctx.gpr[9] = 0x77;
    events().clear();
    psx_dispatch(&ctx, 0x80004040u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x77}));
}

TEST_F(Traps, FatalTrapsWriteTheirCrashText) {
    ctx.pc = 0x80012340u;
    ctx.gpr[31] = 0x80011111u;
    EXPECT_EXIT(psx_break(&ctx, 0x1C00, 0x80012344u), ::testing::ExitedWithCode(1),
                "BREAK @ PC=0x80012344, code=0x01C00");
    EXPECT_EXIT(psx_arith_overflow(&ctx), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80012340");
    EXPECT_EXIT(
        psx_unaligned_access(&ctx, 0x80100002u, 0x80012348u), ::testing::ExitedWithCode(1),
        "ADEL: addr=0x80100002 PC=0x80012348 ra=0x80011111 .*\\(hit #1\\)\n  Callback table at 0x800DFEE0: \\[0\\]=");
    ctx.gpr[4] = 0;
    EXPECT_EXIT(psx_syscall(&ctx, 0), ::testing::ExitedWithCode(1), "SYSCALL 0 with no handler @ PC=0x80012340");
    EXPECT_EXIT(psx_dispatch(&ctx, 0x80012342u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80012342\n  aligned form: 0x80012340");
}

TEST_F(Traps, CrashTextFileHoldsTheMessage) {
    // The crash text goes to the current folder; other test processes running beside this one write theirs
    // too, so this one works in a folder of its own.
    const std::filesystem::path home = std::filesystem::current_path();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zp_traps_crash_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    EXPECT_EXIT(psx_arith_overflow(&ctx), ::testing::ExitedWithCode(1), "OVERFLOW");
    std::FILE* f = std::fopen("psx_crash.txt", "r");
    char line[64] = {};
    if (f) {
        std::fgets(line, sizeof line, f);
        std::fclose(f);
    }
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(line, "OVERFLOW @ PC=0xBFC00000\n");
}

TEST(BailLedger, CountsPerSiteAndKeyAndReportsTheTop) {
    psx_bail_record(0x100, 1, 0x200, 3);
    psx_bail_record(0x100, 1, 0x200, 3);
    psx_bail_record(0x104, 1, 0x208, 3);
    uint32_t site = 0, key = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&site, &key, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(site, 0x100u);
    EXPECT_EQ(key, 0x200u);
    EXPECT_EQ(count, 2u);
    EXPECT_GE(unique, 2u);
}
