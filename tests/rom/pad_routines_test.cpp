// The pad driver's routines on their own, on the kernel after start-up: the exchange with one port and the
// vertical-blank handler. Each run goes natively through the built-in backend and then instruction by
// instruction through the interpreter, which notes every access to the serial port and the interrupt
// controller; both runs must end alike. Cases the port model has no controller for (a frame of 16 words, a
// third answer other than 0x5A, an acknowledge ahead of its byte) stand a small scripted controller in for it
// in the interpreted run alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "sio/sio.h"
#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

constexpr uint32_t kSioData = 0x1F801040u, kSioStat = 0x1F801044u, kSioMode = 0x1F801048u, kSioCtrl = 0x1F80104Au,
                   kSioBaud = 0x1F80104Eu, kIStat = 0x1F801070u, kIMask = 0x1F801074u;
constexpr uint32_t kBuf0 = 0x10000u, kBuf1 = 0x10040u, kBlock = 0x10080u;

uint32_t word(uint32_t a) { return psx_read_word(0x80000000u | a); }
void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
uint8_t byte(uint32_t a) { return memory_get_ram_ptr()[a]; }
void set_bytes(uint32_t a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory_get_ram_ptr()[a++] = b;
}

// ---- what the interpreted run saw on the bus -----------------------------------------------------------

struct Bus {
    std::vector<std::pair<uint32_t, uint32_t>> sio_writes;  // (register, value) of every store to SIO0
    std::vector<uint8_t> sent;                              // the bytes written to SIO0_DATA
    std::vector<uint32_t> istat_reads;                      // I_STAT reads after each byte sent (index = byte)
    uint32_t istat_reads_before = 0;                        // ... before the first byte
    std::vector<uint32_t> delays;                           // the delay routine's counts, in call order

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

// A controller played from a script, for frames the port model cannot give: the reply to each byte sent, in
// order (the last one is not acknowledged), with an optional acknowledge that shows before the byte it
// belongs to. It answers at once: every byte is waiting when polled and every acknowledge shows at the
// first read of I_STAT after its byte.
struct ScriptedPad {
    std::vector<uint8_t> replies;
    int early_ack_at = -1;  // index of the byte sent whose acknowledge comes first

    size_t next = 0;
    bool waiting = false, ack_pending = false, ack_visible = false;
    int hidden_polls = 0;
    uint8_t reply = 0xFF;

    void on_send() {
        const bool answered = next < replies.size();
        reply = answered ? replies[next] : 0xFF;
        ack_pending = answered && next + 1 < replies.size();
        waiting = true;
        ack_visible = false;
        if (int(next) == early_ack_at) hidden_polls = 1;
        ++next;
    }
    void on_istat_write() {
        ack_visible = false;
        if (hidden_polls > 0) ack_visible = true;
    }
    uint32_t stat() {
        if (hidden_polls > 0) {
            --hidden_polls;
            return 1;
        }
        return 1u | (waiting ? 2u : 0u);
    }
    uint32_t data() {
        waiting = false;
        if (ack_pending) ack_visible = true;
        ack_pending = false;
        return reply;
    }
    uint32_t istat() const { return ack_visible ? 0x80u : 0u; }
};

struct Access {
    bool load = false, store = false;
    uint32_t physical = 0, rt = 0, value = 0;
};

Access decode(const CPUState& ctx, uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    Access a;
    a.load = op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
    a.store = op == 0x28 || op == 0x29 || op == 0x2B;
    a.physical = (ctx.gpr[rs] + uint32_t(int32_t(int16_t(w & 0xFFFFu)))) & 0x1FFFFFFFu;
    a.rt = rt;
    a.value = ctx.gpr[rt];
    return a;
}

bool is_sio(uint32_t p) { return p >= kSioData && p < kSioData + 16; }

// One interpreted step (a branch with its delay slot), noting the bus accesses; with a scripted controller the
// values loaded from SIO0 and I_STAT are its answers.
int traced_step(CPUState* ctx, Bus* bus, ScriptedPad* pad) {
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
    int r = psx_interp_run(ctx, 1, 1, &steps);
    if (r == PSX_INTERP_STEP_LIMIT) r = PSX_INTERP_OK;
    for (const Access& a : loads) {
        uint32_t value = ctx->gpr[a.rt];
        if (a.physical == kIStat) {
            (bus->istat_reads.empty() ? bus->istat_reads_before : bus->istat_reads.back())++;
            if (pad) value = pad->istat();
        }
        if (pad && a.physical == kSioStat) value = pad->stat();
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
// the controllers in place; then the routine at `entry` runs with argument a0 to its return.
void prepare(CPUState* ctx, uint32_t entry, uint32_t a0, const std::function<void()>& setup) {
    machine_on_disc(ctx, disc_240p());
    sio_init();
    setup();
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->gpr[29] = 0x801FFF00u;
    ctx->gpr[31] = rom_test::kSentinel;
    ctx->gpr[4] = a0;
    ctx->pc = entry;
}

std::vector<uint8_t> port_snapshot() {
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    return s;
}

// Natively, then interpreted step by step; the two must end alike (registers, clock, RAM, port). RAM and the
// port are left as the interpreted run left them.
RoutineRun run_both(uint32_t entry, uint32_t a0, const std::function<void()>& setup) {
    RoutineRun run;
    kernel_start();
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    prepare(&ctx, entry, a0, setup);
    psx_dispatch_call(&ctx, entry, rom_test::kSentinel);
    run.native = rom_test::machine_end(ctx);
    run.native_port = port_snapshot();
    psx_bios_registry_reset_for_test();

    prepare(&ctx, entry, a0, setup);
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
Bus run_scripted(uint32_t entry, uint32_t a0, const std::function<void()>& setup, ScriptedPad pad) {
    kernel_start();
    CPUState ctx{};
    prepare(&ctx, entry, a0, setup);
    Bus bus;
    for (uint64_t k = 0; k < 20000000 && (ctx.pc & 0x1FFFFFFFu) != (rom_test::kSentinel & 0x1FFFFFFFu); ++k)
        if (traced_step(&ctx, &bus, &pad) != PSX_INTERP_OK) {
            ADD_FAILURE() << "interpreted run stopped at 0x" << std::hex << ctx.pc;
            break;
        }
    return bus;
}

// Receive buffers of both ports filled with a marker, no output blocks, the given raw-output setting.
void buffers(uint32_t raw = 0) {
    for (uint32_t i = 0; i < 0x40; ++i) memory_get_ram_ptr()[kBuf0 + i] = memory_get_ram_ptr()[kBuf1 + i] = 0xA0 + i;
    set_word(0xAEDC, kBuf0);
    set_word(0xAEE0, kBuf1);
    set_word(0xAEC0, 0);
    set_word(0xAEC4, 0);
    set_word(0xAEEC, raw);
}

void digital_pad(uint32_t port, uint16_t buttons) {
    sio_set_pad_connected(port, true);
    sio_set_pad_type(port, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(port, buttons);
}

// ---- the exchange ---------------------------------------------------------------------------------------

TEST(PadExchange, ControllerOnPort1OnTheBus) {
    const RoutineRun run = run_both(0x3A4C, 1, [] {
        buffers();
        digital_pad(1, 0xBE7D);
    });
    const Bus& bus = run.bus;
    const std::vector<uint16_t> ctrl = bus.ctrl();
    ASSERT_GE(ctrl.size(), 2u);
    EXPECT_EQ(ctrl[0], 0x2002u) << "selected";
    EXPECT_EQ(ctrl[1], 0x3003u) << "enabled, before the first byte";
    EXPECT_EQ(ctrl.back(), 0u) << "released";
    EXPECT_EQ(bus.sio_writes[2].first, kSioData) << "the address byte follows the enable";
    EXPECT_EQ(bus.sent, (std::vector<uint8_t>{0x01, 0x42, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bus.delays, (std::vector<uint32_t>{40, 20, 40, 25, 20, 10, 10}));
    EXPECT_EQ(bus.istat_reads_before, 0u);
    EXPECT_EQ(byte(kBuf1), 0x00);
    EXPECT_EQ(byte(kBuf1 + 1), 0x41);
    EXPECT_EQ(byte(kBuf1 + 2), 0x7D);
    EXPECT_EQ(byte(kBuf1 + 3), 0xBE);
    EXPECT_EQ(byte(kBuf1 + 4), 0xA4) << "beyond the frame: untouched";
    EXPECT_EQ(word(0x4C60), 0x2000u);
    EXPECT_EQ(sio_peek_ctrl(), 0u);
}

TEST(PadExchange, EmptyPortFailsAfter82Polls) {
    const RoutineRun run = run_both(0x3A4C, 1, [] {
        buffers();
        sio_set_pad_connected(1, false);
    });
    const Bus& bus = run.bus;
    EXPECT_EQ(bus.sent, std::vector<uint8_t>{0x01});
    EXPECT_EQ(bus.istat_total(), 82u);
    EXPECT_EQ(bus.delays, (std::vector<uint32_t>{40, 20, 40}));
    EXPECT_EQ(bus.ctrl().back(), 0u);
    EXPECT_EQ(byte(kBuf1), 0xFF);
    for (uint32_t i = 1; i < 0x40; ++i) EXPECT_EQ(byte(kBuf1 + i), 0xA0 + i) << i;
    EXPECT_EQ(sio_peek_ctrl(), 0u);
}

// The select pulse setting makes the release select the port for a short delay first.
TEST(PadExchange, ReleasePulsesTheSelectWhenAsked) {
    for (uint32_t pulse : {0u, 1u}) {
        const RoutineRun run = run_both(0x3A4C, 0, [pulse] {
            buffers();
            sio_set_pad_connected(0, false);
            set_word(0xAEF0, pulse);
        });
        const std::vector<uint16_t> ctrl = run.bus.ctrl();
        const std::vector<uint16_t> tail(ctrl.end() - (pulse ? 2 : 1), ctrl.end());
        EXPECT_EQ(tail, pulse ? (std::vector<uint16_t>{0x0002, 0}) : std::vector<uint16_t>{0}) << pulse;
        EXPECT_EQ(run.bus.delays.back(), pulse ? 10u : 40u) << pulse;
    }
}

struct ScriptedCase {
    const char* name;
    std::vector<uint8_t> replies;  // to 0x01, 0x42, 0x00 and each data byte
    int early_ack_at;
    std::vector<uint8_t> block;    // the port's output block (empty: none)
    uint32_t raw;
    std::vector<uint8_t> sent;     // expected on the wire
    uint8_t status;
    size_t written;                // bytes of the buffer the exchange wrote (status included)
    std::vector<uint32_t> istat_reads;
};

std::vector<uint8_t> frame(uint8_t id, size_t data_bytes) {
    std::vector<uint8_t> r = {0xFF, id, 0x5A};
    for (size_t k = 0; k < data_bytes; ++k) r.push_back(uint8_t(0x10 + k));
    return r;
}

TEST(PadExchange, FramesTheModelCannotGive) {
    std::vector<uint8_t> sixteen_words = {0x01, 0x42, 0x00};
    sixteen_words.insert(sixteen_words.end(), 32, 0x00);
    const ScriptedCase cases[] = {
        {"ID 0x41: three waits after 0x42", frame(0x41, 2), -1, {}, 0, {0x01, 0x42, 0x00, 0x00, 0x00}, 0x00, 4,
         {1, 1, 1, 1, 0}},
        {"ID low nibble 0: sixteen words", frame(0x40, 32), -1, {}, 0, sixteen_words, 0x00, 34, {}},
        {"third answer 0xFF: fails after the 0x00", {0xFF, 0x41, 0xFF, 0x00, 0x00}, -1, {}, 0, {0x01, 0x42, 0x00},
         0xFF, 2, {1, 1, 0}},
        {"acknowledge before data byte 0: fails without reading it", frame(0x41, 2), 3, {}, 0,
         {0x01, 0x42, 0x00, 0x00}, 0xFF, 2, {}},
        {"raw setting 0: output bytes as 0 or 1", frame(0x42, 4), -1, {1, 0x00, 0x40, 0xFF, 0x00}, 0,
         {0x01, 0x42, 0x00, 0x00, 0x01, 0x01, 0x00}, 0x00, 6, {}},
        {"raw setting 1: output bytes as they are", frame(0x42, 4), -1, {1, 0x00, 0x40, 0xFF, 0x00}, 1,
         {0x01, 0x42, 0x00, 0x00, 0x40, 0xFF, 0x00}, 0x00, 6, {}},
        {"enable byte 0: zeros", frame(0x42, 4), -1, {0, 0x11, 0x40, 0xFF, 0x22}, 1,
         {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00, 6, {}},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPad pad;
        pad.replies = c.replies;
        pad.early_ack_at = c.early_ack_at;
        const Bus bus = run_scripted(0x3A4C, 0,
                                     [&] {
                                         buffers(c.raw);
                                         if (!c.block.empty()) {
                                             for (size_t i = 0; i < c.block.size(); ++i)
                                                 memory_get_ram_ptr()[kBlock + i] = c.block[i];
                                             set_word(0xAEC0, kBlock);
                                         }
                                     },
                                     pad);
        EXPECT_EQ(bus.sent, c.sent);
        EXPECT_EQ(byte(kBuf0), c.status);
        if (c.written >= 2) EXPECT_EQ(byte(kBuf0 + 1), c.replies[1]) << "the ID byte";
        for (size_t i = 2; i < c.written; ++i) EXPECT_EQ(byte(kBuf0 + i), c.replies[i + 1]) << i;
        for (size_t i = std::max<size_t>(c.written, 1); i < 0x40; ++i) EXPECT_EQ(byte(kBuf0 + i), 0xA0 + i) << i;
        if (!c.istat_reads.empty()) EXPECT_EQ(bus.istat_reads, c.istat_reads);
        EXPECT_EQ(bus.ctrl().back(), 0u);
    }
}

// An analog pad whose motors are mapped to the first two bytes of its frame (through its configuration
// commands, sent from here) runs them with the output bytes the exchange sends.
uint8_t host_byte(uint8_t b) {
    sio_write(kSioData, b);
    sio_advance(kSioByteCycles + kSioAckDelayCycles + 16);
    return uint8_t(sio_read(kSioData));
}
void host_command(uint32_t port, std::initializer_list<uint8_t> bytes) {
    const uint16_t ctrl = uint16_t(port << 13 | 0x1003u);
    sio_write(kSioCtrl, ctrl);
    for (uint8_t b : bytes) {
        host_byte(b);
        sio_write(kSioCtrl, ctrl | 0x10u);
    }
    sio_write(kSioCtrl, 0);
    mmio_write32(kIStat, ~0x80u);
}

TEST(PadExchange, OutputBytesReachTheMotors) {
    struct {
        std::vector<uint8_t> block;
        uint32_t raw;
        uint8_t small, large;
    } const cases[] = {
        {{1, 0x9C, 0xE1}, 1, 0x9C, 0xE1},
        {{1, 0x9C, 0xE1}, 0, 0x01, 0x01},
        {{1, 0x00, 0xE1}, 0, 0x00, 0x01},
        {{0, 0x9C, 0xE1}, 1, 0x00, 0x00},
        {{}, 1, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "raw " << c.raw << " block " << c.block.size());
        run_both(0x3A4C, 0, [&] {
            buffers(c.raw);
            sio_set_pad_connected(0, true);
            sio_set_pad_config_capable(0, true);
            sio_set_pad_type(0, PSX_PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
            host_command(0, {0x01, 0x43, 0x00, 0x01, 0x00});                          // configuration on
            host_command(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});  // small, large motor
            host_command(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // configuration off
            std::vector<uint8_t> block = c.block;
            block.resize(7, 0);
            for (size_t i = 0; i < block.size(); ++i) memory_get_ram_ptr()[kBlock + i] = block[i];
            if (!c.block.empty()) set_word(0xAEC0, kBlock);
        });
        EXPECT_EQ(byte(kBuf0), 0x00);
        EXPECT_EQ(byte(kBuf0 + 1), 0x73);
        uint8_t small = 0xEE, large = 0xEE;
        sio_get_pad_rumble(0, &small, &large);
        EXPECT_EQ(small, c.small);
        EXPECT_EQ(large, c.large);
    }
}

// ---- the vertical-blank handler --------------------------------------------------------------------------

constexpr uint32_t kCardClass = 0xF0000011u;
constexpr uint32_t kCardSpecs[] = {0x0004, 0x8000, 0x0100, 0x0200, 0x2000, 0x8001};

// One event of the card class per spec in free records of the event table, all waiting except `ready`.
void open_card_events(uint32_t ready) {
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

uint32_t card_event_status(uint32_t spec) {
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    for (uint32_t r = table; r < end; r += 28)
        if (word(r) == kCardClass && word(r + 8) == spec) return word(r + 4);
    return 0;
}

int chain_count(uint32_t priority, uint32_t record) {
    int n = 0, steps = 0;
    for (uint32_t r = word(word(0x100) + 8 * priority); r != 0 && ++steps < 64; r = word(r & 0x1FFFFFu))
        n += (r & 0x1FFFFFu) == record;
    return n;
}

TEST(PadHandler, AcknowledgesTheVerticalBlankOnlyWhenItOwnsIt) {
    struct {
        uint32_t no_ack, ack;
        bool acknowledged;
    } const cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}, {1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "0xAEF4 " << c.no_ack << " 0xAEC8 " << c.ack);
        const RoutineRun run = run_both(0x3E6C, 1, [&] {
            set_word(0xAEF4, c.no_ack);
            set_word(0xAEC8, c.ack);
            psx_irq_raise(IRQ_VBLANK, 0);
        });
        EXPECT_EQ((psx_irq_get_stat() & 1u) == 0, c.acknowledged);
        EXPECT_TRUE(run.bus.sio_writes.empty()) << "no exchange, no card service";
    }
}

TEST(PadHandler, ActiveTransferAtTheVerticalBlankTimesOut) {
    const RoutineRun run = run_both(0x3E6C, 1, [] {
        set_word(0xAEE4, 1);
        set_word(0x4C5C, 1);
        set_word(0x4C58, 0);
        set_word(0x4C48, 7);
        set_word(0x4C44, 1);
        memory_get_ram_ptr()[0x4C4C] = 0x02;
        open_card_events(0x2000);
        mmio_write32(kIMask, 0x81u);
        set_word(0xAEB0, 0);
        set_word(word(0x100) + 8, 0xAEB0);  // the card transfer record heads chain 1
    });
    EXPECT_EQ(byte(0x4C4C), 0x11);
    EXPECT_EQ(word(0x4C54), 0u);
    EXPECT_EQ(word(0x4C58), 0u) << "the port stays";
    EXPECT_EQ(word(0x4C5C), 0u);
    EXPECT_EQ(word(0x4C48), 0u);
    EXPECT_EQ(word(0x4C44), 0u);
    EXPECT_EQ(card_event_status(0x0100), 0x4000u) << "the time-out delivered";
    EXPECT_EQ(card_event_status(0x2000), 0x2000u) << "last frame's event waiting again";
    EXPECT_EQ(psx_irq_get_mask(), 0x01u);
    EXPECT_EQ(chain_count(1, 0xAEB0), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> reset = {
        {kSioCtrl, 0}, {kSioCtrl, 0x40}, {kSioBaud, 0x88}, {kSioMode, 0x0D}, {kSioCtrl, 0}};
    EXPECT_EQ(run.bus.sio_writes, reset);
}

TEST(PadHandler, ServesTheCardPortsInTurn) {
    // Idle ports: the current port changes at every vertical blank, nothing starts.
    for (uint32_t from : {0u, 1u}) {
        const RoutineRun run = run_both(0x3E6C, 1, [from] {
            set_word(0xAEE4, 1);
            set_word(0x4C58, from);
            memory_get_ram_ptr()[0x4C4C] = memory_get_ram_ptr()[0x4C4D] = 0x01;
        });
        EXPECT_EQ(word(0x4C58), 1 - from);
        EXPECT_TRUE(run.bus.sio_writes.empty());
        EXPECT_EQ(chain_count(1, 0xAEB0), 0);
    }
    // Requests pending on both ports with port 0 current: port 1's starts first, its first step at once (the
    // address byte sent, the SIO0 interrupt enabled for the answer).
    const RoutineRun start = run_both(0x3E6C, 1, [] {
        set_word(0xAEE4, 1);
        set_word(0x4C58, 0);
        memory_get_ram_ptr()[0x4C4C] = 0x02;
        memory_get_ram_ptr()[0x4C4D] = 0x04;
        set_word(0x4C28, 0x12340);
        set_word(0x4C2C, 0x56780);
        set_word(0x4C14, 0x12);
        set_word(0x4C1C, 0x2B5C);
        set_word(0x4C48, 5);
        set_word(0x4C30, 99);
        set_word(0x4C40, 1);
        set_word(0x4C50, 1);
        set_word(0xAEB0, 0);
    });
    EXPECT_EQ(word(0x4C58), 1u);
    EXPECT_EQ(word(0x4C38), 0x56780u);
    EXPECT_EQ(word(0x4C3C), 0x4C4Du);
    EXPECT_EQ(word(0x4C34), 0x4C24u);
    EXPECT_EQ(word(0x4C30), 0u);
    EXPECT_EQ(word(0x4C40), 0u);
    EXPECT_EQ(word(0x4C50), 0u);
    EXPECT_EQ(word(word(0x100) + 8), 0xAEB0u) << "the card transfer record heads chain 1";
    EXPECT_EQ(byte(0x4C4C), 0x02) << "port 0 waits for its turn";
    EXPECT_EQ(start.bus.sent, std::vector<uint8_t>{0x83});
    EXPECT_EQ(word(0x4C48), 1u) << "step 1 ran";
    EXPECT_EQ(word(0x4C5C), 1u);
    EXPECT_EQ(word(0x4C60), 0x2000u);
    EXPECT_EQ(psx_irq_get_mask() & 0x80u, 0x80u);
}

}  // namespace
