// BIOS code halts on a signed overflow of ADDI whether or not the widescreen engine has sites for the
// interpreter to ask about.
#include "cpu/interpreter.h"
#include "widescreen/widescreen.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

TEST(WidescreenBiosDeathTest, AddiOverflowInBiosCodeHaltsWithSitesLive) {
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    for (int live = 0; live < 2; ++live) {
        SCOPED_TRACE(live ? "sites live" : "no sites");
        auto run = [&] {
            CPUState ctx{};
            boot(&ctx);
            copy_kernel();
            const uint32_t far[] = {0x80180000u};
            gpu_ws_set_explicit_cull_sites(nullptr, 0, live ? far : nullptr, live, nullptr, 0);
            if (g_psx_ws_interp_sites_live != live) std::exit(3);
            psx_write_word(0x2A8Cu, 0x214A7FFFu);  // addi t2, t2, 0x7FFF in the kernel's code
            ctx.gpr[10] = 0x7FFFFFFFu;
            ctx.gpr[31] = kSentinel;
            ctx.pc = 0x2A8Cu;
            uint64_t steps = 0;
            psx_interp_run_for_test(&ctx, kSentinel, 10, &steps);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "BIOS fault: arithmetic overflow at PC=0x00002A8C");
    }
    psx_bios_registry_reset_for_test();
}

}  // namespace
