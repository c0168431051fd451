// The memory-card file system's completion side on its own, on the kernel after start-up: the completion
// handler and its state bodies as the driver enters them, the error, time-out and new-card callbacks, the
// card-information request, and the foreground's completion reset and waits, natively and interpreted alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/rom/card_fs_words.h"

namespace {

using namespace sio_trace;
using namespace card_fs_test;

// Both ports' file-system words set to values the routines must clear or keep.
void busy_words(uint32_t state0, uint32_t state1) {
    // The states come from the caller. The words below get fixed nonzero values, so a routine that
    // clears them can be told apart from one that leaves them alone.
    set_word(kStateWords, state0);
    set_word(kStateWords + 4, state1);
    for (uint32_t p : {0u, 1u}) {
        // The index differs by port, 5 for port 0 and 6 for port 1, so a routine that touches the
        // wrong port's word shows up in the checks.
        set_word(kLoadIndex + 4 * p, 5 + p);
        set_word(kLoadStep + 4 * p, 2);
        set_word(kFcbAddresses + 4 * p, kFcb);
    }
    // The position starts at 0x380 so that one counted frame of 0x80 bytes takes it to 0x400.
    set_word(kFcb + 0x10, 0x380);
    set_word(kFcb + 0x28, kFileClass);
    // The completion and error flags start at zero, so a 1 found afterwards was set by the routine
    // under test. Tests that need a flag already set must store it after calling this helper.
    set_word(kDone, 0);
    for (uint32_t i = 0; i < 4; ++i) set_word(kFlags + 4 * i, 0);
}

// Three outcomes are told apart. State 0 sets only the completion flag, states 1 and 7 also end
// the port with event 0x0004, and a refused state sets the error flag instead and ends the port
// with 0x8000.
TEST(CardFsCompletion, HandlerRunsThePortsStateBody) {
    struct Case {
        const char* name;
        uint32_t port_value, state;
        uint32_t done, error;          // 0x4C00 and 0xAE9C afterwards
        std::vector<uint32_t> events;  // port events delivered
        bool file_event;               // (descriptor, 4) delivered and the position counted
    } const cases[] = {
        {"state 0: only the completion flag", 0x00, 0, 1, 0, {}, false},
        {"state 1 on port 1, slot 3", 0x13, 1, 1, 0, {0x0004}, false},
        {"state 7: the file's event, then the port's", 0x10, 7, 1, 0, {0x0004}, true},
        {"state 5: stored by nobody, refused", 0x00, 5, 0, 1, {0x8000}, false},
        {"state 8: stored by nobody, refused", 0x10, 8, 0, 1, {0x8000}, false},
        {"state 12: out of range, refused", 0x00, 12, 0, 1, {0x8000}, false},
        {"state 0xFFFFFFFF: out of range taken unsigned", 0x10, 0xFFFFFFFFu, 0, 1, {0x8000}, false},
    };
    // These are captured with an empty setup, before any case runs, and serve as the reference for
    // the register comparison at the end of each case.
    CPUState before{};  // the callee-saved registers the driver enters with
    kernel_start();
    prepare(&before, kHandler, 0, [] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The high digit of the port value is the port and the low digit the slot, so 0x13 gives
        // port 1, slot 3.
        const uint32_t port = c.port_value >> 4, other = 1 - port;
        const RoutineRun run = run_both(kHandler, 0, [&] {
            // The port under test gets the case's state and the other port gets 3, a nonzero value
            // that would show if the handler cleared or ran the wrong one.
            busy_words(port == 0 ? c.state : 3, port == 1 ? c.state : 3);
            ending_transfer(c.port_value);
            open_events();
        });
        EXPECT_EQ(word(kDone), c.done);
        EXPECT_EQ(word(kFlags), c.error);
        EXPECT_EQ(port_events(), c.events);
        EXPECT_EQ(delivered(kFileClass, 4), c.file_event);
        EXPECT_EQ(word(kFcb + 0x10), c.file_event ? 0x400u : 0x380u);
        // A delivered port event goes with the port being ended, for refused states too: state 12
        // must read 0 afterwards. Only the state 0 case has no event, and there the index and step
        // keep their 5 and 2.
        const bool ended = !c.events.empty();
        EXPECT_EQ(word(kStateWords + 4 * port), ended ? 0u : c.state);
        EXPECT_EQ(word(kLoadIndex + 4 * port), ended ? 0u : 5 + port);
        EXPECT_EQ(word(kLoadStep + 4 * port), ended ? 0u : 2u);
        EXPECT_EQ(word(kStateWords + 4 * other), 3u) << "the other port untouched";
        EXPECT_EQ(word(kLoadIndex + 4 * other), 5 + other);
        EXPECT_EQ(run.native.ctx.gpr[29], 0x801FFF00u) << "the handler's frame removed";
        // Registers 16 to 23 and 30 are the ones the MIPS calling convention requires a routine to
        // restore. The handler is entered from the driver, which may still hold values in them.
        for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30})
            EXPECT_EQ(run.native.ctx.gpr[r], before.gpr[r]) << "callee-saved register " << r;
    }
}

TEST(CardFsCompletion, CallbacksSetTheirFlagAndEndABusyPort) {
    struct {
        const char* name;
        // Here flag is the address of the word the callback sets, not its value, and code is the
        // port event expected when the port was busy.
        uint32_t entry, flag, code;
    } const callbacks[] = {
        {"error", kErrorCallback, kFlags, 0x8000},
        {"time-out", kTimeOutCallback, kFlags + 4, 0x0100},
        {"new card", kNewCardCallback, kFlags + 8, 0x2000},
    };
    for (const auto& cb : callbacks) {
        // State 0 is the idle case: the callback still sets its flag but delivers no event and
        // leaves the load words alone. States 2 and 4 are busy and must be ended.
        for (uint32_t busy_state : {0u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << cb.name << ", port 1 in state " << busy_state);
            run_both(cb.entry, 0, [&] {
                busy_words(0, busy_state);
                ending_transfer(0x13);
                open_events();
            });
            // All four flag words are checked, so a callback that sets its own flag and a
            // neighbour's fails. For the time-out only the word at kFlags + 4 may be 1.
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(word(kFlags + 4 * i), kFlags + 4 * i == cb.flag ? 1u : 0u) << "flag " << i + 1;
            EXPECT_EQ(word(kDone), 0u) << "the completion flag is not theirs";
            // Zero is right in every case, since an idle port started there and a busy one is
            // ended. The load words below tell the two apart: 6 and 2 if kept, 0 if cleared.
            EXPECT_EQ(word(kStateWords + 4), 0u);
            EXPECT_EQ(word(kLoadStep + 4), busy_state ? 0u : 2u);
            EXPECT_EQ(word(kLoadIndex + 4), busy_state ? 0u : 6u);
            EXPECT_EQ(port_events(), busy_state ? std::vector<uint32_t>{cb.code} : std::vector<uint32_t>{});
            EXPECT_FALSE(delivered(kFileClass, 4)) << "no file event";
            EXPECT_EQ(word(kFcb + 0x10), 0x380u) << "the position reached is kept";
        }
    }
}

TEST(CardFsCompletion, InformationRequestStoresStateOneOrPutsItBack) {
    struct {
        const char* name;
        uint32_t port_value;
        uint8_t mode;  // the driver's mode byte of the port: bit 0 idle
        uint32_t v0, state;
    } const cases[] = {
        {"port 0 idle", 0x00, 1, 1, 1},
        {"port 1, slot 3, idle", 0x13, 1, 1, 1},
        {"port 1 busy", 0x10, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t port = c.port_value >> 4;
        const RoutineRun run = run_both(kInfoRequest, c.port_value, [&] {
            // Both states start at 7, which neither outcome leaves behind. An accepted request
            // must store 1, and a refused one must leave 0, not the earlier 7.
            busy_words(7, 7);
            memory_get_ram_ptr()[0x4C4C + port] = c.mode;
        });
        EXPECT_EQ(run.native.ctx.gpr[2], c.v0);
        EXPECT_EQ(word(kStateWords + 4 * port), c.state);
        EXPECT_EQ(word(kStateWords + 4 * (1 - port)), 7u);
        EXPECT_EQ(word(0x4C18 + 4 * port), c.v0 ? 0x330Cu : 0u) << "the driver's information request recorded";
    }
}

// The words the waits look at, the pass/fail and numbered results, then everything cleared and the port
// events withdrawn.
TEST(CardFsCompletion, WaitsReadTheDoneFlagFirstAndClearEverything) {
    struct {
        const char* name;
        uint32_t done, flags[4];
        uint32_t pass_fail, numbered;
    } const cases[] = {
        {"done alone", 1, {0, 0, 0, 0}, 1, 0},
        {"done and error together count as done", 1, {1, 0, 0, 0}, 1, 0},
        {"error", 0, {1, 0, 0, 0}, 0, 1},
        {"time-out and new card together: the time-out", 0, {0, 1, 1, 0}, 0, 2},
        {"new card", 0, {0, 0, 1, 0}, 0, 3},
        {"flag 4 alone", 0, {0, 0, 0, 1}, 0, 4},
        {"any nonzero value counts", 0, {0, 0, 0x80000000u, 0}, 0, 3},
    };
    // The numbered result is the place of the first nonzero flag, counted from 1, or 0 when the
    // done flag is set. Flags {0, 1, 1, 0} therefore give 2.
    for (const auto& c : cases) {
        for (uint32_t entry : {kPassFailWait, kNumberedWait}) {
            SCOPED_TRACE(testing::Message() << c.name << (entry == kPassFailWait ? ", pass/fail" : ", numbered"));
            const RoutineRun run = run_both(entry, 0, [&] {
                busy_words(0, 0);
                // These stores must follow busy_words, which zeroes the same words. Each case has
                // at least one of them nonzero, so the wait has a result to find on entry.
                set_word(kDone, c.done);
                for (uint32_t i = 0; i < 4; ++i) set_word(kFlags + 4 * i, c.flags[i]);
                open_events(0x4000);
            });
            EXPECT_EQ(run.native.ctx.gpr[2], entry == kPassFailWait ? c.pass_fail : c.numbered);
            EXPECT_EQ(word(kDone), 0u);
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(kFlags + 4 * i), 0u) << "flag " << i + 1;
            EXPECT_TRUE(port_events().empty()) << "the port events withdrawn";
            EXPECT_EQ(run.native.ctx.gpr[29], 0x801FFF00u);
        }
    }
}

// The busy test on a file control block: a busy port is left alone, an idle one has its words cleared.
TEST(CardFsCompletion, BusyTestClearsOnlyAnIdlePort) {
    struct {
        const char* name;
        uint32_t unit, state0, state1, v0;
    } const cases[] = {
        {"port 0 idle", 0x00, 0, 4, 0},
        {"port 1, slot 3, idle", 0x13, 4, 0, 0},
        {"port 1 busy with a read", 0x10, 0, 2, 1},
        {"port 0 busy, any nonzero state", 0x00, 0x80000000u, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the idle cases the other port holds state 4, so a test that looked at the wrong port
        // would answer busy. The port comes from the unit stored in the control block, 0x13
        // meaning port 1.
        const RoutineRun run = run_both(0xBFC017D0u, kFcb, [&] {
            busy_words(c.state0, c.state1);
            set_word(kFcb + 4, c.unit);
            // Both words start at 1, so the expected result doubles as their expected value: still
            // 1 when the port is busy, 0 when it was idle and cleared.
            set_word(kDone, 1);
            set_word(kFlags + 4, 1);
            open_events(0x4000);
        });
        EXPECT_EQ(run.native.ctx.gpr[2], c.v0);
        EXPECT_EQ(word(kDone), c.v0);
        EXPECT_EQ(word(kFlags + 4), c.v0);
        // A busy port must keep every port event as opened, an idle one must have them all
        // withdrawn.
        EXPECT_EQ(port_events().size(), c.v0 ? std::size(kPortCodes) : 0u);
    }
}

// The checksum byte as the setter writes it for the frames the format writes, then the test on the same frame
// as set and with one byte changed.
TEST(CardFsLayout, FrameChecksumSetAndTest) {
    // A frame is 128 bytes: bytes 0 to 126 are covered by the checksum and byte 127 holds it. The
    // expected values are their exclusive or, so 'M' and 'C' give 0x4D ^ 0x43 = 0x0E, and 127
    // bytes of 0xFF, an odd count, give 0xFF.
    constexpr uint32_t kFrame = 0x10400u;
    struct {
        const char* name;
        std::vector<uint8_t> head;  // bytes 0.. of the frame, the rest zero
        uint8_t checksum;
    } const cases[] = {
        {"127 zeros", {}, 0x00},
        {"header as formatted", {'M', 'C'}, 0x0E},
        {"free directory frame as formatted", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 0xA0},
        {"every byte set", std::vector<uint8_t>(127, 0xFF), 0xFF},
    };
    // The whole frame is zeroed first so nothing remains from an earlier case. A head may be at
    // most 127 bytes long, since the last byte is written separately.
    auto fill = [&](const std::vector<uint8_t>& head, uint8_t last) {
        uint8_t* ram = memory_get_ram_ptr() + kFrame;
        std::memset(ram, 0, 128);
        std::memcpy(ram, head.data(), head.size());
        ram[127] = last;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old checksum byte 0x5A matches none of the expected values, so a setter that wrote
        // nothing would fail in every case.
        run_both(0xBFC0039Cu, kFrame, [&] { fill(c.head, 0x5A); });
        EXPECT_EQ(byte(kFrame + 127), c.checksum);
        // Here -1 leaves the frame intact. The others try both ends and the middle of the covered
        // bytes, then the checksum byte itself.
        for (int changed : {-1, 0, 63, 126, 127}) {
            SCOPED_TRACE(testing::Message() << "byte changed " << changed);
            const RoutineRun run = run_both(0xBFC003C4u, kFrame, [&] {
                fill(c.head, c.checksum);
                // Flipping one bit always changes the exclusive or. In the header frame, byte 0
                // becomes 0x4C and the sum 0x0F, which no longer matches the stored 0x0E.
                if (changed >= 0) memory_get_ram_ptr()[kFrame + changed] ^= 0x01;
            });
            EXPECT_EQ(run.native.ctx.gpr[2], changed < 0 ? 1u : 0u);
        }
    }
}

}  // namespace
