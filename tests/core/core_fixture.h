// A booted guest machine for core tests: a BIOS image with a known pattern, a fresh clock and a context.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"

inline std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("zp_core_" + std::to_string(::getpid()) + "_" + name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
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
        psx_ram_reset_size_request();
        if (ram_8mb) psx_mod_set_main_ram_8mb(1);
        static const std::string bios = write_temp_file("bios.bin", patterned_bios());
        psx_cycles_reset_for_boot();
        memory_init(bios.c_str());
        psx_context_init(&ctx);
    }
    void SetUp() override { boot(); }
    CPUState ctx{};
};
