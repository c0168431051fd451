// What the kernel library's cases share: the guest RAM areas they use, guest compare routines that log their
// calls, and a case runner that calls a routine on the booted ROM with the kernel copied, checks it and
// replays it by the interpreter in lockstep.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/rom/rom_machine.h"

namespace library_test {

using namespace rom_test;

constexpr uint32_t kA = 0x10000u, kB = 0x10100u, kC = 0x10200u;  // string and buffer areas
constexpr uint32_t kCode = 0x20000u;                             // a compare routine
constexpr uint32_t kLog = 0x21000u;  // its call count, then (a0, a1) of each call from kLog + 16
constexpr uint32_t kSp = 0x801FFF00u;

inline uint8_t* ram() { return memory_get_ram_ptr(); }
inline uint32_t word_at(uint32_t a) { return psx_read_word(0x80000000u | a); }
inline void put_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
inline void put(uint32_t a, const std::string& s) { std::memcpy(ram() + a, s.c_str(), s.size() + 1); }
inline std::string bytes(uint32_t a, size_t n) { return std::string(reinterpret_cast<const char*>(ram() + a), n); }
inline uint32_t g(uint32_t a) { return 0x80000000u | a; }  // a guest address in KSEG0

// Compare routines: each logs its call, then gives its result.
enum class Cmp { Const, IntOrder, ElemMinusKey };
inline void put_compare(Cmp kind, int16_t k = 0) {
    std::vector<uint32_t> w = {0x3C088002u, 0x8D091000u, 0,           0x000950C0u, 0x01485021u,
                               0xAD441010u, 0xAD451014u, 0x25290001u, 0xAD091000u};
    switch (kind) {
    case Cmp::Const: w.insert(w.end(), {0x03E00008u, 0x24020000u | uint16_t(k)}); break;
    case Cmp::IntOrder: w.insert(w.end(), {0x8C8A0000u, 0x8CAB0000u, 0, 0x03E00008u, 0x016A102Au}); break;
    case Cmp::ElemMinusKey: w.insert(w.end(), {0x8C820000u, 0x8CA30000u, 0, 0x03E00008u, 0x00431023u}); break;
    }
    for (size_t i = 0; i < w.size(); ++i) put_word(kCode + 4 * i, w[i]);
    put_word(kLog, 0);
}
inline uint32_t calls() { return word_at(kLog); }
inline uint32_t call_a0(uint32_t n) { return word_at(kLog + 16 + 8 * n); }
inline uint32_t call_a1(uint32_t n) { return word_at(kLog + 20 + 8 * n); }

struct Call {
    std::string name;
    uint32_t entry;
    std::function<void(CPUState*)> setup;  // after boot, the kernel copy, ra and sp
    std::function<void(const CPUState&)> check;
};

inline void run(const Call& c) {
    run_checked(
        c.name, c.entry, kSentinel,
        [&](CPUState* ctx) {
            boot(ctx);
            copy_kernel();
            ctx->cop0[PSX_COP0_SR] = 0;
            ctx->gpr[29] = kSp;
            ctx->gpr[31] = kSentinel;
            c.setup(ctx);
        },
        [&](const CPUState& ctx) {
            c.check(ctx);
            EXPECT_EQ(ctx.gpr[29], kSp) << "stack pointer restored";
        });
}

inline std::function<void(CPUState*)> args(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    return [=](CPUState* c) {
        c->gpr[4] = a0;
        c->gpr[5] = a1;
        c->gpr[6] = a2;
        c->gpr[7] = a3;
    };
}
inline std::function<void(CPUState*)> then(std::function<void(CPUState*)> a, std::function<void()> b) {
    return [=](CPUState* c) {
        a(c);
        b();
    };
}

inline uint32_t sx(uint8_t b) { return uint32_t(int32_t(int8_t(b))); }

}  // namespace library_test
