// A guest machine with a small test BIOS backend registered through the backend registry: hand-written native
// routines in a dispatch table, a kernel window copied from a synthetic ROM image, and helpers that follow the
// native-function protocol the generated code follows.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "debug/debug_server.h"
#include "mods/mod_runtime.h"
#include "tests/support/core_fixture.h"

namespace exec_test {

// The test image: kernel code copied from ROM offset 0x1000 into RAM 0x500..0x600, two kernel bodies and a
// patched word the BIOS would change after copying.
constexpr uint32_t kKernelLo = 0x500, kKernelHi = 0x600, kKernelRomOffset = 0x1000;

inline const PsxBiosKernelBody kKernelBodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}, {0x580, 0x580, 0x600}};
inline const PsxBiosPatchRange kKernelPatchRanges[] = {{0x520, 0x524}};

inline PsxBiosImage& test_image() {
    static PsxBiosImage image = {kKernelLo, kKernelHi, kKernelRomOffset, 0, 0, 0x80000, 0x12345678,
                                 0,         "00",      "TESTBIOS",       0};
    return image;
}

// The dispatch table of the test backend; each test fills it with its own routines.
inline std::vector<PsxDispatchEntry>& table() {
    static std::vector<PsxDispatchEntry> rows;
    return rows;
}

inline void add_row(uint32_t key, PsxGuestFn fn) {
    table().push_back({key, 0, fn});
    std::sort(table().begin(), table().end(),
              [](const PsxDispatchEntry& a, const PsxDispatchEntry& b) { return a.key < b.key; });
}

inline void test_dispatch(CPUState* ctx, uint32_t target) {
    psx_dispatch_table_run(table().data(), uint32_t(table().size()), ctx, target, 0);
}
inline void test_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(table().data(), uint32_t(table().size()), ctx, target, return_pc);
}

inline const PsxBiosBackend& test_backend() {
    static const PsxBiosBackend backend = {
        &test_image(), test_dispatch, test_dispatch_call, kKernelBodies, 3, kKernelPatchRanges, 1};
    return backend;
}

// The native-function protocol of generated code: enter, leave through a block end with the next address.
inline void enter(uint32_t entry) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = entry;
}
inline void leave(CPUState* ctx, uint32_t next) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, next);
    ctx->pc = next;
    if (--g_psx_cyc_bb_defer <= 0) {
        g_psx_cyc_bb_defer = 0;
        psx_cyc_batch_flush();
    }
}
// One block of n plain instructions.
inline void run_block(CPUState* ctx, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) psx_cyc_step(ctx, 0);
}
// Takes the resume address from pc (clearing it), as functions with resume points do.
inline uint32_t take_resume(CPUState* ctx) {
    uint32_t r = ctx->pc;
    ctx->pc = 0;
    return r;
}

// The continuation stub of a resume point: re-enters the routine with pc set to the resume address.
template <uint32_t Address, PsxGuestFn Fn>
void resume_stub(CPUState* ctx) {
    ctx->pc = Address;
    Fn(ctx);
}

// A log of guest events written by the routines; tests compare it as a whole.
inline std::vector<uint32_t>& events() {
    static std::vector<uint32_t> log;
    return log;
}

// native_target of the interp_edges guest program as the game's native code runs it (it returns 7), counting
// its calls so that a test can tell whether the native code or the interpreter ran.
inline int native_target_calls = 0;
inline void native_target_fn(CPUState* ctx) {
    enter(0x80011000u);
    ++native_target_calls;
    run_block(ctx, 2);
    ctx->gpr[2] = 7;
    leave(ctx, 0);
}

}  // namespace exec_test

// A booted machine with the test backend active and every piece of execution state reset.
class ExecMachine : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        exec_test::table().clear();
        exec_test::events().clear();
        exec_test::test_image() = {exec_test::kKernelLo,
                                   exec_test::kKernelHi,
                                   exec_test::kKernelRomOffset,
                                   0,
                                   0,
                                   0x80000,
                                   0x12345678,
                                   0,
                                   "00",
                                   "TESTBIOS",
                                   0};
        psx_bios_registry_reset_for_test();
        ASSERT_EQ(psx_bios_register(&exec_test::test_backend()), 1);
        ASSERT_EQ(psx_bios_activate(&exec_test::test_backend()), 1);
        interrupts_init();
        interrupts_reload_env_switches_for_test();
        fntrace_reset_for_test();
        psx_scheduler_reset_for_test();
        traps_reload_env_switches_for_test();
        code_integrity_reload_env_switches_for_test();
        scheduled_events_reload_env_switches_for_test();
        psx_video_timing_set_pal(0);
        dirty_ram_install_dispatch_for_test(nullptr);
        dirty_ram_reset_for_boot();
        dirty_ram_ld_delay_discard();
        psx_game_tables_install(nullptr);
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        g_psx_cyc_bb_defer = 0;
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        ctx.cop0[PSX_COP0_SR] = 0;  // BEV clear: exceptions go to the RAM vector
    }
    void TearDown() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        unsetenv("PSX_KERNEL_PATCH_RANGES");
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_SAME_THREAD_RESTORE");
        unsetenv("PSX_DEFER_SWITCH");
    }

    // Copies the ROM's kernel code into its RAM window, as the BIOS does at boot.
    void copy_kernel_to_ram() {
        std::memcpy(memory_get_ram_ptr() + exec_test::kKernelLo, memory_get_bios_ptr() + exec_test::kKernelRomOffset,
                    exec_test::kKernelHi - exec_test::kKernelLo);
    }
    // The kernel's thread tables: a process control block naming the current TCB, and a table of TCBs, each
    // open, with its resume pc. The first TCB is current.
    static constexpr uint32_t kControlBlock = 0x80007000u, kTcbTable = 0x80007100u;
    static uint32_t tcb(int i) { return kTcbTable + 0xC0u * uint32_t(i); }
    void setup_threads(std::initializer_list<uint32_t> resume_pcs) {
        poke(0x80000108u, kControlBlock);
        poke(0x80000110u, kTcbTable);
        poke(0x80000114u, 0xC0u * 4);
        int i = 0;
        for (uint32_t pc : resume_pcs) {
            poke(tcb(i), 0x4000);
            poke(tcb(i) + 0x88, pc);
            poke(tcb(i) + 0x94, 0x404u);  // saved SR (pushed form): interrupts enabled once popped
            ++i;
        }
        poke(kControlBlock, tcb(0));
    }
    // The kernel's RAM exception vector: LUI k0,0x8000; ADDIU k0,k0,0x1000 (the handler at 0x80001000).
    void install_exception_vector() {
        poke(0x80000080u, 0x3C1A8000u);
        poke(0x80000084u, 0x275A1000u);
    }
    void poke(uint32_t address, uint32_t value) { psx_host_write_word(address, value); }
    uint32_t peek(uint32_t address) {
        uint32_t v = 0;
        psx_peek_word(address, &v);
        return v;
    }
};
