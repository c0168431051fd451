// The boot ROM's kernel after start-up with the interrupting devices powered on and a disc in the CD-ROM
// controller, and the lockstep of a whole run on it: once through the built-in backend's dispatch loop
// (generated ROM and kernel routines, the program's own code interpreted by the loop), once with every
// instruction interpreted, each device interrupt taken at the same instruction in both.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "disc/cdrom.h"
#include "tests/rom/rom_machine.h"
#include "tests/support/device_power_on.h"
#include "tests/support/guest_program.h"
#include "tests/support/lockstep_interrupts.h"

namespace cd_test {

inline std::string disc_240p() { return ZP_SHARED_DIR "/fixtures/discs/240p/240pTestSuitePS1.cue"; }

inline const std::vector<uint8_t>& disc_240p_bin() {
    static const std::vector<uint8_t> bin =
        read_file_bytes(std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.bin");
    return bin;
}

// The kernel as start-up leaves it at the executable load (booted once per process).
struct KernelStart {
    std::vector<uint8_t> ram;
    CPUState ctx;
};

inline const KernelStart& kernel_start() {
    static const KernelStart start = [] {
        KernelStart k;
        k.ctx = rom_test::start_up_to_loader(&k.ram);
        return k;
    }();
    return start;
}

// Power-on devices with the clock at 0, the kernel's RAM and context, the disc in the drive.
inline void machine_on_disc(CPUState* c, const std::string& disc) {
    const KernelStart& k = kernel_start();
    rom_test::boot(c);
    zp_test_power_on_devices();
    cdrom_set_game_speed(1);
    cdrom_init(disc.c_str());
    std::memcpy(memory_get_ram_ptr(), k.ram.data(), k.ram.size());
    *c = k.ctx;
}

struct End {
    rom_test::MachineEnd machine;
    std::vector<uint8_t> controller;
};

inline End end_of_run(const CPUState& ctx) {
    End e{rom_test::machine_end(ctx), std::vector<uint8_t>(cdrom_snapshot_bytes())};
    cdrom_snapshot_write(e.controller.data());
    return e;
}

// Runs the machine `prepare` sets up from `entry` to `stop` natively, then interpreted; both must end with
// the same registers, clock, RAM and controller snapshot. Returns the native end; RAM is left as the
// interpreted run left it.
template <typename Prepare>
End run_both_ways(Prepare prepare, uint32_t entry, uint32_t stop, uint64_t max_steps = 400000000) {
    kernel_start();
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    prepare(&ctx);
    psx_dispatch_call(&ctx, entry, stop);
    const End native = end_of_run(ctx);
    psx_bios_registry_reset_for_test();

    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    EXPECT_EQ(psx_bios_register(&interpreted), 1);
    EXPECT_EQ(psx_bios_activate(&interpreted), 1);
    prepare(&ctx);
    ctx.pc = entry;
    zp_lockstep::failure().clear();
    EXPECT_EQ(zp_lockstep::run_to(&ctx, stop, max_steps, zp_lockstep::routine_entries(ZP_ROM_DIR)), PSX_INTERP_OK)
        << "stopped at pc 0x" << std::hex << ctx.pc << " SR 0x" << ctx.cop0[PSX_COP0_SR] << " I_STAT 0x"
        << psx_irq_get_stat() << " I_MASK 0x" << psx_irq_get_mask() << " driver state 0x" << rom_test::ram_word(0x5F10);
    EXPECT_EQ(zp_lockstep::failure(), "");
    const End interp = end_of_run(ctx);
    psx_bios_registry_reset_for_test();

    for (int r = 0; r < 32; ++r) EXPECT_EQ(native.machine.ctx.gpr[r], interp.machine.ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(native.machine.ctx.cop0[PSX_COP0_SR], interp.machine.ctx.cop0[PSX_COP0_SR]);
    EXPECT_EQ(native.machine.cycles, interp.machine.cycles);
    for (uint32_t a = 0; a < 0x200000; a += 4)
        if (std::memcmp(&native.machine.ram[a], &interp.machine.ram[a], 4) != 0) {
            ADD_FAILURE() << "RAM differs first at 0x" << std::hex << a;
            break;
        }
    EXPECT_TRUE(native.controller == interp.controller) << "the controller snapshots differ";
    return native;
}

// A guest program of tests/guest (entered at its load address, returning to the sentinel) on the machine.
inline void load_program(CPUState* c, const std::string& name, GuestProgram* out) {
    CPUState scratch{};
    *out = load_guest_program(name, &scratch);
    c->gpr[31] = rom_test::kSentinel;
}

// The programs' log of the driver's events (tests/guest/cd_guest.c): the event codes in delivery order.
inline std::vector<uint32_t> event_log(const End& end, const GuestProgram& program) {
    const uint8_t* at = end.machine.ram.data() + (program.sym("cd_log") & 0x1FFFFFu);
    uint32_t count = 0;
    std::memcpy(&count, at, 4);
    std::vector<uint32_t> log(std::min(count, 64u));
    if (!log.empty()) std::memcpy(log.data(), at + 4, log.size() * 4);
    return log;
}

}  // namespace cd_test
