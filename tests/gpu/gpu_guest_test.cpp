// GPU behaviour as a guest program sees it, on the kernel that start-up left: the program runs once with the
// ROM and kernel routines native and once wholly interpreted, and both must agree.
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

// GP1 09h bit 0 allows the texture-disable bit: GP0 E1 0xFFF sets GPUSTAT bits 0-10 either way, and bit 15 only
// after GP1 0x09000001.
TEST(GpuGuest, TextureDisableBitTakesEffectOnlyWhileGp1AllowsIt) {
    run_program_on_kernel(ZP_GUEST_DIR "/gpu_texture_disable.exe", [](const CPUState& c, const char* how) {
        EXPECT_EQ(c.gpr[2] & 0xFFFFu, 0x07FFu) << how << ": not allowed";
        EXPECT_EQ(c.gpr[2] >> 16, 0x87FFu) << how << ": allowed";
    });
}

}  // namespace
