// The kernel's CD-ROM driver on the 240p disc through its kernel calls (tests/guest/cd_driver.c), run natively
// and interpreted with the controller's and the DMA's real interrupts: both runs must end alike, and the
// results show what the driver is to do.
#include <gtest/gtest.h>

#include "tests/rom/cd_machine.h"
#include "tests/support/guest_program.h"

namespace {

using namespace cd_test;

struct Results {
    uint32_t magic, init, status_issued, status_byte, status_at_complete, seek_issued, read_issued;
    uint32_t busy[4];
    uint32_t busy_unchanged, read_state_after, to_complete_at_done, state_at_done;
    uint32_t raw_seek, raw_read, mode_issued, mode_after, far_seek, far_read;
    uint32_t error_result, error_status, error_code, state_end, records_in_chain, timeouts;
};

TEST(CdDriver, ReadsTheDiscNativeAndInterpretedAlike) {
    GuestProgram program;
    auto prepare = [&](CPUState* c) {
        machine_on_disc(c, disc_240p());
        load_program(c, "cd_driver", &program);
    };
    const End end = run_both_ways(prepare, 0x80010000u, rom_test::kSentinel);
    ASSERT_EQ(end.machine.ctx.gpr[2], program.sym("results"));
    Results r;
    std::memcpy(&r, end.machine.ram.data() + (end.machine.ctx.gpr[2] & 0x1FFFFFu), sizeof r);
    EXPECT_EQ(r.magic, 0xCD0D15C5u);
    EXPECT_EQ(r.timeouts, 0u);
    EXPECT_EQ(r.init, 1u);

    // The status request stores the drive's status (motor on) before it reports command complete.
    EXPECT_EQ(r.status_issued, 1u);
    EXPECT_EQ(r.status_byte & 0x02u, 0x02u);
    EXPECT_EQ(r.status_at_complete, r.status_byte);

    // 194 sectors of 240P.EXE from sector 24: RAM holds the image's user data; transfer done once, when the
    // last transfer ended and the Pause had been sent; command complete after the Pause.
    EXPECT_EQ(r.seek_issued, 1u);
    EXPECT_EQ(r.read_issued, 1u);
    const std::vector<uint8_t>& bin = disc_240p_bin();
    for (int s = 0; s < 194; ++s) {
        const uint8_t* want = bin.data() + size_t(24 + s) * 2352 + 24;
        ASSERT_EQ(0, std::memcmp(end.machine.ram.data() + 0x100000 + size_t(s) * 2048, want, 2048)) << "sector " << s;
    }
    EXPECT_EQ(r.to_complete_at_done, 0u);
    EXPECT_EQ(r.state_at_done, 0xFFFu);
    EXPECT_EQ(r.read_state_after, 0xFFFFu);

    // While the read runs every entry refuses and changes nothing.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.busy[i], 0u) << i;
    EXPECT_EQ(r.busy_unchanged, 1u);

    // Mode 0x20: the 2,340 bytes after each sector's sync.
    EXPECT_EQ(r.raw_seek, 1u);
    EXPECT_EQ(r.raw_read, 1u);
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(0, std::memcmp(end.machine.ram.data() + 0x180000 + size_t(s) * 2340,
                                 bin.data() + size_t(24 + s) * 2352 + 12, 2340))
            << "sector " << s;

    EXPECT_EQ(r.mode_issued, 1u);
    EXPECT_EQ(r.mode_after, 0x80u);

    // Past the disc's end: the read fails, one recovery Init, then error; the error bytes through A0:94.
    EXPECT_EQ(r.far_seek, 1u);
    EXPECT_EQ(r.far_read, 1u);
    EXPECT_EQ(r.error_status & 0x01u, 0x01u);
    EXPECT_EQ(r.error_result, r.error_code);
    EXPECT_EQ(r.state_end, 0xFFFFu);
    const CdromCommandRecord* history = nullptr;
    const uint64_t commands = cdrom_debug_get_command_history(&history);
    int inits = 0;
    for (uint64_t i = 0; i < commands && i < 64; ++i) inits += history[i].kind == 'C' && history[i].cmd == 0x0A;
    EXPECT_EQ(inits, 2) << "initialise's Init and one recovery Init";
    EXPECT_EQ(r.records_in_chain, 0u);

    // The deliveries in order: status, seek, read (transfer done, then complete), seek, raw read, set mode,
    // far seek, error; nothing unexpected.
    const std::vector<uint32_t> want = {0x20, 0x20, 0x10, 0x20, 0x20, 0x10, 0x20, 0x20, 0x20, 0x8000};
    EXPECT_EQ(event_log(end, program), want);
}

}  // namespace
