// The CD-ROM driver's interrupt path one interrupt at a time: the test puts the driver in a state, sends the
// controller the command that state stands for and lets the guest clock run until the controller raises the
// interrupt the case is about; then the CD-ROM interrupt routine (the verifier of the driver's record) runs
// natively and interpreted in lockstep, and the case checks the driver's fields, the events of class
// 0xF0000003 that became ready and what was written to the controller.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>

#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

// Offsets in the kernel's low RAM; word() and set_word() add the segment base. In kState and
// kSaved the value 0xFFFF stands for idle.
constexpr uint32_t kState = 0x5F10, kSaved = 0x5F0C, kMode = 0x5EF0, kRecovery = 0x5EE8, kInitResult = 0x5EE4;
constexpr uint32_t kSpecs[] = {0x10, 0x20, 0x40, 0x80, 0x200, 0x8000};

uint32_t word(uint32_t a) { return psx_read_word(0x80000000u | a); }
void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }

// ---- the controller, driven from the test --------------------------------------------------------------

void run_clock(uint64_t n) {
    // No guest code runs while a case is being set up, so time has to be pushed on by hand; the
    // devices raise their interrupts only once they are serviced up to the new count.
    psx_cycle_count += n;
    psx_devices_service_to_now();
}
void port(uint32_t p, uint8_t v) { mmio_write8(0x1F801800u + p, v); }
uint8_t port_in(uint32_t p) { return uint8_t(mmio_read8(0x1F801800u + p)); }
void send(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
    // Index 0 makes port 2 the parameter FIFO and port 1 the command register. The parameters go
    // first because the write to port 1 starts the command with what the FIFO holds.
    port(0, 0);
    for (uint8_t b : params) port(2, b);
    port(1, cmd);
}
// Runs until the controller raises an interrupt; its type.
uint8_t wait_irq() {
    // Bit 2 of I_STAT is the CD-ROM line. The wait is bounded at 400000 steps of 200 cycles, 80
    // million in all; after that the function still returns whatever type the flags show, and
    // answer() decides whether that is a failure.
    for (int i = 0; i < 400000 && !(psx_irq_get_stat() & 4u); ++i) run_clock(200);
    // With index 1, port 3 reads as the interrupt flags, whose low three bits are the type. The
    // interrupt is only looked at here and stays pending.
    port(0, 1);
    return uint8_t(port_in(3) & 7);
}
// Takes the pending interrupt as a driver would (response drained, flags and line acknowledged).
void consume() {
    while (port_in(0) & 0x20) port_in(1);
    port(0, 1);
    port(3, 0x1F);
    // I_STAT bits are cleared by writing 0, so ~4 drops the CD-ROM line and leaves the other
    // devices' bits alone.
    mmio_write32(0x1F801070u, ~4u);
}
// Sends the command and consumes interrupts until one of type `want` is pending, left for the driver.
void answer(uint8_t cmd, std::initializer_list<uint8_t> params, uint8_t want) {
    send(cmd, params);
    // A command may answer in several steps: Init (0x0A) with want = 2 first raises type 3, which
    // is consumed, then type 2, which is left pending. After eight interrupts of other types the
    // test fails, but the setup runs on.
    for (int n = 0; n < 8; ++n) {
        if (wait_irq() == want) return;
        consume();
    }
    ADD_FAILURE() << "no interrupt of type " << int(want) << " after command 0x" << std::hex << int(cmd);
}

// ---- the kernel's events of the driver's class ---------------------------------------------------------

// Opens (in RAM, enabled, marked ready on delivery) one event per event code in free records of the event table.
void open_events() {
    // The word at 0x120 is the table's address and the one at 0x124 its size in bytes; the address
    // is masked to a RAM offset so that word() can add its own base.
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    size_t k = 0;
    for (uint32_t r = table; r < end && k < std::size(kSpecs); r += 28) {
        // A status other than 0 marks a record in use by the kernel, which must not be
        // overwritten.
        if (word(r + 4) != 0) continue;
        set_word(r, 0xF0000003u);
        set_word(r + 4, 0x2000);
        // k moves on only when a free record is filled, so after the loop it tells whether the
        // table had room for all the codes.
        set_word(r + 8, kSpecs[k++]);
        set_word(r + 12, 0x2000);
        set_word(r + 16, 0);
    }
    ASSERT_EQ(k, std::size(kSpecs));
}

// A delivered event has gone from status 0x2000 (enabled) to 0x4000 (ready). The result is a set
// of codes, so it shows neither the order of deliveries nor a repeated one.
std::set<uint32_t> ready_specs() {
    std::set<uint32_t> out;
    const uint32_t table = word(0x120) & 0x1FFFFFu, end = table + word(0x124);
    for (uint32_t r = table; r < end; r += 28)
        if (word(r) == 0xF0000003u && word(r + 4) == 0x4000) out.insert(word(r + 8));
    return out;
}

// ---- what the routine wrote to the controller -----------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> s_writes;  // (port, byte) written to 0x1F801800..3
void (*s_write_byte)(uint32_t, uint32_t) = nullptr;
// Stands in for the context's byte write and passes each write on, so the controller still reacts.
// Masking makes the segments alike: 0xBF801801 becomes 0x1F801801 and is noted as port 1. The
// test's own port() goes straight to mmio_write8 and is not recorded.
void traced_write_byte(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p >= 0x1F801800u && p <= 0x1F801803u) s_writes.push_back({p - 0x1F801800u, v & 0xFFu});
    s_write_byte(a, v);
}

// Commands written (index 0 selected, port 1) in order.
std::vector<uint32_t> commands() {
    std::vector<uint32_t> out;
    // Port 1 means something else under other indexes, so the index is followed through the
    // writes: (0,0), (2,0x80), (1,0x0E) gives the one command 0x0E.
    uint32_t index = 0;
    for (auto [p, v] : s_writes) {
        if (p == 0) index = v & 3;
        if (p == 1 && index == 0) out.push_back(v);
    }
    return out;
}

// One row of the table: how to reach the interrupt, then what must hold once the routine has
// returned. The commands are compared in order, the event codes as a set.
struct Case {
    const char* name;
    std::function<void()> setup;  // driver fields and the controller's interrupt
    // The routine's return value: 0 in the cases where the CD-ROM line is masked or not pending, 1
    // in the others.
    uint32_t v0;
    uint32_t state, saved;
    std::set<uint32_t> ev_codes;
    std::vector<uint32_t> sent;   // commands the routine sent
    std::function<void()> check;  // further checks (may be empty)
};

// Gives each case the same starting point, so that a setup writes only the fields it is about.
void idle() {
    set_word(kState, 0xFFFF);
    set_word(kSaved, 0xFFFF);
}

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    // The order matters: machine_on_disc() replaces RAM and the whole context, so it comes first,
    // and the case's setup follows the defaults because it may override the state fields and the
    // interrupt mask.
    auto prepare = [&](CPUState* ctx) {
        machine_on_disc(ctx, disc_240p());
        open_events();
        idle();
        mmio_write32(0x1F801074u, 0x0Cu);  // CD-ROM and DMA lines enabled
        c.setup();
        ctx->pc = 0xA8C;
        ctx->gpr[31] = rom_test::kSentinel;
        ctx->gpr[29] = 0x801FFF00u;
        ctx->cop0[PSX_COP0_SR] = 0;  // inside the exception: interrupts off
        // Cleared after the setup, so the list holds only what the routine writes in this run.
        s_writes.clear();
        // machine_on_disc() has just put back the start-up context with its original write
        // function, so the pointer saved here is not the tracer itself, which would otherwise call
        // itself without end.
        s_write_byte = ctx->write_byte;
        ctx->write_byte = traced_write_byte;
    };
    rom_test::run_checked(c.name, 0xA8C, rom_test::kSentinel, prepare, [&](const CPUState& ctx) {
        EXPECT_EQ(ctx.gpr[2], c.v0);
        EXPECT_EQ(word(kState), c.state);
        EXPECT_EQ(word(kSaved), c.saved);
        EXPECT_EQ(ready_specs(), c.ev_codes);
        EXPECT_EQ(commands(), c.sent);
        // Calling an empty std::function would throw, and many cases leave this one empty.
        if (c.check) c.check();
    });
}

TEST(CdInterruptPath, EachInterruptAnsweredByTheController) {
    const std::vector<Case> cases = {
        {"CD-ROM line masked: no controller access",
         [] {
             set_word(kState, 1);
             answer(0x01, {}, 3);
             // 0x08 leaves only the DMA line enabled: the CD-ROM bit is set in I_STAT but masked.
             mmio_write32(0x1F801074u, 0x08u);
         },
         0,
         1,
         0xFFFF,
         {},
         {},
         [] {
             EXPECT_TRUE(s_writes.empty());
             port(0, 1);
             EXPECT_EQ(port_in(3) & 7, 3) << "the interrupt is still pending in the controller";
         }},
        {"CD-ROM line not pending: no controller access",
         [] {
             set_word(kState, 1);
             answer(0x01, {}, 3);
             // Only the line in I_STAT is acknowledged; unlike consume(), this does not touch the
             // controller's own flags.
             mmio_write32(0x1F801070u, ~4u);
         },
         0,
         1,
         0xFFFF,
         {},
         {},
         [] { EXPECT_TRUE(s_writes.empty()); }},
        {"status request acknowledged: status byte stored, complete",
         [] {
             set_word(kState, 1);
             set_word(0x5F00, 0x80180000u);
             psx_write_byte(0x80180000u, 0xEE);
             answer(0x01, {}, 3);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x20},
         {},
         [] { EXPECT_EQ(psx_read_byte(0x80180000u) & 0x02u, 0x02u); }},
        {"data ready for a preempted client read (saved 0xE6): data ready",
         [] {
             set_word(kState, 0xF2);
             set_word(kSaved, 0xE6);
             // Setloc takes minute, second and frame in BCD: 00:02:24 is 2 * 75 + 24 - 150 =
             // sector 24. Its acknowledgement is consumed so that the read's data-ready interrupt
             // is the one left for the routine.
             answer(0x02, {0x00, 0x02, 0x24}, 3);
             consume();
             answer(0x06, {}, 1);
         },
         1,
         0xF2,
         0xE6,
         {0x40},
         {},
         {}},
        {"data ready in state 4: a report into the response buffer",
         [] {
             set_word(kState, 4);
             // The pattern makes a missing store visible: 0xA5 & 0x22 is 0x20, so an untouched
             // buffer fails the check for 0x22.
             for (uint32_t a = 0x4BE8; a < 0x4BF0; a += 4) set_word(a, 0xA5A5A5A5u);
             answer(0x02, {0x00, 0x02, 0x24}, 3);
             consume();
             answer(0x06, {}, 1);
         },
         1,
         4,
         0xFFFF,
         {0x40},
         {},
         [] { EXPECT_EQ(psx_read_byte(0x80004BE8u) & 0x22u, 0x22u) << "the status byte: reading, motor on"; }},
        {"complete of initialisation's Init",
         [] {
             set_word(kState, 0xCCC);
             answer(0x0A, {}, 2);
         },
         1,
         0xFFFF,
         0xFFFF,
         {},
         {},
         [] { EXPECT_EQ(word(kInitResult), 1u); }},
        {"complete of a recovery reset: the error reported",
         [] {
             // The controller raises the same interrupt as in the case before; the state 0xDDD
             // alone turns it into an error event and a cleared recovery flag.
             set_word(kState, 0xDDD);
             set_word(kRecovery, 1);
             answer(0x0A, {}, 2);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x8000},
         {},
         [] { EXPECT_EQ(word(kRecovery), 0u); }},
        {"complete with nothing in progress: unexpected",
         [] { answer(0x0A, {}, 2); },
         1,
         0xFFFF,
         0xFFFF,
         {0x200},
         {},
         {}},
        {"SeekL complete over a preempted client read (saved 0xEB): both idle",
         [] {
             set_word(kState, 0x15);
             set_word(kSaved, 0xEB);
             answer(0x02, {0x00, 0x02, 0x24}, 3);
             consume();
             answer(0x15, {}, 2);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x20},
         {},
         {}},
        {"SeekL complete over a DMA read (saved 0xF6): the saved state stays",
         [] {
             set_word(kState, 0x15);
             // Differs from the case before only in the saved state: 0xEB is reset to idle with
             // the seek, 0xF6 is kept.
             set_word(kSaved, 0xF6);
             answer(0x02, {0x00, 0x02, 0x24}, 3);
             consume();
             answer(0x15, {}, 2);
         },
         1,
         0xFFFF,
         0xF6,
         {0x20},
         {},
         {}},
        {"Setloc acknowledged: SeekL sent",
         [] {
             // The routine moves on by itself: it sends 0x15 and leaves state 0x15, from which the
             // SeekL cases start. No event is due until the seek completes.
             set_word(kState, 0xF2);
             answer(0x02, {0x00, 0x02, 0x24}, 3);
         },
         1,
         0x15,
         0xFFFF,
         {},
         {0x15},
         {}},
        {"Setmode of a read acknowledged, mode 0x80: ReadN",
         [] {
             set_word(kState, 0xFE);
             set_word(kMode, 0x80);
             answer(0x0E, {0x80}, 3);
         },
         1,
         0xF6,
         0xFFFF,
         {},
         {0x06},
         {}},
        {"Setmode of a read acknowledged, mode 0x180: ReadS",
         [] {
             set_word(kState, 0xFE);
             // The controller gets the byte 0x80 in both Setmode cases; bit 8 exists only in the
             // driver's word, and it selects ReadS (0x1B, state 0xFB) over ReadN (0x06, state
             // 0xF6).
             set_word(kMode, 0x180);
             answer(0x0E, {0x80}, 3);
         },
         1,
         0xFB,
         0xFFFF,
         {},
         {0x1B},
         {}},
        {"first error: one recovery Init, nothing reported yet",
         [] {
             set_word(kState, 0xF6);
             // The controller rejects command 0x1F, which gives an error interrupt without needing
             // a faulty disc.
             answer(0x1F, {}, 5);
         },
         1,
         0xDDD,
         0xFFFF,
         {},
         {0x0A},
         [] { EXPECT_EQ(word(kRecovery), 1u); }},
        {"a second error during the recovery: idle and error at once",
         [] {
             // Starts from the state and flag the first error leaves behind; with the flag already
             // 1 no further Init is sent.
             set_word(kState, 0xDDD);
             set_word(kRecovery, 1);
             answer(0x1F, {}, 5);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x8000},
         {},
         [] { EXPECT_EQ(word(kRecovery), 0u); }},
        {"GetTD answer for a track inside the table: its entry, then complete after the last track",
         [] {
             set_word(kState, 0x14);
             // This byte is already one past the track being answered: 3 stands for track 2. As 3
             // is beyond the 2 in the next byte, no further GetTD is sent and the request
             // completes.
             psx_write_byte(0x80005EE3u, 3);  // the answer is track 2's
             psx_write_byte(0x80005EE2u, 2);
             answer(0x14, {0x02}, 3);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x20},
         {},
         [] {
             EXPECT_EQ(psx_read_byte(0x80007003u), 0x00u) << "minute";
             EXPECT_NE(psx_read_byte(0x80007004u), 0x00u) << "second";
         }},
        {"GetTD answer for a track outside the table stores nothing",
         [] {
             set_word(kState, 0x14);
             psx_write_byte(0x80005EE3u, 101);  // track 100
             psx_write_byte(0x80005EE2u, 0);
             // Ten guard bytes, 0x7126 to 0x712F, are filled so that a store there for track 100
             // would show.
             for (uint32_t a = 0x7126; a < 0x7130; ++a) psx_write_byte(0x80000000u | a, 0xA5);
             // The controller is asked for a track it can answer; the routine takes the track
             // number from its own counter, here 101 - 1.
             answer(0x14, {0x01}, 3);
         },
         1,
         0xFFFF,
         0xFFFF,
         {0x20},
         {},
         [] {
             for (uint32_t a = 0x7126; a < 0x7130; ++a) EXPECT_EQ(psx_read_byte(0x80000000u | a), 0xA5u) << a;
         }},
        {"error during initialisation's Init: result 2, state kept",
         [] {
             // In this state an error starts no recovery and delivers no event; it shows only in
             // the result word, which is 1 after a success and 2 here.
             set_word(kState, 0xCCC);
             answer(0x1F, {}, 5);
         },
         1,
         0xCCC,
         0xFFFF,
         {},
         {},
         [] { EXPECT_EQ(word(kInitResult), 2u); }},
    };
    // The cases do not depend on their order, since the machine is built anew for each one.
    for (const Case& c : cases) run(c);
}

}  // namespace
