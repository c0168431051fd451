// The boot shell's routines called one at a time on our own ROM: the kernel and the shell image in place as
// the kernel main leaves them, the devices powered on, a tap on the GPU's ports, the interrupt registers and
// the expansion-2 delay word; each call runs natively (generated shell routines) and then interpreted in
// lockstep from the same start.
#pragma once

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/rom/rom_machine.h"
#include "tests/support/device_power_on.h"

namespace shell_test {

using namespace rom_test;

constexpr uint32_t kGP0 = 0x1F801810u, kGP1 = 0x1F801814u, kIStat = 0x1F801070u, kIMask = 0x1F801074u,
                   kExp2Delay = 0x1F80101Cu;
constexpr uint32_t kStack = 0x801FFF00u;

struct IoWrite {
    uint32_t address, value;
    bool operator==(const IoWrite& o) const { return address == o.address && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const IoWrite& w) {
    char b[40];
    std::snprintf(b, sizeof b, "{%08X <- %08X}", w.address, w.value);
    return os << b;
}

inline std::vector<IoWrite>& io_log() {
    static std::vector<IoWrite> log;
    return log;
}
inline void (*&untraced_word())(uint32_t, uint32_t) {
    static void (*write)(uint32_t, uint32_t) = nullptr;
    return write;
}
inline void traced_word(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p == kGP0 || p == kGP1 || p == kIStat || p == kIMask || p == kExp2Delay) io_log().push_back({p, v});
    untraced_word()(a, v);
}

inline uint32_t peek32(uint32_t a) { return ram_word(a & 0x1FFFFFu); }
inline void poke32(uint32_t a, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFFu), &v, 4); }

inline void prepare(CPUState* ctx) {
    boot(ctx);
    zp_test_power_on_devices();  // the GPU's field and the interrupt lines from power-on in every run
    copy_kernel();
    std::memcpy(memory_get_ram_ptr() + 0x30000, rom_bytes().data() + 0xA500, 0x13D44);
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->gpr[29] = kStack;
    untraced_word() = ctx->write_word;
    ctx->write_word = traced_word;
    io_log().clear();
}

// One call: the entry, a0..a3, the words the callee finds at sp+16 and up, and the test's own set-up.
struct Call {
    uint32_t entry, a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::function<void(CPUState*)> before = {};
    std::vector<uint32_t> stack = {};
    uint32_t stop = kSentinel;  // where the run ends: the return, unless the test stops it earlier
};

// The registers as the last native run left them.
inline CPUState& last_native() {
    static CPUState ctx{};
    return ctx;
}

// Runs the call natively, then interpreted from the same start in lockstep; returns the native run's writes
// and its v0. `after_native` sees the machine as the native run left it.
inline std::vector<IoWrite> run_call(const std::string& what, const Call& call, uint32_t* v0 = nullptr,
                                     const std::function<void()>& after_native = {}, int max_exits = 200000) {
    auto start = [&](CPUState* ctx) {
        prepare(ctx);
        if (call.before) call.before(ctx);
        ctx->gpr[4] = call.a0;
        ctx->gpr[5] = call.a1;
        ctx->gpr[6] = call.a2;
        ctx->gpr[7] = call.a3;
        for (size_t k = 0; k < call.stack.size(); ++k) poke32(kStack + 16 + 4 * uint32_t(k), call.stack[k]);
        ctx->gpr[31] = kSentinel;
        io_log().clear();
    };
    CPUState ctx{};
    start(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, call.entry, call.stop, max_exits);
    const std::vector<IoWrite> native = io_log();
    if (v0) *v0 = ctx.gpr[2];
    last_native() = ctx;
    if (after_native) after_native();
    CPUState interp{};
    start(&interp);
    interp.pc = call.entry;
    lockstep_from(&interp, exits, what);
    EXPECT_EQ(io_log(), native) << what << ": the interpreted run wrote otherwise";
    return native;
}

}  // namespace shell_test
