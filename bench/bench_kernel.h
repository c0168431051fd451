// Our own boot ROM's kernel as kernel start-up leaves it at the executable load: booted once per process by
// the built-in backend's dispatch loop (left active), for benchmarks of kernel and driver code that start there.
// The including file defines ZP_ROM_IMAGE.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "disc/cdrom.h"
#include "sio/sio.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "timing/timing.h"

struct BenchKernelState {
    std::vector<uint8_t> ram;
    CPUState ctx;
    uint64_t cycle;  // the guest clock when the context was saved
};

inline const BenchKernelState& bench_kernel_at_load() {
    static CPUState machine;  // registered with the bus while it boots: it outlives the boot
    static const BenchKernelState state = [] {
        constexpr uint32_t kLoader = 0xBFC063E4u;  // kernel start-up's executable load: the kernel is complete
        psx_bios_activate(&ZidiZEDO_psx_bios_backend);
        // No disc: start-up brings the drive up through the controller's interrupts, which the probe takes.
        CPUState probe{};
        zp_test_boot_machine(&probe, ZP_ROM_IMAGE);
        interrupts_init();
        cdrom_init("");
        probe.pc = PSX_RESET_VECTOR;
        static const std::unordered_set<uint32_t> no_entries;
        // Without a disc the boot shell's intro never ends: the runtime's boot skip answers its entry.
        psx_bios_hle_configure(0, 1);
        zp_lockstep::run_to(&probe, kLoader, 400000000, no_entries);  // finds the stack depth at the load
        zp_test_boot_machine(&machine, ZP_ROM_IMAGE);
        interrupts_init();
        cdrom_init("");
        machine.gpr[29] = probe.gpr[29];
        g_psx_cyc_bb_defer = 0;
        psx_bios_hle_configure(0, 1);
        psx_dispatch_call(&machine, PSX_RESET_VECTOR, kLoader);
        psx_bios_hle_configure(0, 0);
        return BenchKernelState{std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000), machine,
                                psx_get_cycle_count()};
    }();
    return state;
}

// The kernel at its load point and the boot ROM registered twice, for native-against-interpreted runs: the built-in
// backend and the same routines with every instruction interpreted, which is returned. Activate either before a run.
inline const PsxBiosBackend& bench_register_rom_backends(const char* rom_dir) {
    bench_kernel_at_load();
    psx_bios_registry_reset_for_test();
    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, rom_dir);
    psx_bios_register(&interpreted);
    return interpreted;
}

// Puts that kernel's RAM and context in place on the current machine, `ctx` the context the bus and the
// interrupt controller see. The multiplier's and the GTE's ready cycles keep their distance from the clock,
// as a restore does: the saved ones count from the boot's clock, not this machine's.
inline void bench_kernel_enter(CPUState* ctx) {
    const BenchKernelState& k = bench_kernel_at_load();
    std::memcpy(memory_get_ram_ptr(), k.ram.data(), k.ram.size());
    *ctx = k.ctx;
    const uint64_t now = psx_get_cycle_count();
    const auto rebase = [&](uint64_t ready) { return now + (ready > k.cycle ? ready - k.cycle : 0); };
    ctx->muldiv_ready_cycle = rebase(k.ctx.muldiv_ready_cycle);
    ctx->gte_ready_cycle = rebase(k.ctx.gte_ready_cycle);
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_register_cause(&ctx->cop0[PSX_COP0_CAUSE]);
}

// A fresh machine with the boot ROM image and the guest devices on (the serial ports too), then that kernel in
// place on it: where the kernel's drivers (pads, cards) and a program's calls of them run.
inline void bench_kernel_machine_with_devices(CPUState* ctx) {
    bench_kernel_at_load();
    zp_test_boot_machine(ctx, ZP_ROM_IMAGE);
    g_psx_cyc_bb_defer = 0;
    zp_test_power_on_devices();
    bench_kernel_enter(ctx);
    sio_init();
}

// A guest program of tests/guest (a PS-X EXE) at its load address 0x80010000, its code marked as written at
// run time, so that the dispatch loop interprets it as it would a program's.
inline void bench_load_program(const std::vector<uint8_t>& exe) {
    if (exe.size() <= 2048) return;
    std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data() + 2048, exe.size() - 2048);
    dirty_ram_mark_executable_range(0x10000, uint32_t(exe.size() - 2048));
}

// Where a loaded program returns: no code lies behind it.
constexpr uint32_t kBenchProgramReturn = 0xBFC7FF00u;

// The loaded program run from its entry to kBenchProgramReturn (set in ra by the caller's set-up), its answer in
// v0: by the built-in backend's dispatch loop, or with every instruction interpreted (at most `max_steps`) and
// device interrupts taken where the dispatch loop takes them, the ROM's routine entries read from `rom_dir`.
inline uint32_t bench_program_native(CPUState* ctx) {
    psx_dispatch_call(ctx, 0x80010000u, kBenchProgramReturn);
    return ctx->gpr[2];
}

inline uint32_t bench_program_interpreted(CPUState* ctx, uint64_t max_steps, const char* rom_dir) {
    ctx->pc = 0x80010000u;
    zp_lockstep::run_to(ctx, kBenchProgramReturn, max_steps, zp_lockstep::routine_entries(rom_dir));
    return ctx->gpr[2];
}

// A power-on machine for `ctx` with the boot ROM image, the interrupting devices on and `disc` in the CD-ROM
// drive, the controller at its normal pace.
inline void bench_machine_with_disc(CPUState* ctx, const char* disc) {
    zp_test_boot_machine(ctx, ZP_ROM_IMAGE);
    g_psx_cyc_bb_defer = 0;
    zp_test_power_on_devices();
    cdrom_set_game_speed(1);
    cdrom_init(disc);
}

// A folder of the benchmark's own for files it makes (in memory where the host has /dev/shm), its path with
// `prefix` and a unique tail; empty when none could be made. The caller removes it.
inline std::string bench_private_folder(const char* prefix) {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
    return ::mkdtemp(templ.data()) ? templ : std::string();
}
