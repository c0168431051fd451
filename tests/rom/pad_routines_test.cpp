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

#include "tests/rom/sio_bus_trace.h"

namespace {

using namespace sio_trace;

constexpr uint32_t kBuf0 = 0x10000u, kBuf1 = 0x10040u, kBlock = 0x10080u;

// A controller played from a script, for frames the port model cannot give: the reply to each byte sent, in
// order (the last one is not acknowledged), with an optional acknowledge that shows before the byte it
// belongs to. It answers at once: every byte is waiting when polled and every acknowledge shows at the
// first read of I_STAT after its byte.
struct ScriptedPad : ScriptedDevice {
    std::vector<uint8_t> replies;
    int early_ack_at = -1;  // index of the byte sent whose acknowledge comes first

    size_t next = 0;
    bool waiting = false, ack_pending = false, ack_visible = false;
    int hidden_polls = 0;
    uint8_t reply = 0xFF;

    void on_send() override {
        const bool answered = next < replies.size();
        reply = answered ? replies[next] : 0xFF;
        ack_pending = answered && next + 1 < replies.size();
        waiting = true;
        ack_visible = false;
        if (int(next) == early_ack_at) hidden_polls = 1;
        ++next;
    }
    void on_istat_write() override {
        ack_visible = false;
        if (hidden_polls > 0) ack_visible = true;
    }
    uint32_t stat() override {
        if (hidden_polls > 0) {
            --hidden_polls;
            return 1;
        }
        return 1u | (waiting ? 2u : 0u);
    }
    uint32_t data() override {
        waiting = false;
        if (ack_pending) ack_visible = true;
        ack_pending = false;
        return reply;
    }
    uint32_t istat() const override { return ack_visible ? 0x80u : 0u; }
};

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
    std::vector<uint8_t> block;  // the port's output block (empty: none)
    uint32_t raw;
    std::vector<uint8_t> sent;  // expected on the wire
    uint8_t status;
    size_t written;  // bytes of the buffer the exchange wrote (status included)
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
        {"ID 0x41: three waits after 0x42",
         frame(0x41, 2),
         -1,
         {},
         0,
         {0x01, 0x42, 0x00, 0x00, 0x00},
         0x00,
         4,
         {1, 1, 1, 1, 0}},
        {"ID low nibble 0: sixteen words", frame(0x40, 32), -1, {}, 0, sixteen_words, 0x00, 34, {}},
        {"third answer 0xFF: fails after the 0x00",
         {0xFF, 0x41, 0xFF, 0x00, 0x00},
         -1,
         {},
         0,
         {0x01, 0x42, 0x00},
         0xFF,
         2,
         {1, 1, 0}},
        {"acknowledge before data byte 0: fails without reading it",
         frame(0x41, 2),
         3,
         {},
         0,
         {0x01, 0x42, 0x00, 0x00},
         0xFF,
         2,
         {}},
        {"raw setting 0: output bytes as 0 or 1",
         frame(0x42, 4),
         -1,
         {1, 0x00, 0x40, 0xFF, 0x00},
         0,
         {0x01, 0x42, 0x00, 0x00, 0x01, 0x01, 0x00},
         0x00,
         6,
         {}},
        {"raw setting 1: output bytes as they are",
         frame(0x42, 4),
         -1,
         {1, 0x00, 0x40, 0xFF, 0x00},
         1,
         {0x01, 0x42, 0x00, 0x00, 0x40, 0xFF, 0x00},
         0x00,
         6,
         {}},
        {"enable byte 0: zeros",
         frame(0x42, 4),
         -1,
         {0, 0x11, 0x40, 0xFF, 0x22},
         1,
         {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00},
         0x00,
         6,
         {}},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPad pad;
        pad.replies = c.replies;
        pad.early_ack_at = c.early_ack_at;
        const Bus bus = run_scripted(
            0x3A4C, 0,
            [&] {
                buffers(c.raw);
                if (!c.block.empty()) {
                    for (size_t i = 0; i < c.block.size(); ++i) memory_get_ram_ptr()[kBlock + i] = c.block[i];
                    set_word(0xAEC0, kBlock);
                }
            },
            pad);
        EXPECT_EQ(bus.sent, c.sent);
        EXPECT_EQ(byte(kBuf0), c.status);
        if (c.written >= 2) {
            EXPECT_EQ(byte(kBuf0 + 1), c.replies[1]) << "the ID byte";
        }
        for (size_t i = 2; i < c.written; ++i) EXPECT_EQ(byte(kBuf0 + i), c.replies[i + 1]) << i;
        for (size_t i = std::max<size_t>(c.written, 1); i < 0x40; ++i) EXPECT_EQ(byte(kBuf0 + i), 0xA0 + i) << i;
        if (!c.istat_reads.empty()) {
            EXPECT_EQ(bus.istat_reads, c.istat_reads);
        }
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
