// Loading the guest test programs of tests/guest into guest RAM: the PS-X EXE payload at its load address,
// registers from the header, and the symbol map for the addresses a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "diag/diag.h"
#include "timing/timing.h"

struct GuestProgram {
    uint32_t entry = 0, gp = 0, load = 0, size = 0, sp = 0;
    std::map<std::string, uint32_t> symbols;

    uint32_t sym(const std::string& name) const {
        auto it = symbols.find(name);
        EXPECT_NE(it, symbols.end()) << "no symbol " << name;
        return it == symbols.end() ? 0 : it->second;
    }
};

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Copies the program into RAM, marks its pages as code written at run time (so the interpreter runs it) and
// sets pc, gp and sp in the context, with coprocessor 2 usable as the boot ROM leaves it for its programs.
inline GuestProgram load_guest_program(const std::string& name, CPUState* ctx, bool mark_dirty = true) {
    GuestProgram p;
    const std::string base = std::string(ZP_GUEST_DIR) + "/" + name;
    const std::vector<uint8_t> exe = read_file_bytes(base + ".exe");
    EXPECT_GT(exe.size(), 2048u) << base << ".exe missing or short";
    if (exe.size() <= 2048) return p;
    p.entry = le32(exe, 0x10);
    p.gp = le32(exe, 0x14);
    p.load = le32(exe, 0x18);
    p.size = le32(exe, 0x1C);
    p.sp = le32(exe, 0x30) ? le32(exe, 0x30) : 0x801FFF00u;
    std::memcpy(memory_get_ram_ptr() + (p.load & 0x1FFFFFFFu), exe.data() + 2048, exe.size() - 2048);
    if (mark_dirty) dirty_ram_mark_executable_range(p.load, p.size);
    std::ifstream map(base + ".map");
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream in(line);
        std::string address, type, symbol;
        if (in >> address >> type >> symbol) p.symbols[symbol] = uint32_t(std::stoul(address, nullptr, 16));
    }
    ctx->pc = p.entry;
    ctx->gpr[28] = p.gp;
    ctx->gpr[29] = p.sp;
    ctx->cop0[PSX_COP0_SR] |= 0x40000000u;
    return p;
}

// The game's text window over 0x80010000..0x80012000 as loaded now, with native code for one function of eight
// bytes only: everything else in the window is run by the interpreter.
inline void install_native_function(uint32_t target, PsxGuestFn function) {
    static PsxGameDispatchRecord records[1];
    static PsxGameCodeRange ranges[1];
    static uint16_t index[2];
    records[0] = {target, 0, 0, 1, function};
    ranges[0] = {target, 8};
    index[0] = 1;
    index[1] = 0;
    // The text the native code was compiled from: the program as loaded.
    static std::vector<uint8_t> image;
    image.assign(memory_get_ram_ptr() + 0x10000, memory_get_ram_ptr() + 0x12000);
    const PsxGameTables tables = {.records = records,
                                  .record_count = 1,
                                  .index = index,
                                  .index_count = 2,
                                  .index_base = target & 0x1FFFFFFFu,
                                  .ranges = ranges,
                                  .range_count = 1,
                                  .text_lo = 0x10000,
                                  .text_hi = 0x12000,
                                  .words = reinterpret_cast<const uint32_t*>(image.data()),
                                  .words_base = 0x10000,
                                  .word_count = uint32_t(image.size() / 4)};
    psx_game_tables_install(&tables);
    dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
}
