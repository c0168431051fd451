// The GPU ports as the guest reaches them: word stores and loads at 0x1F801810 and 0x1F801814 through the
// memory bus.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "gpu_test_util.h"
#include "tests/support/guest_boot.h"

using namespace gputest;

namespace {

class GpuBusTest : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        GpuTest::SetUp();
    }
};

TEST_F(GpuBusTest, GuestStoresDrawAndLoadsReadBack) {
    for (uint32_t w :
         {0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0x60000000u | c24(0, 31, 0), xy(8, 9), xy(3, 2)})
        psx_write_word(0x1F801810u, w);
    EXPECT_TRUE(vram_is_rect(8, 9, 3, 2, rgb15(0, 31, 0)));
    psx_write_word(0x1F801814u, 0x08000008u);  // GP1: PAL
    EXPECT_EQ(psx_read_word(0x1F801814u) >> 20 & 1, 1u);
    // VRAM to CPU through the read port.
    for (uint32_t w : {0xC0000000u, xy(8, 9), xy(2, 1)}) psx_write_word(0x1F801810u, w);
    const uint32_t g = rgb15(0, 31, 0);
    EXPECT_EQ(psx_read_word(0x1F801810u), g | g << 16);
}

}  // namespace
