// The memory-card driver's routines on their own, on the kernel after start-up: one byte step of the read,
// write and information machines with a scripted card answering (the bytes it returned are what the step
// loads from SIO0_DATA), and the step handler's ends, the fast path's early returns and the card record's
// test natively and interpreted alike.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/rom/sio_bus_trace.h"

namespace {

using namespace sio_trace;

// Kernel addresses of the three step routines. Each call runs the one step that the word at 0x4C48
// selects; transfer_state also derives the port's mode byte from which of them a case names.
constexpr uint32_t kRead = 0x2B5C, kWrite = 0x2F44, kInfo = 0x330C;
// Stored as the port's data pointer at 0x4C28 + 4 * port, so data byte n of a read ends up at
// kBuffer + n.
constexpr uint32_t kBuffer = 0x10000u;

// The bytes the card returned, one per load of SIO0_DATA; a byte is always waiting.
struct ScriptedCard : ScriptedDevice {
    std::deque<uint8_t> returned;
    void on_send() override {}
    void on_istat_write() override {}
    // Bits 0 and 1 of SIO0_STAT, ready to send and byte received, are both set, so a routine that
    // polls either of them goes on at once.
    uint32_t stat() override { return 3; }
    uint32_t data() override {
        // A load past the end of the script gets 0xFF, so a case may leave `returned` empty, as
        // write step 7 does for both of its loads.
        if (returned.empty()) return 0xFF;
        const uint8_t b = returned.front();
        returned.pop_front();
        return b;
    }
    uint32_t istat() const override { return 0; }
};

// One call of a step routine: the driver's words before it, the card's bytes, and what must be
// found afterwards. The rows fill it by position, so a new or moved field means changing every row
// here and in StepSideEffects.
struct StepCase {
    const char* name;
    // The high digit of `port_value` is the port and the low digit the slot: 0x13 is port 1, slot
    // 3, which step 1 addresses as 0x81 + 3 = 0x84.
    uint32_t routine, step, port_value, sector;
    // Nonzero `new_card_ok` lets a step pass a FLAG byte with 0x08 set, nonzero `trailing_off`
    // drops the 0x00 that information step 4 otherwise sends, and `write_flag` is the FLAG byte
    // that write step 10 looks back at.
    uint32_t new_card_ok, trailing_off, write_flag;
    std::vector<uint8_t> returned;
    // The routine's answer: 0 to go on with the next byte, 1 for success, -1 for failure. The step
    // handler acts on these same three values.
    int32_t v0;
    std::vector<uint8_t> sent;
    uint32_t event;     // the event code delivered, 0 for none
    int32_t mode;       // the port's mode byte afterwards (-1: not looked at)
    uint32_t reported;  // 0x4C50 afterwards
};

// The driver in the middle of a transfer on the request's port: mode byte of the request, step word one
// before the step (the step handler counts it up), the sector and port value recorded, the card events open.
void transfer_state(const StepCase& c) {
    const uint32_t port = c.port_value >> 4;
    set_word(0x4C58, port);
    // The routine is called directly, so this is the step it carries out. Through the handler the
    // word would be counted up first, as in ResultsAndEnds, where 13 makes the read machine see
    // 14.
    set_word(0x4C48, c.step);
    set_word(0x4C08 + 4 * port, c.sector);
    set_word(0x4C10 + 4 * port, c.port_value);
    set_word(0x4C28 + 4 * port, kBuffer);
    // The running checksum starts at zero, which is why read step 13 takes a card checksum of 0x00
    // as right. A case that needs another value must set it after this function has run.
    set_word(0x4C20 + 4 * port, 0);
    set_word(0x4C44, c.new_card_ok);
    set_word(0x4BFC, c.trailing_off);
    // Cleared so that a 1 found afterwards can only be the step's own report of an event.
    set_word(0x4C50, 0);
    // 2 marks a read, 4 a write and 0 an information request. A step that reports an event itself
    // replaces this with 1; otherwise the value must survive the step.
    memory_get_ram_ptr()[0x4C4C + port] = c.routine == kRead ? 2 : c.routine == kWrite ? 4 : 0;
    memory_get_ram_ptr()[0xAE94 + port] = uint8_t(c.write_flag);
    open_card_events(0);
}

TEST(CardSteps, OneByteStepAgainstAScriptedCard) {
    // Sector 0x3FF has different high and low bytes, 0x03 and 0xFF, so a mix-up of the two shows.
    // Read steps 5 and 6 send them, and steps 10 and 11 compare them with the card's echo, where
    // 0xFE for 0xFF fails. With FLAG 0x0C the machines differ: write step 3 reports the new card
    // (0x2000), information step 3 the error (0x8000). Write step 10 reports 0x8001 for a kept
    // FLAG of 0x04 whether the end byte is 'G' or 'N', and only its answer differs.
    const StepCase cases[] = {
        {"read: step word 0", kRead, 0, 0x00, 0, 0, 0, 0, {}, -1, {}, 0, 2, 0},
        {"read: step word 14", kRead, 14, 0x00, 0, 0, 0, 0, {}, -1, {}, 0, 2, 0},
        {"read 1: slot 3 of port 1", kRead, 1, 0x13, 0, 0, 0, 0, {0x55}, 0, {0x84}, 0, 2, 0},
        {"read 3: new card", kRead, 3, 0x10, 0, 0, 0, 0, {0x08}, -1, {0x00}, 0x2000, 1, 1},
        {"read 3: new card accepted", kRead, 3, 0x10, 0, 1, 0, 0, {0x08}, 0, {0x00}, 0, 2, 0},
        {"read 3: FLAG 0x04 is not examined", kRead, 3, 0x00, 0, 0, 0, 0, {0x04}, 0, {0x00}, 0, 2, 0},
        {"read 4: first ID 0xFF", kRead, 4, 0x00, 0, 0, 0, 0, {0xFF}, -1, {0x00}, 0, 2, 0},
        {"read 5: high byte of 0x3FF", kRead, 5, 0x00, 0x3FF, 0, 0, 0, {0x5D}, 0, {0x03}, 0, 2, 0},
        {"read 6: low byte", kRead, 6, 0x00, 0x3FF, 0, 0, 0, {0x00}, 0, {0xFF}, 0, 2, 0},
        {"read 8: acknowledge 0x5C", kRead, 8, 0x00, 0, 0, 0, 0, {0x5C}, 0, {0x00}, 0, 2, 0},
        {"read 9: acknowledge 0xFF", kRead, 9, 0x00, 0, 0, 0, 0, {0xFF}, -1, {0x00}, 0, 2, 0},
        {"read 10: confirmed high byte", kRead, 10, 0x00, 0x3FF, 0, 0, 0, {0x03}, 0, {0x00}, 0, 2, 0},
        {"read 11: confirmed low byte off by one", kRead, 11, 0x00, 0x3FF, 0, 0, 0, {0xFE}, -1, {0x00}, 0, 2, 0},
        {"read 13: checksum right, end 'G'", kRead, 13, 0x00, 0, 0, 0, 0, {0x00, 'G'}, 1, {0x00}, 0, 2, 0},
        {"read 13: checksum right, end 'N'", kRead, 13, 0x00, 0, 0, 0, 0, {0x00, 'N'}, -1, {0x00}, 0, 2, 0},
        {"read 13: checksum wrong", kRead, 13, 0x00, 0, 0, 0, 0, {0x01, 'G'}, -1, {0x00}, 0, 2, 0},
        {"write: step word 11", kWrite, 11, 0x00, 0, 0, 0, 0, {}, -1, {}, 0, 4, 0},
        {"write 2: 'W'", kWrite, 2, 0x00, 0, 0, 0, 0, {0xFF}, 0, {'W'}, 0, 4, 0},
        {"write 3: new card", kWrite, 3, 0x00, 0, 0, 0, 0, {0x08}, -1, {0x00}, 0x2000, 1, 1},
        {"write 3: new card accepted", kWrite, 3, 0x00, 0, 1, 0, 0, {0x08}, 0, {0x00}, 0, 4, 0},
        {"write 3: FLAG 0x0C: the new card ends it", kWrite, 3, 0x00, 0, 0, 0, 0, {0x0C}, -1, {0x00}, 0x2000, 1, 1},
        {"write 5: second ID", kWrite, 5, 0x00, 0x3FF, 0, 0, 0, {0x5D}, 0, {0x03}, 0, 4, 0},
        {"write 9: first acknowledge 0x5C", kWrite, 9, 0x00, 0, 0, 0, 0, {0x5C}, 0, {0x00}, 0, 4, 0},
        {"write 10: FLAG 0x04, end 'G'", kWrite, 10, 0x00, 0, 0, 0, 0x04, {0x5D, 'G'}, 1, {0x00}, 0x8001, 1, 1},
        {"write 10: FLAG 0x04, end 'N'", kWrite, 10, 0x00, 0, 0, 0, 0x04, {0x5D, 'N'}, -1, {0x00}, 0x8001, 1, 1},
        {"write 10: FLAG 0x04, new cards accepted", kWrite, 10, 0x00, 0, 1, 0, 0x04, {0x5D, 'G'}, 1, {0x00}, 0, 4, 0},
        {"write 10: second acknowledge 0xFF", kWrite, 10, 0x00, 0, 0, 0, 0x04, {0xFF, 'G'}, -1, {0x00}, 0, 4, 0},
        {"info: step word 5", kInfo, 5, 0x00, 0, 0, 0, 0, {}, -1, {}, 0, 0, 0},
        {"info: step word 0", kInfo, 0, 0x00, 0, 0, 0, 0, {}, -1, {}, 0, 0, 0},
        {"info 1: slot 3 of port 1", kInfo, 1, 0x13, 0, 0, 0, 0, {0x55}, 0, {0x84}, 0, 0, 0},
        {"info 2: 'R'", kInfo, 2, 0x00, 0, 0, 0, 0, {0xFF}, 0, {'R'}, 0, 0, 0},
        {"info 3: FLAG 0x08", kInfo, 3, 0x00, 0, 0, 0, 0, {0x08}, -1, {0x00}, 0x2000, 1, 1},
        {"info 3: FLAG 0x0C: bit 2 decides", kInfo, 3, 0x00, 0, 0, 0, 0, {0x0C}, -1, {0x00}, 0x8000, 1, 1},
        {"info 3: FLAG 0x0C, new cards accepted", kInfo, 3, 0x00, 0, 1, 0, 0, {0x0C}, 0, {0x00}, 0, 0, 0},
        {"info 4: first ID 0x5A", kInfo, 4, 0x00, 0, 0, 0, 0, {0x5A}, 1, {0x00}, 0, 0, 0},
        {"info 4: no trailing byte", kInfo, 4, 0x00, 0, 0, 1, 0, {0x5A}, 1, {}, 0, 0, 0},
        {"info 4: first ID 0xFF", kInfo, 4, 0x00, 0, 0, 0, 0, {0xFF}, -1, {0x00}, 0, 0, 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        card.returned.assign(c.returned.begin(), c.returned.end());
        CPUState end{};
        const Bus bus = run_scripted(
            c.routine, 0, [&] { transfer_state(c); }, card, &end);
        EXPECT_EQ(int32_t(end.gpr[2]), c.v0);
        // Register 29 is the stack pointer; the early exits with -1 have to release their frame
        // just as the full path does.
        EXPECT_EQ(end.gpr[29], 0x801FFF00u) << "the stack as it came";
        EXPECT_EQ(bus.sent, c.sent);
        // These are the rows whose step word the machine does not accept, such as 0 or 14 for a
        // read. They must not touch the port at all, while a failure found in the card's answer
        // comes after a byte has gone out.
        if (c.v0 == -1 && c.sent.empty()) {
            EXPECT_TRUE(bus.sio_writes.empty());
        }
        const uint32_t port = c.port_value >> 4;
        // All five codes are looked at in each row, so an event too many fails as well as a
        // missing one; with `event` 0 each must still be waiting at 0x2000.
        for (uint32_t code : {0x0004u, 0x8000u, 0x0100u, 0x2000u, 0x8001u})
            EXPECT_EQ(card_event_status(code), code == c.event ? 0x4000u : 0x2000u) << std::hex << code;
        if (c.mode >= 0) {
            EXPECT_EQ(byte(0x4C4C + port), c.mode);
        }
        EXPECT_EQ(word(0x4C50), c.reported);
        // The step that delivers an event also records its port here, so that whoever receives the
        // event can tell which port it concerns.
        if (c.event) {
            EXPECT_EQ(word(0x4C54), port);
        }
    }
}

// The details of single steps that the table does not show.
TEST(CardSteps, StepSideEffects) {
    {
        SCOPED_TRACE("read 1 and information 1: port 1 selected and enabled, the transfer active");
        for (uint32_t routine : {kRead, kInfo}) {
            ScriptedCard card;
            // Only transfer_state reads this case, so the name, the answer and the expected bytes
            // stay blank, here and in the cases below.
            const StepCase c{"", routine, 1, 0x10, 0, 0, 0, 0, {}, 0, {}, 0, -1, 0};
            const Bus bus = run_scripted(
                routine, 0, [&] { transfer_state(c); }, card);
            EXPECT_EQ(bus.sent, std::vector<uint8_t>{0x81});
            // In SIO0_CTRL 0x2000 selects the second port, 0x1000 enables the acknowledge
            // interrupt, and 0x0003 enables sending and selects the device. The second write adds
            // 0x0010, which acknowledges a pending interrupt.
            EXPECT_EQ(bus.ctrl(), (std::vector<uint16_t>{0x3003, 0x3013}));
            EXPECT_EQ(word(0x4C60), 0x2000u);
            EXPECT_EQ(word(0x4C5C), 1u);
        }
    }
    {
        SCOPED_TRACE("read 10 and 11: the checksum starts at high XOR low, the data phase begins");
        ScriptedCard card;
        card.returned = {0x03};
        const StepCase c{"", kRead, 10, 0x00, 0x3FF, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kRead, 0, [&] { transfer_state(c); }, card);
        // Step 10 leaves 0x03 ^ 0xFF = 0xFC, both sector bytes already folded in, before the low
        // byte has been confirmed.
        EXPECT_EQ(word(0x4C20), 0xFCu);
        ScriptedCard low;
        low.returned = {0xFF};
        const StepCase d{"", kRead, 11, 0x00, 0x3FF, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kRead, 0, [&] { transfer_state(d); }, low);
        // This word is the data-phase flag that the fast path and the card record's test examine;
        // step 11 sets it once the low sector byte is confirmed.
        EXPECT_EQ(word(0x4C40), 1u);
    }
    {
        SCOPED_TRACE("read 12: data byte 127 stored and folded into the checksum");
        ScriptedCard card;
        card.returned = {0x5B};
        const StepCase c{"", kRead, 12, 0x00, 0, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kRead, 0,
            [&] {
                // transfer_state clears the checksum word, so the seed has to follow it.
                transfer_state(c);
                set_word(0x4C20, 0x11);
            },
            card);
        EXPECT_EQ(byte(kBuffer + 127), 0x5B);
        // 0x11 ^ 0x5B = 0x4A: the last byte of the 128-byte sector counts towards the checksum
        // like those before it.
        EXPECT_EQ(word(0x4C20), 0x11u ^ 0x5Bu);
    }
    {
        SCOPED_TRACE("write 5 and 6: the checksum from the sector bytes, the data phase begins");
        ScriptedCard card;
        card.returned = {0x5D};
        const StepCase c{"", kWrite, 5, 0x00, 0x3FF, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kWrite, 0, [&] { transfer_state(c); }, card);
        // A write builds its checksum as it sends: step 5 starts it with the high byte 0x03, and
        // step 6 folds in the low byte, 0x03 ^ 0xFF = 0xFC.
        EXPECT_EQ(word(0x4C20), 0x03u);
        ScriptedCard low;
        const StepCase d{"", kWrite, 6, 0x00, 0x3FF, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kWrite, 0,
            [&] {
                transfer_state(d);
                set_word(0x4C20, 0x03);
            },
            low);
        EXPECT_EQ(word(0x4C20), 0xFCu);
        EXPECT_EQ(word(0x4C40), 1u);
    }
    {
        SCOPED_TRACE("write 3 keeps the FLAG byte; write 7 reads SIO0_DATA twice, then sends the checksum");
        ScriptedCard card;
        card.returned = {0x08};
        const StepCase c{"", kWrite, 3, 0x10, 0, 1, 0, 0, {}, 0, {}, 0, -1, 0};
        run_scripted(
            kWrite, 0, [&] { transfer_state(c); }, card);
        // 0xAE95 is port 1's byte of the pair at 0xAE94. Write step 10 takes its FLAG from there,
        // long after the card sent it.
        EXPECT_EQ(byte(0xAE95), 0x08);
        ScriptedCard last;
        const StepCase d{"", kWrite, 7, 0x00, 0x12, 0, 0, 0, {}, 0, {}, 0, -1, 0};
        const Bus bus = run_scripted(
            kWrite, 0,
            [&] {
                transfer_state(d);
                set_word(0x4C20, 0x12);
            },
            last);
        EXPECT_EQ(bus.data_reads, 2u);
        EXPECT_EQ(bus.sent, std::vector<uint8_t>{0x12});
    }
}

// ---- the step handler and its ends, natively and interpreted --------------------------------------------

struct EndCase {
    const char* name;
    uint32_t routine, step;  // the transfer routine and the step word before the call
    uint32_t reported;       // 0x4C50 before
    uint32_t ok;             // 0x4C44 before
    // Runs last in the setup, so it can override what the common part wrote; nullptr where a row
    // needs nothing more.
    std::function<void()> more;
    uint32_t step_after, event;
    uint8_t mode;
    uint32_t reported_after;
    bool ended;
};

// The handler counts the step word up and calls whatever routine 0x4C1C holds, so any kernel
// routine with a known answer can play the transfer machine. Answer 0 keeps the new step, 4
// becoming 5; 1 and -1 set it back to 0 and close the transfer down.
TEST(CardStepHandler, ResultsAndEnds) {
    // 0x371C answers 1 while the vertical blank is pending and enabled, else 0; the read machine answers -1
    // for step word 14.
    auto vblank = [] {
        // 0x81 enables the vertical blank (bit 0) and SIO0 (bit 7). With bit 7 set beforehand,
        // finding it clear afterwards shows that the end of the transfer masked SIO0.
        mmio_write32(kIMask, 0x81u);
        psx_irq_raise(IRQ_VBLANK, 0);
    };
    // Without an earlier report the handler delivers the event itself and sets the mode to 0x01
    // for success or 0x21 for failure. After a step's own report it delivers nothing and leaves
    // the mode alone; the report word then stays 1 on success but returns to 0 on failure.
    const EndCase cases[] = {
        {"result 0: the next byte awaited", 0x371C, 4, 0, 1, [] { mmio_write32(kIMask, 0); }, 5, 0, 0x04, 0, false},
        {"result 1: success", 0x371C, 4, 0, 1, vblank, 0, 0x0004, 0x01, 0, true},
        {"result 1 after a step's own report", 0x371C, 9, 1, 0, vblank, 0, 0, 0x04, 1, true},
        {"result -1: failure", kRead, 13, 0, 1, nullptr, 0, 0x8000, 0x21, 0, true},
        {"result -1 after a step's own report", kRead, 13, 1, 0, nullptr, 0, 0, 0x04, 0, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutineRun run = run_both(0x3834, 1, [&] {
            set_word(0x4C58, 1);
            set_word(0x4C1C, c.routine);
            set_word(0x4C48, c.step);
            set_word(0x4C50, c.reported);
            set_word(0x4C44, c.ok);
            set_word(0x4C5C, 1);
            // Starts as the other port, so the 1 expected after an event must have been written by
            // the handler.
            set_word(0x4C54, 0);
            memory_get_ram_ptr()[0x4C4D] = 0x04;
            open_card_events(0);
            set_word(0xAEB0, 0);
            // The chain heads lie 8 bytes apart from the address in word 0x100, so + 8 is priority
            // 1. The card record is put there alone, its link cleared just above, to show whether
            // the end takes it out.
            set_word(word(0x100) + 8, 0xAEB0);
            if (c.more) c.more();
        });
        EXPECT_EQ(word(0x4C48), c.step_after);
        EXPECT_EQ(byte(0x4C4D), c.mode);
        EXPECT_EQ(word(0x4C50), c.reported_after);
        for (uint32_t code : {0x0004u, 0x8000u})
            EXPECT_EQ(card_event_status(code), code == c.event ? 0x4000u : 0x2000u) << std::hex << code;
        EXPECT_EQ(word(0x4C60), 0x2000u);
        if (c.ended) {
            EXPECT_EQ(word(0x4C5C), 0u);
            EXPECT_EQ(chain_count(1, 0xAEB0), 0);
            EXPECT_EQ(psx_irq_get_mask() & 0x80u, 0u);
            EXPECT_EQ(sio_peek_ctrl(), 0u);
            if (c.event) {
                EXPECT_EQ(word(0x4C54), 1u);
                // Acceptance of a new card holds for one transfer: these rows start with 1 here
                // and the end clears it.
                EXPECT_EQ(word(0x4C44), 0u);
            }
        } else {
            // While a byte is awaited the record must stay queued and SIO0 enabled, or the next
            // interrupt would not reach the handler. This row starts with everything masked, so
            // the handler itself enables SIO0.
            EXPECT_EQ(word(0x4C5C), 1u);
            EXPECT_EQ(chain_count(1, 0xAEB0), 1);
            EXPECT_EQ(psx_irq_get_mask() & 0x80u, 0x80u);
            EXPECT_EQ(sio_peek_ctrl() & 0x2002u, 0x2002u) << "port 1 selected for the next byte";
        }
    }
}

// The fast path may take an interrupt only when the data phase is on and SIO0 is enabled. Each row
// breaks one of the two conditions, and the routine must then return without writing to the port
// or acknowledging, so that the ordinary handler chain still finds the interrupt.
TEST(CardFastPath, ReturnsToTheEntryOutsideTheDataPhase) {
    struct {
        const char* name;
        uint32_t phase, mask;
    } const cases[] = {{"data phase over", 0, 0x80}, {"SIO0 interrupt masked", 1, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutineRun run = run_both(0x3554, 0, [&] {
            set_word(0x4C40, c.phase);
            mmio_write32(kIMask, c.mask);
            psx_irq_raise(IRQ_SIO0, 0);
        });
        EXPECT_NE(psx_irq_get_stat() & 0x80u, 0u) << "the interrupt left pending";
        EXPECT_TRUE(run.bus.sio_writes.empty());
    }
}

// The record's test answers 1 only with the data phase off and the SIO0 interrupt both enabled and
// pending. Each of the other rows changes one condition from the first; with phase 1 the answer is
// 0 because those bytes belong to the fast path.
TEST(CardFastPath, TransferRecordTestLeavesTheDataPhaseToIt) {
    struct {
        uint32_t phase, mask;
        bool pending;
        uint32_t v0;
    } const cases[] = {{0, 0x80, true, 1}, {1, 0x80, true, 0}, {0, 0x00, true, 0}, {0, 0x80, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " mask " << c.mask << " pending " << c.pending);
        const RoutineRun run = run_both(0x36D8, 0, [&] {
            set_word(0x4C40, c.phase);
            mmio_write32(kIMask, c.mask);
            if (c.pending) psx_irq_raise(IRQ_SIO0, 0);
        });
        EXPECT_EQ(run.native.ctx.gpr[2], c.v0);
    }
}

}  // namespace

// The card driver start fills both records; one already in its chain keeps its link, so a record of the
// program's queued behind it stays in the chain.
TEST(CardDriverStart, KeepsTheChainsWhole) {
    constexpr uint32_t kOwn = 0x10100u;  // a handler record of the program's
    for (uint32_t pads : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "pads " << pads);
        const RoutineRun run = run_both(0x4278, pads, [] {
            for (uint32_t priority : {1u, 2u}) {
                const uint32_t record = priority == 1 ? 0xAEB0u : 0xAECCu;
                // The link is the record's first word. A start that cleared it while filling in
                // the rest would cut off the program's record behind it, at 0x10110 for priority 1
                // and 0x10120 for priority 2.
                set_word(record, kOwn + 16 * priority);  // the driver's record heads the chain, the program's behind
                set_word(kOwn + 16 * priority, 0);
                set_word(word(0x100) + 8 * priority, record);
            }
            // Zero marks the driver as not started; the start answers 0 for this and leaves 1 in
            // its place.
            set_word(0xAEAC, 0);
        });
        EXPECT_EQ(run.native.ctx.gpr[2], 0u) << "not started before";
        EXPECT_EQ(word(0xAEAC), 1u);
        EXPECT_EQ(word(0xAEE8), pads);
        // The mode bytes of both ports, each set to 1.
        EXPECT_EQ(word(0x4C4C) & 0xFFFFu, 0x0101u);
        for (uint32_t priority : {1u, 2u}) {
            const uint32_t record = priority == 1 ? 0xAEB0u : 0xAECCu;
            // Exactly one: a record already in its chain must not be queued a second time.
            EXPECT_EQ(chain_count(priority, record), 1);
            EXPECT_EQ(chain_count(priority, kOwn + 16 * priority), 1) << "the program's record still queued";
            // The second word of a record is its handler and the third its test. Priority 1 gets
            // the step handler and the SIO0 test exercised above, priority 2 the routine at 0x3E6C
            // behind the vertical-blank test.
            EXPECT_EQ(word(record + 4), priority == 1 ? 0x3834u : 0x3E6Cu);
            EXPECT_EQ(word(record + 8), priority == 1 ? 0x36D8u : 0x371Cu);
        }
        // Four MIPS instructions that load 0x3554, the fast path's address, into v0 and call it,
        // with a nop in the delay slot. The start must have written them at 0x281C for the fast
        // path to be entered from there.
        const uint32_t call[4] = {0x3C020000u, 0x24423554u, 0x0040F809u, 0};
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(0x281C + 4 * i), call[i]) << i;
    }
}
