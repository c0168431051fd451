// A booted guest machine for benchmarks: an all-zero BIOS image, 2 MiB of RAM, a fresh clock and a context.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"

// The image is written in a temporary folder of the benchmark's own, read by the memory bus and removed with
// its folder at once, so runs beside each other never share it and nothing is left behind.
inline void bench_boot_machine(CPUState* ctx) {
    std::string folder = (std::filesystem::temp_directory_path() / "zp-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::perror("bench: cannot make a temporary folder");
        std::exit(1);
    }
    const std::string path = folder + "/bios.bin";
    std::vector<uint8_t> bios(kPsxBiosSize, 0);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bios.data(), 1, bios.size(), f);
    std::fclose(f);
    psx_ram_reset_size_request();
    psx_cycles_reset_for_boot();
    memory_init(path.c_str());
    psx_context_init(ctx);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
