// Register reads answered without servicing the devices while the deadline holds leave every run as a service
// before every read leaves it: the kernel's pad and card drivers (tests/guest/pad_word.c) and its CD-ROM driver
// (tests/guest/cd_driver.c) on the machine with a disc in the drive, run natively and interpreted, with the answer
// before the next event on and off. After every call, with the devices then serviced to the cycle, both runs have
// the same registers, clock, RAM, interrupt lines and device state.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "devices/dma.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "sio/sio.h"
#include "tests/rom/program_calls.h"
#include "tests/support/guest_program.h"

namespace register_horizon {

using program_calls::Call;

struct CallEnd {
    rom_test::MachineEnd machine;
    std::vector<uint8_t> sio, timers, dma, cdrom;
    uint32_t i_stat = 0, i_mask = 0, since_vblank = 0;
};

CallEnd end_of_call(const CPUState& ctx) {
    psx_devices_mmio_sync();  // every device at the current cycle, in both runs alike
    CallEnd e;
    e.machine = rom_test::machine_end(ctx);
    e.sio.resize(sio_snapshot_bytes());
    sio_snapshot_write(e.sio.data());
    e.timers.resize(kTimersSnapshotBytes);
    timers_snapshot_write(e.timers.data());
    e.dma.resize(dma_snapshot_bytes());
    dma_snapshot_write(e.dma.data());
    e.cdrom.resize(cdrom_snapshot_bytes());
    cdrom_snapshot_write(e.cdrom.data());
    e.i_stat = psx_irq_get_stat();
    e.i_mask = psx_irq_get_mask();
    e.since_vblank = interrupts_get_cycles_since_vblank();
    return e;
}

struct RunEnds {
    std::vector<CallEnd> ends;
    uint64_t services = 0;
};

RunEnds run(const char* name, const std::vector<Call>& calls, bool native, bool horizon) {
    RunEnds r;
    mmio_set_register_horizon_for_test(horizon);
    CPUState ctx{};
    cd_test::machine_on_disc(&ctx, cd_test::disc_240p());
    sio_init();
    GuestProgram program;
    cd_test::load_program(&ctx, name, &program);
    const uint32_t sp = ctx.gpr[29];
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    for (const Call& call : calls) {
        program_calls::make_call(ctx, call, sp, native);
        r.ends.push_back(end_of_call(ctx));
    }
    r.services = g_plp_svc_calls;
    g_plp_cycle_diag = 0;
    mmio_set_register_horizon_for_test(1);
    return r;
}

void expect_alike(const RunEnds& serviced, const RunEnds& answered, const char* form) {
    SCOPED_TRACE(form);
    ASSERT_EQ(serviced.ends.size(), answered.ends.size());
    EXPECT_LT(answered.services, serviced.services) << "reads were answered before the next event";
    for (size_t i = 0; i < serviced.ends.size(); ++i) {
        const CallEnd& a = serviced.ends[i];
        const CallEnd& b = answered.ends[i];
        for (int r = 0; r < 32; ++r) EXPECT_EQ(a.machine.ctx.gpr[r], b.machine.ctx.gpr[r]) << "call " << i << " r" << r;
        EXPECT_EQ(a.machine.ctx.pc, b.machine.ctx.pc) << "call " << i;
        EXPECT_EQ(a.machine.cycles, b.machine.cycles) << "call " << i;
        EXPECT_TRUE(a.machine.ram == b.machine.ram) << "RAM differs after call " << i;
        EXPECT_TRUE(a.sio == b.sio) << "serial port differs after call " << i;
        EXPECT_TRUE(a.timers == b.timers) << "root counters differ after call " << i;
        EXPECT_TRUE(a.dma == b.dma) << "DMA differs after call " << i;
        EXPECT_TRUE(a.cdrom == b.cdrom) << "CD-ROM differs after call " << i;
        EXPECT_EQ(a.i_stat, b.i_stat) << "call " << i;
        EXPECT_EQ(a.i_mask, b.i_mask) << "call " << i;
        EXPECT_EQ(a.since_vblank, b.since_vblank) << "call " << i;
    }
}

// A digital pad on port 0 with these buttons, a second one on port 1.
std::function<void()> pads(uint16_t buttons) {
    return [buttons] {
        for (uint32_t port = 0; port < 2; ++port) {
            sio_set_pad_connected(port, true);
            sio_set_pad_type(port, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
            sio_set_pad_state_slot(port, buttons);
        }
    };
}

// Both forms of the program's calls with the answer before the next event off and on.
void expect_runs_alike(const char* name, const std::vector<Call>& calls) {
    cd_test::kernel_start();
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    const RunEnds native_serviced = run(name, calls, true, false);
    const RunEnds native_answered = run(name, calls, true, true);
    expect_alike(native_serviced, native_answered, "native");
    psx_bios_registry_reset_for_test();

    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    ASSERT_EQ(psx_bios_register(&interpreted), 1);
    ASSERT_EQ(psx_bios_activate(&interpreted), 1);
    zp_lockstep::failure().clear();
    const RunEnds interpreted_serviced = run(name, calls, false, false);
    const RunEnds interpreted_answered = run(name, calls, false, true);
    EXPECT_EQ(zp_lockstep::failure(), "");
    expect_alike(interpreted_serviced, interpreted_answered, "interpreted");
    psx_bios_registry_reset_for_test();
}

TEST(RegisterHorizon, PadAndCardDriversRunAsWithAServiceBeforeEveryRead) {
    // Set-up, frames with the pads exchanged, the card driver started (both ports served in turn) and stopped.
    expect_runs_alike(
        "pad_word",
        {{pads(0xFFFF), 0, 0}, {pads(0xBFEF), 1, 3}, {pads(0xEFFF), 6, 3}, {pads(0xFFFF), 7, 2}, {pads(0x0000), 1, 2}});
}

// The controller's commands answer after a delay that no register write puts in the deadline: the status polls
// after each command must not keep a deadline set before it.
TEST(RegisterHorizon, CdDriverReadsTheDiscAsWithAServiceBeforeEveryRead) {
    expect_runs_alike("cd_driver", {{nullptr}});
}

}  // namespace register_horizon
