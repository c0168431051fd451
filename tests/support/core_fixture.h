// A booted guest machine for core tests: a BIOS image with a known pattern, a fresh clock and a context.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

inline std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    return zp_test_temp_file("core_" + name, bytes);
}

// ROM word i holds 0xB0000000 + i, so a ROM read names its own offset.
inline std::vector<uint8_t> patterned_bios(size_t size = kPsxBiosSize) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i + 3 < size; i += 4) {
        uint32_t w = 0xB0000000u + uint32_t(i / 4);
        for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(w >> (8 * k));
    }
    return b;
}

class GuestMachine : public ::testing::Test {
protected:
    void boot(bool ram_8mb = false) {
        static const std::string bios = write_temp_file("bios.bin", patterned_bios());
        zp_test_boot_machine(&ctx, bios, ram_8mb);
    }
    void SetUp() override { boot(); }
    CPUState ctx{};
};
