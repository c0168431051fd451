// A guest program of tests/guest called again and again on the kernel after start-up, with the serial port's
// devices that the test sets up, and changes before each call: once natively through the built-in backend's
// dispatch loop, once with every instruction interpreted and each interrupt taken at the same instruction.
// After every call both runs must have the same registers, clock, RAM and port snapshot.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "sio/sio.h"
#include "tests/rom/cd_machine.h"
#include "tests/support/guest_program.h"

namespace program_calls {

// One call: what the test changes first, then the program's arguments a0-a3.
struct Call {
    Call(std::function<void()> before, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0)
        : before(std::move(before)), args{a0, a1, a2, a3} {}
    std::function<void()> before;
    uint32_t args[4];
};

// After a call: the results whose address the program returned, the port and the machine.
template <typename Results>
struct Snapshot {
    Results results;
    std::vector<uint8_t> port;
    rom_test::MachineEnd machine;
};

// One call of the program at 0x80010000 with the stack at sp: natively through the dispatch loop, or every
// instruction interpreted.
inline void make_call(CPUState& ctx, const Call& call, uint32_t sp, bool native) {
    if (call.before) call.before();
    for (int i = 0; i < 4; ++i) ctx.gpr[4 + i] = call.args[i];
    ctx.gpr[29] = sp;
    ctx.gpr[31] = rom_test::kSentinel;
    if (native) {
        psx_dispatch_call(&ctx, 0x80010000u, rom_test::kSentinel);
    } else {
        ctx.pc = 0x80010000u;
        EXPECT_EQ(zp_lockstep::run_to(&ctx, rom_test::kSentinel, 400000000, zp_lockstep::routine_entries(ZP_ROM_DIR)),
                  PSX_INTERP_OK)
            << "stopped at pc 0x" << std::hex << ctx.pc;
    }
}

template <typename Results>
std::vector<Snapshot<Results>> run(const std::string& name, const std::function<void()>& devices,
                                   const std::vector<Call>& calls, GuestProgram* program, bool native) {
    std::vector<Snapshot<Results>> out;
    CPUState ctx{};
    cd_test::machine_on_disc(&ctx, cd_test::disc_240p());
    sio_init();
    if (devices) devices();
    cd_test::load_program(&ctx, name, program);
    const uint32_t sp = ctx.gpr[29];
    for (const Call& call : calls) {
        make_call(ctx, call, sp, native);
        Snapshot<Results> s{{}, std::vector<uint8_t>(sio_snapshot_bytes()), rom_test::machine_end(ctx)};
        sio_snapshot_write(s.port.data());
        std::memcpy(&s.results, s.machine.ram.data() + (ctx.gpr[2] & 0x1FFFFFu), sizeof s.results);
        out.push_back(std::move(s));
    }
    return out;
}

// Both runs, compared call by call; returns the interpreted one (the host's files are as it left them).
template <typename Results>
std::vector<Snapshot<Results>> run_both_ways(const std::string& name, const std::function<void()>& devices,
                                             const std::vector<Call>& calls, GuestProgram* program) {
    cd_test::kernel_start();
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    const std::vector<Snapshot<Results>> native = run<Results>(name, devices, calls, program, true);
    psx_bios_registry_reset_for_test();

    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    EXPECT_EQ(psx_bios_register(&interpreted), 1);
    EXPECT_EQ(psx_bios_activate(&interpreted), 1);
    zp_lockstep::failure().clear();
    std::vector<Snapshot<Results>> interp = run<Results>(name, devices, calls, program, false);
    EXPECT_EQ(zp_lockstep::failure(), "");
    psx_bios_registry_reset_for_test();

    for (size_t i = 0; i < calls.size(); ++i) {
        const Snapshot<Results>& a = native[i];
        const Snapshot<Results>& b = interp[i];
        for (int r = 0; r < 32; ++r) EXPECT_EQ(a.machine.ctx.gpr[r], b.machine.ctx.gpr[r]) << "call " << i << " r" << r;
        EXPECT_EQ(a.machine.cycles, b.machine.cycles) << "call " << i;
        EXPECT_TRUE(a.machine.ram == b.machine.ram) << "RAM differs after call " << i;
        EXPECT_TRUE(a.port == b.port) << "port snapshots differ after call " << i;
    }
    return interp;
}

}  // namespace program_calls
