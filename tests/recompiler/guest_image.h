// Loading a PS-X EXE's text into guest RAM for generated-code tests and the native benchmark, and a
// driver that follows pc from one native function to the next as the dispatch loop does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "diag/hash.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

namespace rc_test {

struct GuestImage {
    uint32_t base = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;  // 0 when the header names none
    std::vector<uint8_t> text;
};

// The address of a symbol in a symbol map (nm format), 0 when absent.
inline uint32_t map_symbol(const char* path, const std::string& name) {
    std::ifstream in(path);
    std::string addr, type, sym;
    while (in >> addr >> type >> sym)
        if (sym == name) return uint32_t(std::stoul(addr, nullptr, 16));
    return 0;
}

inline bool read_exe(const char* path, GuestImage* out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 0x800) return false;
    auto le = [&](size_t at) { return uint32_t(f[at]) | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24; };
    out->base = le(0x18);
    out->gp = le(0x14);
    out->sp = le(0x30) + le(0x34);
    const uint32_t size = le(0x1C);
    if (size > f.size() - 0x800) return false;
    out->text.assign(f.begin() + 0x800, f.begin() + 0x800 + size);
    return true;
}

// A fresh machine: zero ROM, zero RAM, a power-on context with BEV clear, the clock at 0.
inline void boot_machine(CPUState* ctx) {
    zp_test_boot_machine(ctx);
    ctx->cop0[PSX_COP0_SR] = 0;
    g_psx_cyc_bb_defer = 0;
}

// Copies the text into RAM and makes it the baseline the game lookup compares RAM with.
inline void load_text(const GuestImage& img) {
    static std::vector<uint8_t> baseline;
    baseline = img.text;
    std::memcpy(memory_get_ram_ptr() + (img.base & 0x1FFFFFu), img.text.data(), img.text.size());
    dirty_ram_register_text_image(img.base, baseline.data(), uint32_t(baseline.size()));
}

// Loads the text and sets what the program's start-up takes from its loader: gp and sp from the header (the
// usual stack top when it names none), ra = 0 so that a return from the entry ends the run, and coprocessor 2
// usable, as the boot ROM leaves it for the programs it starts.
inline void load_program(CPUState* ctx, const GuestImage& img) {
    load_text(img);
    ctx->cop0[PSX_COP0_SR] |= 0x40000000u;
    ctx->gpr[28] = img.gp;
    ctx->gpr[29] = img.sp ? img.sp : 0x801FFF00u;
    ctx->gpr[31] = 0;
}

// Runs from `entry` until pc is 0 (the routine returned to ra = 0), calling `after_exit` after every return
// to the loop. Answers the first address with no native code, or 0.
template <typename Lookup, typename AfterExit>
uint32_t run_from(CPUState* ctx, uint32_t entry, Lookup run_native, AfterExit after_exit, int max_exits = 100000) {
    uint32_t a = entry;
    for (int n = 0; n < max_exits && a != 0; ++n) {
        ctx->pc = 0;
        if (!run_native(ctx, a)) return a;
        after_exit(ctx, a);
        a = ctx->pc;
    }
    return a;
}

inline uint32_t read_word_le(const uint8_t* base, uint32_t offset) {
    return uint32_t(base[offset]) | base[offset + 1] << 8 | base[offset + 2] << 16 | uint32_t(base[offset + 3]) << 24;
}

inline bool run_game_native(CPUState* ctx, uint32_t a) { return psx_dispatch_game_compiled(ctx, a) != 0; }

inline PsxGuestFn find_row(const PsxDispatchEntry* rows, uint32_t count, uint32_t key) {
    for (uint32_t lo = 0, hi = count; lo < hi;) {
        const uint32_t mid = (lo + hi) / 2;
        if (rows[mid].key == key) return rows[mid].function;
        if (rows[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

}  // namespace rc_test
