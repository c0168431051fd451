// A booted guest machine for benchmarks: an all-zero BIOS image, 2 MiB of RAM, a fresh clock and a context.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"

inline void bench_boot_machine(CPUState* ctx) {
    std::string path = (std::filesystem::temp_directory_path() / "zp_bench_bios.bin").string();
    std::vector<uint8_t> bios(kPsxBiosSize, 0);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bios.data(), 1, bios.size(), f);
    std::fclose(f);
    psx_ram_reset_size_request();
    psx_cycles_reset_for_boot();
    memory_init(path.c_str());
    psx_context_init(ctx);
    std::filesystem::remove(path);
}
