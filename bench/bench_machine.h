// A booted guest machine for benchmarks: an all-zero BIOS image, 2 MiB of RAM, a fresh clock and a context.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "timing/timing.h"
#include "support/inputs.h"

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

// A guest program of tests/guest for a benchmark: the PS-X EXE bytes and the symbol map written beside it, read from
// BASE.exe and BASE.map; ok once the file holds more than its header and every named symbol is present.
struct BenchGuestProgram {
    std::vector<uint8_t> exe;
    std::map<std::string, uint32_t> symbols;
    bool ok = false;
};

inline BenchGuestProgram bench_read_guest_program(const std::string& base, std::initializer_list<const char*> needed) {
    BenchGuestProgram q;
    q.exe = bench_inputs::bytes(base + ".exe");
    std::istringstream map(bench_inputs::text(base + ".map"));
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name) q.symbols[name] = uint32_t(std::stoul(address, nullptr, 16));
    }
    q.ok = q.exe.size() > 2048;
    for (const char* name : needed) q.ok = q.ok && q.symbols.count(name);
    return q;
}

inline uint32_t bench_le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Loads a program that exports "bench_passes" and "guest_exit" and runs it from its entry to its exit through the
// dirty-RAM dispatch, as the dispatch loop would hand it over.
inline void bench_run_interpreted_program(CPUState* ctx, const BenchGuestProgram& p, uint32_t passes) {
    const uint32_t load = bench_le32(p.exe, 0x18);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFFFu), p.exe.data() + 2048, p.exe.size() - 2048);
    dirty_ram_mark_executable_range(load, uint32_t(p.exe.size() - 2048));
    std::memcpy(memory_get_ram_ptr() + (p.symbols.at("bench_passes") & 0x1FFFFFFFu), &passes, 4);
    ctx->pc = bench_le32(p.exe, 0x10);
    ctx->gpr[28] = bench_le32(p.exe, 0x14);
    ctx->gpr[29] = 0x801FFF00u;
    const uint32_t exit = p.symbols.at("guest_exit");
    while (ctx->pc != exit && ctx->pc != 0)
        if (!dirty_ram_dispatch(ctx, ctx->pc, exit)) break;
}
