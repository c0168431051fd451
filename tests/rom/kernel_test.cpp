// The kernel's routines in RAM and their ROM partners: call dispatch, handler queues, events, heaps, threads,
// jump buffers, counters and the exception path. Each call runs through the generated routines, is checked,
// and is replayed by the interpreter in lockstep from the same state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }

// A guest machine whose state carries from one kernel call to the next; every call is replayed by the
// interpreter from a copy of the state before it.
struct Session {
    CPUState ctx{};
    Session() {
        boot(&ctx);
        copy_kernel();
        // The B0 vector, as the table set-up leaves it: kernel routines that print reach the console through it.
        std::memcpy(ram() + 0xB0, rom_bytes().data() + 0x6970, 16);
        ctx.cop0[PSX_COP0_SR] = 0;
        ctx.gpr[29] = 0x801FFF00u;
    }
    // Calls `entry` with the arguments; runs to `stop` (the return to the sentinel unless given).
    uint32_t call(uint32_t entry, std::initializer_list<uint32_t> args, uint32_t stop = kSentinel,
                  std::vector<uint32_t>* visited = nullptr) {
        uint32_t r = 4;
        for (uint32_t a : args) ctx.gpr[r++] = a;
        ctx.gpr[31] = kSentinel;
        return run(entry, stop, visited);
    }
    uint32_t run(uint32_t entry, uint32_t stop, std::vector<uint32_t>* visited = nullptr) {
        const CPUState before = ctx;
        const std::vector<uint8_t> ram_before(ram(), ram() + 0x200000);
        const uint32_t mask = psx_irq_get_mask(), stat = psx_irq_get_stat();
        // Both runs start from a fresh machine (the clock at 0) holding this state.
        auto prepare = [&](CPUState* c) {
            boot(c);
            std::memcpy(ram(), ram_before.data(), ram_before.size());
            *c = before;
            psx_write_word(0x1F801074u, mask);
            psx_irq_set_stat_bits_for_test(stat);
        };
        prepare(&ctx);
        const std::vector<Exit> exits = run_native(&ctx, entry, stop, 20000, interpret_unrowed_code);
        if (visited)
            for (const Exit& e : exits) visited->push_back(e.ctx.pc);
        const CPUState after = ctx;
        const std::vector<uint8_t> ram_after(ram(), ram() + 0x200000);
        const uint32_t mask_after = psx_irq_get_mask(), stat_after = psx_irq_get_stat();
        char what[32];
        std::snprintf(what, sizeof what, "call 0x%08X", entry);
        lockstep(exits, entry, prepare, what);
        // Both runs agree; go on from the native one's state.
        ctx = after;
        std::memcpy(ram(), ram_after.data(), ram_after.size());
        psx_write_word(0x1F801074u, mask_after);
        psx_write_word(0x1F801070u, stat_after);
        return ctx.gpr[2];
    }
};

// ---- kernel-call dispatch --------------------------------------------------------------------------------

TEST(KernelCalls, DispatchersReachTheirTableWords) {
    const struct {
        const char* name;
        uint32_t dispatcher, number, word, ident;
    } kCases[] = {
        {"A0:3F", 0x2A80u, 0x3F, 0x2FCu, 0xA0u},
        {"B0:00", 0x2AA0u, 0x00, 0x49CCu, 0xB0u},
        {"C0:00", 0x2AC0u, 0x00, 0x494Cu, 0xC0u},
        {"C0:20 reads B0:00 (no bound)", 0x2AC0u, 0x20, 0x49CCu, 0xC0u},
        {"fourth table, 1", 0x2AE0u, 0x01, 0x4B80u, 0x4B7Cu},
        {"top bits of the number dropped", 0x2A80u, 0xC000003Fu, 0x2FCu, 0xA0u},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        Session s;
        set_word(k.word, 0xBFC7FF20u);
        s.ctx.gpr[9] = k.number;
        s.ctx.gpr[2] = 0x2222u;
        s.call(k.dispatcher, {0x44, 0x55, 0x66, 0x77}, 0xBFC7FF20u);
        EXPECT_EQ(s.ctx.gpr[8], k.ident);
        EXPECT_EQ(s.ctx.gpr[10], 0xBFC7FF20u);
        EXPECT_EQ(s.ctx.gpr[9], k.number);
        EXPECT_EQ(s.ctx.gpr[31], kSentinel);
        EXPECT_EQ(s.ctx.gpr[2], 0x2222u);
        for (uint32_t r = 4; r < 8; ++r) EXPECT_EQ(s.ctx.gpr[r], 0x44u + 0x11u * (r - 4));
    }
}

// An unspecified slot leads through the forwarder to the report with the table, the number and the caller.
TEST(KernelCalls, UnimplementedCallReachesItsReport) {
    Session s;
    s.ctx.gpr[9] = 0x5E;  // B0:5E, a spare slot
    s.ctx.gpr[31] = 0x80012340u;
    s.run(0x2AA0u, 0xBFC05C8Cu);
    EXPECT_EQ(s.ctx.gpr[4], 0xB0u);
    EXPECT_EQ(s.ctx.gpr[5], 0x5Eu);
    EXPECT_EQ(s.ctx.gpr[6], 0x80012340u);
}

// ---- handler queues --------------------------------------------------------------------------------------

constexpr uint32_t kQueues = 0x11300u, kRecA = 0x11400u, kRecB = 0x11410u, kRecC = 0x11420u;

Session with_queues() {
    Session s;
    set_word(0x100, 0x80000000u | kQueues);
    set_word(0x104, 0x20);
    return s;
}

TEST(KernelQueues, EnqueueAndDequeue) {
    Session s = with_queues();
    const uint32_t a = 0x80000000u | kRecA, b = 0x80000000u | kRecB, c = 0x80000000u | kRecC;
    set_word(kRecA, 0xDEAD);  // a stale next word is overwritten by the enqueue
    EXPECT_EQ(s.call(0x1EB8u, {2, a}), 0u);
    EXPECT_EQ(ram_word(kQueues + 16), a);
    EXPECT_EQ(ram_word(kRecA), 0u);
    s.call(0x1EB8u, {2, b});
    s.call(0x1EB8u, {2, c});  // queue 2: c, b, a
    EXPECT_EQ(ram_word(kQueues + 16), c);
    EXPECT_EQ(ram_word(kRecC), b);
    EXPECT_EQ(ram_word(kRecB), a);
    for (uint32_t p : {0u, 1u, 3u}) EXPECT_EQ(ram_word(kQueues + 8 * p), 0u) << p;

    EXPECT_EQ(s.call(0x1EDCu, {1, a}), 0u);            // another queue: nothing there
    EXPECT_EQ(s.call(0x1EDCu, {2, 0x80011500u}), 0u);  // not in the queue
    EXPECT_EQ(ram_word(kQueues + 16), c);
    EXPECT_EQ(s.call(0x1EDCu, {2, b}), b);  // a middle record: its predecessor skips it
    EXPECT_EQ(ram_word(kRecC), a);
    EXPECT_EQ(ram_word(kRecB), a);          // the removed record keeps its next word
    EXPECT_EQ(s.call(0x1EDCu, {2, c}), c);  // the first record: the slot moves on
    EXPECT_EQ(ram_word(kQueues + 16), a);
    EXPECT_EQ(s.call(0x1EDCu, {2, a}), a);
    EXPECT_EQ(ram_word(kQueues + 16), 0u);
    s.call(0x1EB8u, {2, b});  // relinked after removal
    EXPECT_EQ(ram_word(kQueues + 16), b);
    EXPECT_EQ(ram_word(kRecB), 0u);
}

// ---- events ----------------------------------------------------------------------------------------------

constexpr uint32_t kEvents = 0x12000u, kEvCount = 4;
uint32_t ev_status(uint32_t i) { return ram_word(kEvents + 28 * i + 4); }
void set_ev(uint32_t i, uint32_t cls, uint32_t status, uint32_t code, uint32_t mode, uint32_t handler) {
    const uint32_t a = kEvents + 28 * i;
    set_word(a, cls);
    set_word(a + 4, status);
    set_word(a + 8, code);
    set_word(a + 12, mode);
    set_word(a + 16, handler);
}
Session with_events() {
    Session s;
    set_word(0x120, 0x80000000u | kEvents);
    set_word(0x124, 28 * kEvCount);
    return s;
}

constexpr uint32_t kOpen = 0xBFC05648u, kEnable = 0xBFC056B4u, kDisable = 0xBFC056ECu, kClose = 0xBFC05724u,
                   kTest = 0xBFC0574Cu, kWait = 0xBFC0578Cu, kDeliver = 0x2610u, kUndeliver = 0x26E4u;

TEST(KernelEvents, OpenEnableDeliverTestAndClose) {
    Session s = with_events();
    set_ev(0, 0xF0000001u, 0x1000, 0x2, 0x2000, 0);  // in use: open takes record 1
    set_word(kEvents + 28 + 20, 0x5151u);            // words 20 and 24 are left alone
    EXPECT_EQ(s.call(kOpen, {0xF0000011u, 0x4000, 0x2000, 0}), 0xF1000001u);
    EXPECT_EQ(ram_word(kEvents + 28), 0xF0000011u);
    EXPECT_EQ(ev_status(1), 0x1000u);
    EXPECT_EQ(ram_word(kEvents + 28 + 8), 0x4000u);
    EXPECT_EQ(ram_word(kEvents + 28 + 12), 0x2000u);
    EXPECT_EQ(ram_word(kEvents + 28 + 20), 0x5151u);

    s.call(kDeliver, {0xF0000011u, 0x4000});  // disabled: not delivered
    EXPECT_EQ(ev_status(1), 0x1000u);
    EXPECT_EQ(s.call(kTest, {0xF1000001u}), 0u);
    EXPECT_EQ(s.call(kEnable, {1}), 1u);  // a bare index names the same record
    EXPECT_EQ(ev_status(1), 0x2000u);
    s.call(kDeliver, {0xF0000011u, 0x8000});  // another event code
    EXPECT_EQ(ev_status(1), 0x2000u);
    s.call(kDeliver, {0xF0000011u, 0x4000});
    EXPECT_EQ(ev_status(1), 0x4000u);
    s.call(kUndeliver, {0xF0000011u, 0x4000});
    EXPECT_EQ(ev_status(1), 0x2000u);
    s.call(kDeliver, {0xF0000011u, 0x4000});
    EXPECT_EQ(s.call(kTest, {0xF1000001u}), 1u);
    EXPECT_EQ(ev_status(1), 0x2000u);
    EXPECT_EQ(s.call(kTest, {0xF1000001u}), 0u);
    EXPECT_EQ(s.call(kDisable, {0xF1000001u}), 1u);
    EXPECT_EQ(ev_status(1), 0x1000u);
    EXPECT_EQ(s.call(kEnable, {0xF1000003u}), 1u);  // a free record stays free
    EXPECT_EQ(ev_status(3), 0u);
    EXPECT_EQ(s.call(kClose, {0xF1000001u}), 1u);
    EXPECT_EQ(ev_status(1), 0u);

    for (uint32_t i = 1; i < kEvCount; ++i) set_ev(i, 0, 0x1000, 0, 0, 0);
    const std::vector<uint8_t> full(ram() + kEvents, ram() + kEvents + 28 * kEvCount);
    EXPECT_EQ(s.call(kOpen, {1, 2, 3, 4}), 0xFFFFFFFFu);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), ram() + kEvents));
}

// One delivery over a table: enabled mark-ready events of the class and event code become ready, handler events
// call their handler (0 skipped) and stay enabled, everything else is left alone.
TEST(KernelEvents, DeliveryAndUndeliveryOverTheTable) {
    constexpr uint32_t kHandler = 0xBFC05B9Cu;  // a routine that returns 0
    Session s = with_events();
    set_ev(0, 0xF2000002u, 0x2000, 2, 0x2000, 0);
    set_ev(1, 0xF2000002u, 0x2000, 2, 0x1000, kHandler);
    set_ev(2, 0xF2000002u, 0x2000, 2, 0x1000, 0);
    set_ev(3, 0xF2000002u, 0x1000, 2, 0x2000, 0);
    std::vector<uint32_t> visited;
    s.call(kDeliver, {0xF2000002u, 2}, kSentinel, &visited);
    EXPECT_EQ(ev_status(0), 0x4000u);
    EXPECT_EQ(ev_status(1), 0x2000u);
    EXPECT_EQ(ev_status(2), 0x2000u);
    EXPECT_EQ(ev_status(3), 0x1000u);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), kHandler), 1);
    EXPECT_EQ(s.ctx.gpr[29], 0x801FFF00u);
    s.call(kUndeliver, {0xF2000002u, 2});
    EXPECT_EQ(ev_status(0), 0x2000u);
    EXPECT_EQ(ev_status(1), 0x2000u);
}

// Wait returns at once for a ready or a not-enabled event; an enabled one waits until an interrupt's
// delivery (here the counter's event check, as the queue walk would call it) makes it ready.
TEST(KernelEvents, WaitCases) {
    const struct { uint32_t status, result, after; } kCases[] = {{0x4000, 1, 0x2000}, {0x1000, 0, 0x1000}, {0, 0, 0}};
    for (const auto& k : kCases) {
        Session s = with_events();
        set_ev(2, 0xF0000011u, k.status, 4, 0x2000, 0);
        EXPECT_EQ(s.call(kWait, {0xF1000002u}), k.result) << std::hex << k.status;
        EXPECT_EQ(ev_status(2), k.after);
    }
}

// ---- heaps -----------------------------------------------------------------------------------------------

uint32_t block_size(uint32_t payload) { return ram_word((payload & 0x1FFFFFu) - 4); }

TEST(KernelHeap, AllocateFreeAndResizeOverBothHeaps) {
    const struct {
        uint32_t init, alloc, free, resize, head;
    } kHeaps[] = {{0x2598u, 0x2580u, 0x2588u, 0x2590u, 0x6544u}, {0x25E0u, 0x25C8u, 0x25D0u, 0x25D8u, 0x6540u}};
    for (const auto& h : kHeaps) {
        SCOPED_TRACE(h.init);
        Session s;
        s.call(h.init, {0x80100003u, 0x101});  // start rounded up to 0x80100008, size 0x100
        EXPECT_EQ(ram_word(h.head), 0x80100008u);
        EXPECT_EQ(ram_word(0x100008), 0x6538u);
        EXPECT_EQ(ram_word(0x10000C), 0x100u);

        const uint32_t a = s.call(h.alloc, {1});  // 16-byte block
        EXPECT_EQ(a, 0x80100010u);
        EXPECT_EQ(block_size(a), 16u);
        const uint32_t b = s.call(h.alloc, {24});
        EXPECT_EQ(b, 0x80100020u);
        EXPECT_EQ(block_size(b), 32u);
        const uint32_t c = s.call(h.alloc, {8});
        EXPECT_EQ(c, 0x80100040u);
        EXPECT_EQ(ram_word(h.head), 0x80100048u);
        EXPECT_EQ(ram_word(0x10004C), 0x100u - 16 - 32 - 16);

        EXPECT_EQ(s.call(h.alloc, {0x200}), 0u);  // too large: 0, nothing changed
        EXPECT_EQ(ram_word(h.head), 0x80100048u);

        s.call(h.free, {b});  // a hole in the middle, then the best fit takes it
        EXPECT_EQ(ram_word(h.head), 0x80100018u);
        EXPECT_EQ(s.call(h.alloc, {20}), b);
        s.call(h.free, {b});
        s.call(h.free, {a});  // joins the hole after it
        EXPECT_EQ(ram_word(h.head), 0x80100008u);
        EXPECT_EQ(ram_word(0x10000C), 48u);

        set_word(0x100040, 0x11111111u);
        set_word(0x100044, 0x22222222u);
        EXPECT_EQ(s.call(h.resize, {c, 8}), c);     // same size: unchanged
        EXPECT_EQ(s.call(h.resize, {c, 0x40}), c);  // grows into the free block after it
        EXPECT_EQ(block_size(c), 0x48u);
        EXPECT_EQ(ram_word(h.head), 0x80100008u);
        EXPECT_EQ(ram_word(0x100008), 0x80100080u);
        EXPECT_EQ(s.call(h.resize, {c, 8}), c);  // shrinks back; the rest joins the free block
        EXPECT_EQ(ram_word(0x100048 + 4), 0xC0u);
        EXPECT_EQ(s.call(h.resize, {c, 0x200}), 0u);  // cannot grow nor move: the block stays
        EXPECT_EQ(block_size(c), 16u);
        const uint32_t d = s.call(h.alloc, {0xB0});  // takes the block after c: c must move to grow
        EXPECT_EQ(d, 0x80100050u);
        const uint32_t moved = s.call(h.resize, {c, 24});
        EXPECT_EQ(moved, 0x80100010u);
        EXPECT_EQ(ram_word(0x100010), 0x11111111u);
        EXPECT_EQ(ram_word(0x100014), 0x22222222u);
        EXPECT_EQ(s.call(h.resize, {moved, 8}), moved);  // shrink: the rest goes back to the list
        EXPECT_EQ(block_size(moved), 16u);
        EXPECT_EQ(s.call(h.resize, {moved, 0}), 0u);  // size 0 frees
        s.call(h.free, {d});
        EXPECT_EQ(ram_word(h.head), 0x80100008u);
        EXPECT_EQ(ram_word(0x10000C), 0x100u);             // everything merged back into one block
        EXPECT_EQ(s.call(h.resize, {0, 4}), 0x80100010u);  // no block: allocates
        EXPECT_EQ(s.call(h.free, {0}), s.ctx.gpr[2]);      // free of 0: no change
        EXPECT_EQ(ram_word(h.head), 0x80100018u);
    }
}

// ---- threads and jump buffers --------------------------------------------------------------------------

TEST(KernelThreads, OpenCloseAndReuse) {
    Session s;
    set_word(0x110, 0x80013000u);
    set_word(0x114, 192 * 3);
    set_word(0x13000, 0x4000);
    set_word(0x130C0, 0x1000);
    set_word(0x13180, 0x1000);
    EXPECT_EQ(s.call(0xBFC0688Cu, {0x80020000u, 0x801F0000u, 0x80090000u}), 0xFF000001u);
    EXPECT_EQ(ram_word(0x130C0), 0x4000u);
    EXPECT_EQ(ram_word(0x130C4), 0x1000u);
    EXPECT_EQ(ram_word(0x130C0 + 0x7C), 0x801F0000u);
    EXPECT_EQ(ram_word(0x130C0 + 0x80), 0x801F0000u);
    EXPECT_EQ(ram_word(0x130C0 + 0x88), 0x80020000u);
    EXPECT_EQ(ram_word(0x130C0 + 0x78), 0x80090000u);
    EXPECT_EQ(s.call(0xBFC0688Cu, {1, 2, 3}), 0xFF000002u);
    EXPECT_EQ(s.call(0xBFC0688Cu, {1, 2, 3}), 0xFFFFFFFFu);  // full
    EXPECT_EQ(s.call(0xBFC068F8u, {0x00010001u}), 1u);       // only the low 16 bits count
    EXPECT_EQ(ram_word(0x130C0), 0x1000u);
    EXPECT_EQ(s.call(0xBFC0688Cu, {1, 2, 3}), 0xFF000001u);
}

TEST(KernelJumpBuffers, SaveThenRestoreReturnsTheValue) {
    Session s;
    for (uint32_t r = 16; r < 24; ++r) s.ctx.gpr[r] = 0x1000u + r;
    s.ctx.gpr[28] = 0x28u;
    s.ctx.gpr[30] = 0x30u;
    EXPECT_EQ(s.call(0xBFC066B0u, {0x80014000u}), 0u);
    EXPECT_EQ(ram_word(0x14000), kSentinel);
    EXPECT_EQ(ram_word(0x14004), 0x801FFF00u);
    EXPECT_EQ(ram_word(0x1402C), 0x28u);
    for (uint32_t r = 16; r < 31; ++r) s.ctx.gpr[r] = 0;
    s.ctx.gpr[29] = 0x80100000u;
    s.call(0xBFC066ECu, {0x80014000u, 7});
    EXPECT_EQ(s.ctx.gpr[2], 7u);
    EXPECT_EQ(s.ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(s.ctx.gpr[30], 0x30u);
    EXPECT_EQ(s.ctx.gpr[23], 0x1017u);

    s.call(0xBFC05B88u, {0x801F0000u});
    EXPECT_EQ(ram_word(0x4BF8), 0x801F0000u);
    s.call(0xBFC05B74u, {});
    EXPECT_EQ(ram_word(0x4BF8), 0x4B4Cu);
}

// ---- root counters ---------------------------------------------------------------------------------------

TEST(KernelCounters, SetModesAndServices) {
    const struct {
        uint32_t flags, mode;
    } kModes[] = {{0x1000, 0x58}, {0x1010, 0x59}, {0x0001, 0x148}, {0, 0x48}, {0xFFFF0EEE, 0x48}};
    for (const auto& m : kModes) {
        Session s;
        EXPECT_EQ(s.call(0x1DC4u, {0xF2000001u, 0x1234, m.flags}), 1u);
        EXPECT_EQ(psx_read_half(0x1F801114u) & 0x3FFu, m.mode) << std::hex << m.flags;
        EXPECT_EQ(psx_read_half(0x1F801118u), 0x1234u);
    }
    Session s;
    EXPECT_EQ(s.call(0x1DC4u, {3, 1, 0}), 0u);
    EXPECT_EQ(s.call(0x1DA0u, {0xF2000001u}), 0u);  // get does not mask the number
    EXPECT_EQ(s.call(0x1E8Cu, {3}), 0u);
    EXPECT_EQ(s.call(0x1E8Cu, {2}), 1u);
    psx_write_word(0x1F801074u, 0);
    EXPECT_EQ(s.call(0x1E24u, {3}), 0u);  // counter 3 still ORs its bit in
    EXPECT_EQ(psx_irq_get_mask(), 0x01u);
    EXPECT_EQ(s.call(0x1E24u, {0xF2000002u}), 1u);
    EXPECT_EQ(psx_irq_get_mask(), 0x41u);
    EXPECT_EQ(s.call(0x1E58u, {3}), 1u);
    EXPECT_EQ(psx_irq_get_mask(), 0x40u);
    EXPECT_EQ(s.call(0x1D84u, {2, 0}), 0u);
    EXPECT_EQ(s.call(0x1D84u, {2, 5}), 0u);
    EXPECT_EQ(s.call(0x1D84u, {2, 5}), 5u);
}

// ---- the exception path ----------------------------------------------------------------------------------

constexpr uint32_t kBlock = 0x11000u, kTcb0 = 0x11100u, kResume = 0x80020000u;

// Thread 0 current, the queues, the counter records installed at priority 1 and the default dispatcher at 3,
// an event per counter, and the CPU as the core leaves it entering the exception for an interrupt.
Session at_interrupt(uint32_t word_at_epc = 0) {
    Session s = with_queues();
    set_word(0x108, 0x80000000u | kBlock);
    set_word(kBlock, 0x80000000u | kTcb0);
    set_word(0x110, 0x80000000u | kTcb0);
    set_word(0x114, 192);
    set_word(0x120, 0x80000000u | kEvents);
    set_word(0x124, 28 * kEvCount);
    for (uint32_t n = 0; n < 4; ++n) set_ev(n, 0xF2000000u + n, 0x2000, 2, 0x2000, 0);
    s.call(0x1CE0u, {1});
    s.call(0x1CA0u, {3});
    set_word(kResume & 0x1FFFFFu, word_at_epc);
    for (uint32_t r = 1; r < 32; ++r) s.ctx.gpr[r] = 0x01010101u * r;
    s.ctx.hi = 0x4141u;
    s.ctx.lo = 0x4242u;
    s.ctx.gpr[26] = 0x27ACu;  // the vector's k0
    s.ctx.cop0[PSX_COP0_EPC] = kResume;
    s.ctx.cop0[PSX_COP0_CAUSE] = 0x400;
    s.ctx.cop0[PSX_COP0_SR] = 0x404;  // IEc and IM2 pushed
    return s;
}

TEST(KernelExceptions, CounterInterruptIsDeliveredAcknowledgedAndReturns) {
    Session s = at_interrupt();
    psx_write_word(0x1F801074u, 0x40);
    psx_irq_set_stat_bits_for_test(0x41);  // counter 2 enabled and pending; the vertical blank pending but masked
    const CPUState before = s.ctx;
    std::vector<uint32_t> visited;
    s.run(0x27ACu, kResume, &visited);
    EXPECT_EQ(psx_irq_get_stat(), 0x01u);  // counter 2 acknowledged only
    EXPECT_EQ(ev_status(2), 0x4000u);
    for (uint32_t n : {0u, 1u, 3u}) EXPECT_EQ(ev_status(n), 0x2000u) << n;
    // The acknowledge left the exception: the default dispatcher at priority 3 never ran.
    EXPECT_EQ(std::count(visited.begin(), visited.end(), 0x16E4u), 0);
    for (uint32_t r = 1; r < 32; ++r)
        if (r != 26) {
            EXPECT_EQ(s.ctx.gpr[r], before.gpr[r]) << "r" << r;
        }
    EXPECT_EQ(s.ctx.gpr[26], kResume);
    EXPECT_EQ(s.ctx.hi, 0x4141u);
    EXPECT_EQ(s.ctx.lo, 0x4242u);
    EXPECT_EQ(s.ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ram_word(kTcb0 + 0x88), kResume);
    EXPECT_EQ(ram_word(kTcb0 + 0x94), 0x404u);
    EXPECT_EQ(ram_word(kTcb0 + 0x98), 0x400u);
    EXPECT_EQ(ram_word(kTcb0 + 0x0C), before.gpr[1]);
    EXPECT_EQ(ram_word(kTcb0 + 0x84), before.gpr[31]);
}

// With the counter's flag 0 the event is delivered, the line stays pending, and the walk goes on to the
// default dispatcher, which delivers the line's own event; no handler ends the exception, so it leaves
// through the custom exit: the jump buffer's save returns 1.
TEST(KernelExceptions, UnendedWalkLeavesThroughTheCustomExit) {
    Session s = at_interrupt();
    set_word(0x6504, 0);  // counter 2 not acknowledged
    const uint32_t buffer = 0x14000u;
    set_word(buffer, 0x80021000u);      // ra
    set_word(buffer + 4, 0x801E0000u);  // sp
    set_word(buffer + 0x2C, 0x2C2Cu);   // gp
    set_word(0x4BF8, 0x80000000u | buffer);
    set_ev(1, 0xF0000006u, 0x2000, 0x1000, 0x2000, 0);  // the dispatcher's event for line 6
    psx_write_word(0x1F801074u, 0x40);
    psx_irq_set_stat_bits_for_test(0x40);
    s.run(0x27ACu, 0x80021000u);
    EXPECT_EQ(s.ctx.gpr[2], 1u);
    EXPECT_EQ(s.ctx.gpr[29], 0x801E0000u);
    EXPECT_EQ(s.ctx.gpr[28], 0x2C2Cu);
    EXPECT_EQ(ev_status(2), 0x4000u);
    EXPECT_EQ(ev_status(1), 0x4000u);
    EXPECT_EQ(psx_irq_get_stat(), 0x40u);
    EXPECT_EQ(s.ctx.cop0[PSX_COP0_SR], 0x404u);  // still inside the exception
}

// The kernel's default exit buffer: a walk that no handler ends resumes the interrupted thread through the
// return from exception; the line nobody acknowledged stays pending.
TEST(KernelExceptions, UnendedWalkThroughTheDefaultExitResumesTheThread) {
    Session s = at_interrupt();
    set_word(0x6504, 0);      // counter 2 not acknowledged
    s.call(0xBFC05B74u, {});  // the default exit
    psx_write_word(0x1F801074u, 0x40);
    psx_irq_set_stat_bits_for_test(0x40);
    const CPUState before = s.ctx;
    s.run(0x27ACu, kResume);
    for (uint32_t r = 1; r < 32; ++r)
        if (r != 26) {
            EXPECT_EQ(s.ctx.gpr[r], before.gpr[r]) << "r" << r;
        }
    EXPECT_EQ(s.ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ev_status(2), 0x4000u);
    EXPECT_EQ(psx_irq_get_stat(), 0x40u);
}

// The resume address skips a coprocessor-2 command the interrupt cut short, and nothing else.
TEST(KernelExceptions, ResumeAddressAfterACoprocessorCommand) {
    const struct {
        uint32_t word, resume;
    } kCases[] = {{0x4A180001u, kResume + 4}, {0x4B000000u, kResume + 4}, {0x48020000u, kResume}, {0, kResume}};
    for (const auto& k : kCases) {
        Session s = at_interrupt(k.word);
        psx_write_word(0x1F801074u, 0x40);
        psx_irq_set_stat_bits_for_test(0x40);
        s.run(0x27ACu, k.resume);
        EXPECT_EQ(ram_word(kTcb0 + 0x88), k.resume) << std::hex << k.word;
    }
}

// System calls through the exception path and the system-call record at priority 0.
TEST(KernelExceptions, SystemCallCases) {
    const struct {
        const char* name;
        uint32_t function, sr, v0, sr_after, event;
    } kCases[] = {
        {"0: nothing", 0, 0x404, 0x5555, 0x401, 0x2000},
        {"1: both bits set", 1, 0x404, 1, 0, 0x2000},
        {"1: one bit set", 1, 0x400, 0, 0, 0x2000},
        {"2: leave", 2, 0, 0x5555, 0x401, 0x2000},
        {"4: unknown", 4, 0x404, 0x5555, 0x401, 0x4000},
        {"0xFFFFFFFF: unknown", 0xFFFFFFFFu, 0x404, 0x5555, 0x401, 0x4000},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        Session s = at_interrupt();
        s.call(0x207Cu, {0});
        set_ev(0, 0xF0000010u, 0x2000, 0x4000, 0x2000, 0);
        s.ctx.gpr[26] = 0x27ACu;
        s.ctx.gpr[4] = k.function;
        s.ctx.gpr[2] = 0x5555;
        s.ctx.cop0[PSX_COP0_CAUSE] = 0x20;
        s.ctx.cop0[PSX_COP0_SR] = k.sr;
        s.run(0x27ACu, kResume + 4);
        EXPECT_EQ(s.ctx.gpr[2], k.v0);
        EXPECT_EQ(s.ctx.cop0[PSX_COP0_SR], k.sr_after);
        EXPECT_EQ(ev_status(0), k.event);
        EXPECT_EQ(s.ctx.gpr[4], k.function);
    }
}

// The core carries out functions 1 and 2 in place; the kernel's handler does them through the saved SR of
// a SYSCALL exception. From the same SR before the SYSCALL both leave the thread the same SR and v0.
TEST(KernelExceptions, CriticalSectionCallsAgreeWithTheCore) {
    const uint32_t kSr[] = {0x401, 0x001, 0x400, 0, 0x40000C01u, 0x43D, 0x0C00};
    for (uint32_t function : {1u, 2u}) {
        for (uint32_t sr : kSr) {
            SCOPED_TRACE(testing::Message() << "function " << function << " SR 0x" << std::hex << sr);
            Session s = at_interrupt();
            s.call(0x207Cu, {0});
            s.ctx.gpr[26] = 0x27ACu;
            s.ctx.gpr[4] = function;
            s.ctx.gpr[2] = 0x5555;
            s.ctx.cop0[PSX_COP0_CAUSE] = 0x20;
            s.ctx.cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);  // pushed by the exception
            s.run(0x27ACu, kResume + 4);

            CPUState core{};
            core.cop0[PSX_COP0_SR] = sr;
            core.gpr[4] = function;
            core.gpr[2] = 0x5555;
            EXPECT_EQ(psx_syscall(&core, 0), 0);
            EXPECT_EQ(core.gpr[2], s.ctx.gpr[2]);
            EXPECT_EQ(core.cop0[PSX_COP0_SR], s.ctx.cop0[PSX_COP0_SR]);
        }
    }
}

// Function 3 makes another thread current: the return resumes it, the old one will see 1 after its SYSCALL.
TEST(KernelExceptions, SystemCallChangesThread) {
    Session s = at_interrupt();
    s.call(0x207Cu, {0});
    const uint32_t tcb1 = kTcb0 + 192;
    set_word(0x114, 384);
    set_word(tcb1 + 0x88, 0x80022000u);
    set_word(tcb1 + 0x94, 0x404);
    set_word(tcb1 + 0x7C, 0x801E0000u);
    s.ctx.gpr[26] = 0x27ACu;
    s.ctx.gpr[4] = 3;
    s.ctx.gpr[5] = 0x80000000u | tcb1;
    s.ctx.cop0[PSX_COP0_CAUSE] = 0x20;
    s.run(0x27ACu, 0x80022000u);
    EXPECT_EQ(ram_word(kBlock), 0x80000000u | tcb1);
    EXPECT_EQ(ram_word(kTcb0 + 0x88), kResume + 4);
    EXPECT_EQ(ram_word(kTcb0 + 0x10), 1u);
    EXPECT_EQ(s.ctx.gpr[29], 0x801E0000u);
    EXPECT_EQ(s.ctx.cop0[PSX_COP0_SR], 0x401u);
}

// Any other exception is reported by its event and handed on to A0:40, the saved resume address unchanged.
TEST(KernelExceptions, OtherExceptionGoesToA0Function40) {
    Session s = at_interrupt();
    s.call(0x207Cu, {0});
    set_ev(0, 0xF0000010u, 0x2000, 0x1000, 0x2000, 0);
    set_word(0x200 + 4 * 0x40, 0xBFC7FF40u);
    s.ctx.gpr[26] = 0x27ACu;
    s.ctx.cop0[PSX_COP0_CAUSE] = 10 << 2;  // reserved instruction
    s.run(0x27ACu, 0xA0u);
    EXPECT_EQ(s.ctx.gpr[9], 0x40u);
    EXPECT_EQ(ev_status(0), 0x4000u);
    EXPECT_EQ(ram_word(kTcb0 + 0x88), kResume);
    EXPECT_EQ(s.ctx.gpr[31], 0x293Cu);  // back to the walk (the check's return) if it returns
}

// ---- the core's event-call shortcut against the kernel's routines -------------------------------------------

// One table of B0 event calls, run through the dispatch loop once by the core's shortcut and once by the
// kernel's routines from the same event table: the same result and the same table afterwards.
TEST(KernelEvents, CoreShortcutAndKernelRoutinesAgree) {
    constexpr uint32_t kHandler = 0xBFC05B9Cu;
    const struct {
        const char* name;
        uint32_t function, a0, a1, a2, a3;
    } kCalls[] = {
        {"open", 0x08, 0xF0000011u, 0x4000, 0x2000, 0},
        {"open, handler mode", 0x08, 0xF0000011u, 0x8000, 0x1000, kHandler},
        {"enable ready", 0x0C, 0xF1000000u, 0, 0, 0},
        {"enable free", 0x0C, 0xF1000003u, 0, 0, 0},
        {"disable", 0x0D, 0xF1000001u, 0, 0, 0},
        {"disable free", 0x0D, 3, 0, 0, 0},
        {"test ready", 0x0B, 0xF1000000u, 0, 0, 0},
        {"test enabled", 0x0B, 0xF1000002u, 0, 0, 0},
        {"close", 0x09, 0xF1000001u, 0, 0, 0},
        {"deliver", 0x07, 0xF0000011u, 0x2000, 0, 0},
        {"deliver, handler", 0x07, 0xF0000011u, 0x1000, 0, 0},
        {"deliver, nothing matches", 0x07, 0xF0000012u, 0x2000, 0, 0},
    };
    auto prepare = [](CPUState* c) {
        boot(c);
        copy_kernel();
        std::memcpy(ram() + 0xB0, rom_bytes().data() + 0x6970, 16);  // the B0 vector
        c->cop0[PSX_COP0_SR] = 0;
        c->gpr[29] = 0x801FFF00u;
        set_word(0x120, 0x80000000u | kEvents);
        set_word(0x124, 28 * kEvCount);
        set_ev(0, 0xF0000011u, 0x4000, 0x2000, 0x2000, 0);
        set_ev(1, 0xF0000011u, 0x2000, 0x2000, 0x2000, 0);
        set_ev(2, 0xF0000011u, 0x2000, 0x1000, 0x1000, kHandler);
        set_ev(3, 0, 0, 0, 0, 0);
    };
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    for (const auto& k : kCalls) {
        SCOPED_TRACE(k.name);
        uint32_t v0[2];
        std::vector<uint8_t> table[2];
        for (int shortcut = 0; shortcut < 2; ++shortcut) {
            psx_bios_hle_configure(shortcut, 0);
            ASSERT_EQ(psx_bios_hle_enabled(), uint32_t(shortcut));
            CPUState ctx{};
            prepare(&ctx);
            ctx.gpr[4] = k.a0;
            ctx.gpr[5] = k.a1;
            ctx.gpr[6] = k.a2;
            ctx.gpr[7] = k.a3;
            ctx.gpr[9] = k.function;
            ctx.gpr[31] = kSentinel;
            psx_dispatch_call(&ctx, 0xB0u, kSentinel);
            v0[shortcut] = ctx.gpr[2];
            table[shortcut].assign(ram() + kEvents, ram() + kEvents + 28 * kEvCount);
        }
        if (k.function != 0x07) {
            EXPECT_EQ(v0[0], v0[1]);
        }  // deliver has no result
        EXPECT_TRUE(table[0] == table[1]);
    }
    psx_bios_hle_configure(0, 0);
    psx_bios_registry_reset_for_test();
}

}  // namespace

namespace {

using namespace rom_test;

// A guest fault in BIOS code halts the process through the fatal halt, natively and interpreted alike, with
// a message naming the fault, the instruction, the guest address and the last kernel call.
TEST(KernelFaultsDeathTest, BiosFaultsHaltNamingTheRoutineAndAddress) {
    const struct {
        const char* name;
        uint32_t entry;
        std::function<void(CPUState*)> setup;
        const char* message;
    } kCases[] = {
        {"misaligned block in the heap list", 0x2088u,
         [](CPUState* c) {
             psx_write_word(0x80006544u, 0x80100002u);
             c->gpr[4] = 16;
             c->gpr[5] = 0;
         },
         "BIOS fault: misaligned access at PC=0x000020.. in routine 0x.*, guest address 0x80100006"},
        {"call number whose table offset overflows", 0x2A80u, [](CPUState* c) { c->gpr[9] = 0x1FFFFF80u; },
         "BIOS fault: arithmetic overflow at PC=0x00002A8C"},
    };
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    for (const auto& k : kCases) {
        for (int interpreted = 0; interpreted < 2; ++interpreted) {
            SCOPED_TRACE(std::string(k.name) + (interpreted ? " (interpreted)" : " (native)"));
            auto run = [&] {
                CPUState ctx{};
                boot(&ctx);
                copy_kernel();
                ctx.gpr[31] = kSentinel;
                k.setup(&ctx);
                if (interpreted) {
                    ctx.pc = k.entry;
                    uint64_t steps = 0;
                    psx_interp_run_for_test(&ctx, kSentinel, 100000, &steps);
                } else {
                    psx_dispatch_call(&ctx, k.entry, kSentinel);
                }
            };
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), k.message);
        }
    }
    psx_bios_registry_reset_for_test();
}

}  // namespace

namespace {

using namespace rom_test;

constexpr uint32_t kKey = 0x13000u;

uint32_t rom_symbol(const std::string& name) {
    std::ifstream in(ZP_ROM_MAP);
    std::string addr, type, sym;
    while (in >> addr >> type >> sym)
        if (sym == name) return uint32_t(std::stoul(addr, nullptr, 16));
    ADD_FAILURE() << name << " not in the image's map";
    return 0;
}

void put_text(uint32_t at, const std::string& s) { std::memcpy(ram() + at, s.c_str(), s.size() + 1); }

// The numeric settings: the first line starting with the key decides; hexadecimal values.
TEST(KernelConfiguration, NumericSettings) {
    const struct {
        const char* text;
        bool stored;
        uint32_t value;
    } kCases[] = {
        {"TCB = 1A\n", true, 0x1A},
        {"TCB=1a\n", true, 0x1A},
        {"TCB = \t 1A\r\n", true, 0x1A},
        {"TCB = 1G\n", false, 0},
        {"TCB = 10 x\n", true, 0x10},
        {"TCB =\n 20\n", true, 0x20},  // white space before the value includes line ends
        {"TCB =", true, 0},            // the end of the text right after '='
        {"TCB", true, 0},              // the end of the text is taken as '='
        {"EVENT = 10\nTCB = 4\nTCB = 8\n", true, 4},
        {"TCBX = 4\nTCB = 8\n", false, 0},  // a longer word ends the search
        {"EVENT = 10\n", false, 0},
        {"", false, 0},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.text);
        Session s;
        put_text(0x8598, k.text);
        put_text(kKey, "TCB");
        set_word(0xAE88, 0xDEADBEEFu);
        s.call(0xBFC06AE4u, {0xAE88u, 0x80000000u | kKey});
        EXPECT_EQ(ram_word(0xAE88), k.stored ? k.value : 0xDEADBEEFu);
        EXPECT_EQ(s.ctx.gpr[29], 0x801FFF00u);
    }
}

// The boot line: the path and, after a tab, the argument string; the path is bounded by its buffer, so a long
// line leaves the boot jump buffer behind it alone.
TEST(KernelConfiguration, BootLine) {
    const std::string long_path(300, 'p'), long_args(200, 'a');
    const struct {
        std::string text, path, args;
    } kCases[] = {
        {"BOOT = cdrom:\\GAME.EXE;1\n", "cdrom:\\GAME.EXE;1", ""},
        {"TCB = 4\nBOOT=cdrom:A.EXE\targ one\r\n", "cdrom:A.EXE", "arg one"},
        {"BOOT cdrom:A.EXE\n", "", ""},  // no '=': the path stays empty
        {"BOOT =\n  x y\n", "x y", ""},
        {"BOOT = " + long_path + "\n", std::string(127, 'p'), ""},
        {"BOOT = p\t" + long_args, "p", std::string(127, 'a')},
        {"EVENT = 4\n", "", ""},
    };
    const uint32_t boot_line = rom_symbol("own_boot_line");
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.text);
        Session s;
        put_text(0x8598, k.text);
        std::memset(ram() + 0xAE58, 0x5A, 48);  // the boot jump buffer after the path
        s.call(boot_line, {});
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0xADD8)), k.path);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x180)), k.args);
        for (uint32_t a = 0xAE58; a < 0xAE58 + 48; ++a) ASSERT_EQ(ram()[a], 0x5A) << std::hex << a;
    }
}

TEST(KernelConfiguration, RecordSetterAndGetter) {
    Session s;
    s.call(0xBFC073E0u, {16, 4, 0x801FFF00u});
    EXPECT_EQ(ram_word(0xAE88), 4u);
    EXPECT_EQ(ram_word(0xAE8C), 16u);
    EXPECT_EQ(ram_word(0xAE90), 0x801FFF00u);
    s.call(0xBFC073F8u, {0x80014000u, 0x80014004u, 0x80014008u});
    EXPECT_EQ(ram_word(0x14000), 16u);
    EXPECT_EQ(ram_word(0x14004), 4u);
    EXPECT_EQ(ram_word(0x14008), 0x801FFF00u);
}

}  // namespace

namespace {

using namespace rom_test;

TEST(KernelSystemInfo, CasesByIndex) {
    const struct {
        uint32_t index, value;
    } kCases[] = {{0, 0x20260101u}, {1, 0xBFC0A318u}, {2, 0}, {3, 0},  {4, 2048}, {5, 0x400},
                  {6, 0x200},       {7, 1},           {8, 3}, {14, 0}, {15, 0},   {0xFFFFFFFFu, 0}};
    for (const auto& k : kCases) {
        Session s;
        set_word(0x60, 2);
        EXPECT_EQ(s.call(0xBFC06220u, {k.index}), k.value) << k.index;
    }
}

// The RAM size setter changes bits 8-10 of the RAM size register and the size word for 2, 4, 8 and 16 MB
// only.
TEST(KernelSystemInfo, RamSizeSetter) {
    const struct {
        int32_t mb;
        uint32_t reg, word;
    } kCases[] = {{2, 0x888, 2}, {4, 0xC88, 4}, {8, 0xB88, 8},  {16, 0xF88, 16},
                  {3, 0xB88, 7}, {0, 0xB88, 7}, {-4, 0xB88, 7}, {32, 0xB88, 7}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.mb);
        // Its message goes through printf to putchar (B0:3D): a vector that returns at once stands in.
        run_checked(
            "RAM size", 0xBFC062A8u, kSentinel,
            [&](CPUState* c) {
                boot(c);
                copy_kernel();
                c->cop0[PSX_COP0_SR] = 0;
                c->gpr[29] = 0x801FFF00u;
                c->gpr[31] = kSentinel;
                psx_write_word(0x800000B0u, 0x03E00008u);  // jr ra
                psx_write_word(0x800000B4u, 0);
                psx_write_word(0x1F801060u, 0xB88);
                psx_write_word(0x80000060u, 7);
                c->gpr[4] = uint32_t(k.mb);
            },
            [&](const CPUState&) {
                EXPECT_EQ(psx_read_word(0x1F801060u), k.reg);
                EXPECT_EQ(psx_read_word(0x80000060u), k.word);
            });
    }
}

}  // namespace

namespace {

using namespace rom_test;

// The default dispatcher: every pending, enabled line delivers its event (code 0x1000); a line whose flag is
// set is acknowledged alone; masked lines are left alone; the result is 0.
TEST(KernelInterrupts, DispatcherDeliversAndAcknowledgesByLine) {
    const struct {
        const char* name;
        uint32_t mask, stat, flagged_line;
        uint32_t stat_after;
        std::vector<uint32_t> ready_classes;
    } kCases[] = {
        {"lines 0, 2, 3; line 2 acknowledged", 0x0D, 0x0D, 2, 0x09, {0xF0000003u, 0xF0000001u, 0xF0000004u}},
        {"pending but masked", 0x00, 0x05, 2, 0x05, {}},
        {"root counter 2 delivers class 6", 0x40, 0x40, 99, 0x40, {0xF0000006u}},
        {"flag set, other lines kept", 0x401, 0x481, 0, 0x480, {0xF0000001u}},
    };
    const uint32_t kClasses[] = {0xF0000001u, 0xF0000003u, 0xF0000004u, 0xF0000006u};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        Session s = with_events();
        for (uint32_t i = 0; i < 4; ++i) set_ev(i, kClasses[i], 0x2000, 0x1000, 0x2000, 0);
        if (k.flagged_line < 11) set_word(0x650C + 4 * k.flagged_line, 1);
        psx_write_word(0x1F801074u, k.mask);
        psx_irq_set_stat_bits_for_test(k.stat);
        s.ctx.gpr[2] = 0x77;
        EXPECT_EQ(s.call(0x16E4u, {}), 0u);
        EXPECT_EQ(psx_irq_get_stat(), k.stat_after);
        for (uint32_t i = 0; i < 4; ++i) {
            const bool ready = std::count(k.ready_classes.begin(), k.ready_classes.end(), kClasses[i]) > 0;
            EXPECT_EQ(ev_status(i), ready ? 0x4000u : 0x2000u) << std::hex << kClasses[i];
        }
    }
}

}  // namespace
