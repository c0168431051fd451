// Boots the guest machine for a test: a BIOS image file, 2 MiB of RAM (8 MiB on request), a fresh guest clock and a
// zero-filled context registered with the bus.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "gte/pgxp.h"
#include "timing/timing.h"

// Writes the bytes to a file whose name is unique to this test process, in the test program's own temporary
// folder (removed when the program ends; support/run_folder.cpp names it in ZP_TEST_RUN_FOLDER).
inline std::string zp_test_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const char* run_folder = std::getenv("ZP_TEST_RUN_FOLDER");
    const std::filesystem::path folder =
        run_folder ? std::filesystem::path(run_folder) : std::filesystem::temp_directory_path();
    std::filesystem::path p = folder / ("zp_test_" + std::to_string(::getpid()) + "_" + name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
}

// An all-zero BIOS image, written once per test process.
inline const std::string& zp_test_zero_bios() {
    static const std::string path = zp_test_temp_file("zero_bios.bin", std::vector<uint8_t>(kPsxBiosSize, 0));
    return path;
}

// The bus and clock alone, for tests that bring their own context (or none).
inline void zp_test_boot_memory(const std::string& bios_path = zp_test_zero_bios(), bool ram_8mb = false) {
    psx_ram_reset_size_request();
    if (ram_8mb) psx_mod_set_main_ram_8mb(1);
    psx_cycles_reset_for_boot();
    memory_init(bios_path.c_str());
}

inline void zp_test_boot_machine(CPUState* ctx, const std::string& bios_path = zp_test_zero_bios(),
                                 bool ram_8mb = false) {
    zp_test_boot_memory(bios_path, ram_8mb);
    psx_context_init(ctx);
}
