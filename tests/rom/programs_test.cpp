// The kernel as a program sees it: guest programs of tests/guest call the A0, B0 and C0 tables by their numbers
// on the kernel that start-up left, once with the BIOS routines native through the dispatch loop and once
// wholly interpreted; both runs must end alike, and each shows what the console would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cpu/scheduler.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

constexpr uint32_t kResults = 0x180000u;  // physical address of the programs' results

uint32_t result(uint32_t offset) { return ram_word(kResults + offset); }

std::string tty() {
    std::string text(8192, '\0');
    text.resize(psx_guest_tty_snapshot(text.data(), uint32_t(text.size()), nullptr));
    return text;
}

// Every console write reaches the runtime's log once per byte, the same way: putchar, puts, putc, write and
// printf (a line feed leaves the console as its carriage return and ends the log's line). printf's fields stop
// at 90 bytes whatever width a directive gives, and flags after the width count. Next-file with no search
// started answers 0 and sets the error word.
TEST(ProgramsOnTheKernel, ConsoleOutputAndPrintFields) {
    const std::string printed = "5 | +5|\n"
                                "5" +
                                std::string(89, ' ') + "|\n" + "-" + std::string(88, '0') + "5|\n" + "+" +
                                std::string(88, '0') + "5|\n";
    const std::string want = "ab\ncd\nef\ngh\nij\nkl\n" + printed;
    run_program_on_kernel(ZP_GUEST_DIR "/bios_console.exe", [&](const CPUState& c, const char* how) {
        EXPECT_EQ(tty(), want) << how;
        EXPECT_EQ(result(8), 8u) << how;
        for (uint32_t k = 3; k < 6; ++k) EXPECT_EQ(result(4 * k), 92u) << how << " printf " << k;
        EXPECT_EQ(c.gpr[2], printed.size()) << how;
        EXPECT_EQ(result(0), 0u) << how << ": next-file without a search";
        EXPECT_EQ(result(4), 9u) << how << ": its error";
    });
}

// A program loads a second one from a device of its own with Load and runs it with Exec (kernel_load.c): the
// second program starts with Exec's a1 and a2 as its a0 and a1, prints and returns; Exec answers 1 whatever
// it returned (printf's count), the first program goes on, prints and returns to its caller.
TEST(ProgramsOnTheKernel, ExecRunsALoadedProgramAndBothReturn) {
    run_program_on_kernel(ZP_GUEST_DIR "/kernel_load.exe", [](const CPUState& c, const char* how) {
        EXPECT_EQ(tty(), "second program ran\nload 1 exec 1\n") << how;
        EXPECT_EQ(result(0), 1u) << how << ": Load";
        EXPECT_EQ(result(4), 1u) << how << ": Exec";
        EXPECT_EQ(result(8), 0x3C088018u) << how << ": the loaded text";
        EXPECT_EQ(result(12), 1u) << how << ": the second program's a0";
        EXPECT_EQ(result(16), 0u) << how << ": its a1";
        EXPECT_EQ(c.gpr[2], 0u) << how << ": the first program's answer";
    });
}

// Per call of the program (kernel_contract.c), in its order: the registers it may change besides t0-t2 (the
// table dispatch's), ra, k0 and k1; bit r for register r, bit 32 HI, bit 33 LO. The a2 and a3 the call was
// given, which it must keep unless its mask names them.
struct Contract {
    const char* call;
    uint64_t may_change;
    uint32_t a2, a3;
};

constexpr uint64_t bit(int r) { return uint64_t(1) << r; }
constexpr uint64_t kV = bit(2) | bit(3), kA01 = bit(4) | bit(5), kA = kA01 | bit(6) | bit(7);
constexpr uint64_t kT0to2 = bit(8) | bit(9) | bit(10), kHiLo = bit(32) | bit(33);
// What a routine that follows only the guest calling convention may change.
constexpr uint64_t kCallerSaved =
    bit(1) | kV | kA | kT0to2 | bit(11) | bit(12) | bit(13) | bit(14) | bit(15) | bit(24) | bit(25) | kHiLo;
constexpr uint32_t kA2 = 0xA2A2A2A2u, kA3 = 0xA3A3A3A3u;

TEST(ProgramsOnTheKernel, CallsChangeOnlyTheRegistersTheirContractNames) {
    const uint64_t kEvent = kV | kA01;
    const Contract calls[] = {
        {"A0:39 InitHeap", kA | kV | kT0to2, kA2, kA3},
        {"A0:33 malloc", kA | kV | kT0to2, kA2, kA3},
        {"A0:37 calloc", kA | kV | kT0to2 | kHiLo, kA2, kA3},
        {"A0:38 realloc", kCallerSaved, kA2, kA3},  // only what it calls is bound
        {"A0:34 free", kA | kV | bit(8), kA2, kA3},
        {"B0:08 OpenEvent", kEvent | kT0to2 | bit(11), 0x2000, 0},
        {"B0:0C EnableEvent", kEvent, kA2, kA3},
        {"B0:0B TestEvent", kEvent, kA2, kA3},
        {"B0:07 DeliverEvent", kCallerSaved, kA2, kA3},
        {"B0:0B TestEvent, ready", kEvent, kA2, kA3},
        {"B0:07 DeliverEvent", kCallerSaved, kA2, kA3},
        {"B0:0A WaitEvent, ready", kEvent, kA2, kA3},
        {"B0:0D DisableEvent", kEvent, kA2, kA3},
        {"B0:0A WaitEvent, disabled", kEvent, kA2, kA3},
        {"C0:04 find a free event", kEvent, kA2, kA3},
        {"B0:09 CloseEvent", kEvent, kA2, kA3},
        {"B0:0E OpenThread", kCallerSaved, 0, kA3},
        {"C0:05 find a free thread", kV | kA01 | kHiLo, kA2, kA3},
        {"B0:0F CloseThread", kCallerSaved, kA2, kA3},
        {"B0:35 write", kCallerSaved, 3, kA3},
        {"B0:39 isatty", kCallerSaved, kA2, kA3},
        {"B0:32 open on a missing device", kCallerSaved, kA2, kA3},
        {"B0:36 close of a free descriptor", kCallerSaved, kA2, kA3},
        {"B0:42 first file on a missing device", kCallerSaved, kA2, kA3},
    };
    const int kMarked[] = {1, 2, 3, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 32, 33};
    run_program_on_kernel(ZP_GUEST_DIR "/kernel_contract.exe", [&](const CPUState& c, const char* how) {
        ASSERT_EQ(c.gpr[2], std::size(calls)) << how;
        for (uint32_t i = 0; i < std::size(calls); ++i) {
            const Contract& k = calls[i];
            auto dump = [i](int r) { return result(0x100 * i + 4 * uint32_t(r)); };
            SCOPED_TRACE(std::string(how) + ", " + k.call);
            EXPECT_EQ(dump(29), dump(0)) << "sp";
            const uint64_t may_change = k.may_change | kT0to2 | bit(26) | bit(27) | bit(31);
            for (int r : kMarked) {
                if (!(may_change & bit(r))) {
                    EXPECT_EQ(dump(r), 0xC0DE0000u | uint32_t(r)) << "register " << r;
                }
            }
            if (!(may_change & bit(6))) {
                EXPECT_EQ(dump(6), k.a2) << "a2";
            }
            if (!(may_change & bit(7))) {
                EXPECT_EQ(dump(7), k.a3) << "a3";
            }
        }
        // The answers the event calls gave on the way.
        EXPECT_EQ(result(0x100 * 7 + 8), 0u) << how << ": test before the delivery";
        EXPECT_EQ(result(0x100 * 9 + 8), 1u) << how << ": test after it";
        EXPECT_EQ(result(0x100 * 11 + 8), 1u) << how << ": wait on a ready event";
        EXPECT_EQ(result(0x100 * 13 + 8), 0u) << how << ": wait on a disabled event";
    });
}

// Two threads switch to each other twice through ChangeThread (kernel_threads.s): each call answers 1 when the
// thread that made it runs again, with every register it does not hand over as it left it; the second thread
// starts with the stack and global pointer it was opened with.
TEST(ProgramsOnTheKernel, ChangeThreadAnswersOneAndKeepsEveryRegister) {
    // The fiber method: each guest thread on a host fiber of its own, so that the switch needs no scheduler loop
    // around the run.
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    psx_scheduler_reset_for_test();
    constexpr uint32_t kMain = 0x180000u, kSecond = 0x181000u;
    const int kMarked[] = {1, 3, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 32, 33};
    auto check_round = [&](uint32_t area, uint32_t tag, uint32_t sp, const char* which) {
        SCOPED_TRACE(which);
        EXPECT_EQ(ram_word(area + 8), 1u) << "ChangeThread's answer";
        for (int r : kMarked) EXPECT_EQ(ram_word(area + 4 * uint32_t(r)), 0xC0000000u | tag << 8 | uint32_t(r)) << r;
        EXPECT_EQ(ram_word(area + 4 * 28), 0x80000000u | (area & ~0xFFFu)) << "gp";
        EXPECT_EQ(ram_word(area + 4 * 29), sp) << "sp";
    };
    run_program_on_kernel(
        ZP_GUEST_DIR "/kernel_threads.exe",
        [&](const CPUState& c, const char* how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(ram_word(kMain + 0xF10), 0xFF000001u) << "the second thread's handle";
            EXPECT_EQ(ram_word(kMain + 0xF14), 1u) << "CloseThread";
            check_round(kMain, 0xA1, c.gpr[29], "main thread, first switch");
            check_round(kMain + 0x100, 0xA2, c.gpr[29], "main thread, second switch");
            check_round(kSecond + 0x100, 0xB1, 0x80170000u, "second thread, its switch");
            EXPECT_EQ(ram_word(kSecond + 4 * 29), 0x80170000u) << "the second thread's first sp";
            EXPECT_EQ(ram_word(kSecond + 4 * 30), 0x80170000u) << "and fp";
            EXPECT_EQ(ram_word(kSecond + 4 * 28), 0x80181000u) << "and gp";
            psx_scheduler_reset_for_test();
        },
        &interpreted_backend());
    unsetenv("PSX_HLE_SCHEDULER");
    psx_scheduler_reset_for_test();
}

}  // namespace
