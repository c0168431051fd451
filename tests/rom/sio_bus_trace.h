// The serial port's routines of the boot ROM's kernel run on their own, on the kernel after start-up: natively
// through the built-in backend, then instruction by instruction through the interpreter, which notes every
// access to the serial port and the interrupt controller (and may let a scripted device answer in the port
// model's place); both runs must end alike.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "sio/sio.h"
#include "tests/rom/cd_machine.h"

namespace sio_trace {

using namespace cd_test;

constexpr uint32_t kSioData = 0x1F801040u, kSioStat = 0x1F801044u, kSioMode = 0x1F801048u, kSioCtrl = 0x1F80104Au,
                   kSioBaud = 0x1F80104Eu, kIStat = 0x1F801070u, kIMask = 0x1F801074u;

inline uint32_t word(uint32_t a) { return psx_read_word(0x80000000u | a); }
inline void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
inline uint8_t byte(uint32_t a) { return memory_get_ram_ptr()[a]; }
inline void set_bytes(uint32_t a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory_get_ram_ptr()[a++] = b;
}

// ---- what the interpreted run saw on the bus -----------------------------------------------------------

struct Bus {
    std::vector<std::pair<uint32_t, uint32_t>> sio_writes;  // (register, value) of every store to SIO0
    std::vector<uint8_t> sent;                              // the bytes written to SIO0_DATA
    std::vector<uint32_t> istat_reads;                      // I_STAT reads after each byte sent (index = byte)
    uint32_t istat_reads_before = 0;                        // ... before the first byte
    std::vector<uint32_t> delays;                           // the delay routine's counts, in call order
    uint32_t data_reads = 0;                                // loads from SIO0_DATA

    std::vector<uint16_t> ctrl() const {
        std::vector<uint16_t> out;
        for (auto [r, v] : sio_writes)
            if (r == kSioCtrl) out.push_back(uint16_t(v));
        return out;
    }
    uint32_t istat_total() const {
        uint32_t n = istat_reads_before;
        for (uint32_t k : istat_reads) n += k;
        return n;
    }
};

struct Access {
    bool load = false, store = false;
    uint32_t physical = 0, rt = 0, value = 0;
};

inline Access decode(const CPUState& ctx, uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    Access a;
    a.load = op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
    a.store = op == 0x28 || op == 0x29 || op == 0x2B;
    a.physical = (ctx.gpr[rs] + uint32_t(int32_t(int16_t(w & 0xFFFFu)))) & 0x1FFFFFFFu;
    a.rt = rt;
    a.value = ctx.gpr[rt];
    return a;
}

inline bool is_sio(uint32_t p) { return p >= kSioData && p < kSioData + 16; }

// A device on SIO0 played from a script, for answers the port model cannot give: it sees the bytes sent and
// the acknowledges written, and gives the values loaded from SIO0_STAT, SIO0_DATA and I_STAT.
struct ScriptedDevice {
    virtual ~ScriptedDevice() = default;
    virtual void on_send() = 0;
    virtual void on_istat_write() = 0;
    virtual uint32_t stat() = 0;
    virtual uint32_t data() = 0;
    virtual uint32_t istat() const = 0;
};

// One interpreted step (a branch with its delay slot), noting the bus accesses; with a scripted controller the
// values loaded from SIO0 and I_STAT are its answers.
inline int traced_step(CPUState* ctx, Bus* bus, ScriptedDevice* pad) {
    if ((ctx->pc & 0x1FFFFFFFu) == 0x2B20u) bus->delays.push_back(ctx->gpr[4]);
    uint32_t w[2] = {0, 0};
    psx_peek_word(ctx->pc & ~3u, &w[0]);
    const int n = zp_lockstep::is_transfer(w[0]) ? 2 : 1;
    if (n == 2) psx_peek_word((ctx->pc & ~3u) + 4, &w[1]);
    std::vector<Access> loads;
    for (int i = 0; i < n; ++i) {
        const Access a = decode(*ctx, w[i]);
        if (a.store && is_sio(a.physical)) {
            bus->sio_writes.push_back({a.physical, a.value & (a.physical == kSioData ? 0xFFu : 0xFFFFu)});
            if (a.physical == kSioData) {
                bus->sent.push_back(uint8_t(a.value));
                bus->istat_reads.push_back(0);
                if (pad) pad->on_send();
            }
        }
        if (a.store && a.physical == kIStat && pad) pad->on_istat_write();
        if (a.load) loads.push_back(a);
    }
    uint64_t steps = 0;
    int r = psx_interp_run_for_test(ctx, 1, 1, &steps);
    if (r == PSX_INTERP_STEP_LIMIT) r = PSX_INTERP_OK;
    for (const Access& a : loads) {
        uint32_t value = ctx->gpr[a.rt];
        if (a.physical == kIStat) {
            (bus->istat_reads.empty() ? bus->istat_reads_before : bus->istat_reads.back())++;
            if (pad) value = pad->istat();
        }
        if (pad && a.physical == kSioStat) value = pad->stat();
        if (a.physical == kSioData) ++bus->data_reads;
        if (pad && a.physical == kSioData) value = pad->data();
        if (a.rt != 0) ctx->gpr[a.rt] = value;
    }
    return r;
}

// ---- one routine, natively and interpreted -------------------------------------------------------------

struct RoutineRun {
    rom_test::MachineEnd native;
    std::vector<uint8_t> native_port;
    Bus bus;  // the interpreted run's
};

// The kernel after start-up, the serial port powered on, interrupts off; `setup` puts the driver's words and
// the controllers in place; then the routine at `entry` runs with argument a0 (and a1.. from `more`) to its
// return.
inline void prepare(CPUState* ctx, uint32_t entry, uint32_t a0, const std::function<void()>& setup,
                    std::initializer_list<uint32_t> more = {}) {
    machine_on_disc(ctx, disc_240p());
    sio_init();
    setup();
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->gpr[29] = 0x801FFF00u;
    ctx->gpr[31] = rom_test::kSentinel;
    ctx->gpr[4] = a0;
    int r = 5;
    for (uint32_t v : more) ctx->gpr[r++] = v;
    ctx->pc = entry;
}

inline std::vector<uint8_t> port_snapshot() {
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    return s;
}

// Natively, then interpreted step by step; the two must end alike (registers, clock, RAM, port). RAM and the
// port are left as the interpreted run left them.
inline RoutineRun run_both(uint32_t entry, uint32_t a0, const std::function<void()>& setup,
                           std::initializer_list<uint32_t> more = {}) {
    RoutineRun run;
    kernel_start();
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    prepare(&ctx, entry, a0, setup, more);
    psx_dispatch_call(&ctx, entry, rom_test::kSentinel);
    run.native = rom_test::machine_end(ctx);
    run.native_port = port_snapshot();
    psx_bios_registry_reset_for_test();

    prepare(&ctx, entry, a0, setup, more);
    for (uint64_t k = 0; k < 20000000 && (ctx.pc & 0x1FFFFFFFu) != (rom_test::kSentinel & 0x1FFFFFFFu); ++k)
        if (traced_step(&ctx, &run.bus, nullptr) != PSX_INTERP_OK) {
            ADD_FAILURE() << "interpreted run stopped at 0x" << std::hex << ctx.pc;
            break;
        }
    const rom_test::MachineEnd interp = rom_test::machine_end(ctx);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(run.native.ctx.gpr[r], interp.ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(run.native.cycles, interp.cycles);
    EXPECT_TRUE(run.native.ram == interp.ram) << "RAM differs";
    EXPECT_TRUE(run.native_port == port_snapshot()) << "port snapshots differ";
    return run;
}

// The scripted controller's runs: interpreted only.
inline Bus run_scripted(uint32_t entry, uint32_t a0, const std::function<void()>& setup, ScriptedDevice& pad,
                        CPUState* end = nullptr) {
    kernel_start();
    CPUState ctx{};
    prepare(&ctx, entry, a0, setup);
    Bus bus;
    for (uint64_t k = 0; k < 20000000 && (ctx.pc & 0x1FFFFFFFu) != (rom_test::kSentinel & 0x1FFFFFFFu); ++k)
        if (traced_step(&ctx, &bus, &pad) != PSX_INTERP_OK) {
            ADD_FAILURE() << "interpreted run stopped at 0x" << std::hex << ctx.pc;
            break;
        }
    if (end) *end = ctx;
    return bus;
}

// ---- the driver's events and handler records ----------------------------------------------------------

constexpr uint32_t kCardClass = 0xF0000011u;
constexpr uint32_t kCardSpecs[] = {0x0004, 0x8000, 0x0100, 0x0200, 0x2000, 0x8001};

// One event of the card class per event code in free records of the event table, all waiting except `ready`.
inline void open_card_events(uint32_t ready) {
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    size_t k = 0;
    for (uint32_t r = table; r < end && k < std::size(kCardSpecs); r += 28) {
        if (word(r + 4) != 0) continue;
        set_word(r, kCardClass);
        set_word(r + 4, kCardSpecs[k] == ready ? 0x4000 : 0x2000);
        set_word(r + 8, kCardSpecs[k++]);
        set_word(r + 12, 0x2000);
        set_word(r + 16, 0);
    }
    ASSERT_EQ(k, std::size(kCardSpecs));
}

inline uint32_t card_event_status(uint32_t code) {
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    for (uint32_t r = table; r < end; r += 28)
        if (word(r) == kCardClass && word(r + 8) == code) return word(r + 4);
    return 0;
}

inline int chain_count(uint32_t priority, uint32_t record) {
    int n = 0, steps = 0;
    for (uint32_t r = word(word(0x100) + 8 * priority); r != 0 && ++steps < 64; r = word(r & 0x1FFFFFu))
        n += (r & 0x1FFFFFu) == record;
    return n;
}

}  // namespace sio_trace
