// The small ROM and kernel routines on their own: vector stubs and their installation, the table set-up
// routines, the boot string routines, the byte copy and fill, and the kernel's fast fill. Each case runs
// through the generated routines, is checked, and is replayed by the interpreter in lockstep.
#include <gtest/gtest.h>

#include <functional>

#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

// Scratch buffers given as RAM offsets, 0x100 bytes apart, so data placed in one must stay under
// 256 bytes to keep clear of the next. Checks add them to ram(); the string cases OR in 0x80000000
// to hand the routine a KSEG0 address, while the byte copy and fill cases pass them bare.
constexpr uint32_t kStr = 0x10000u, kStr2 = 0x10100u, kDst = 0x10200u;

// For cases that pass no arguments and need no memory prepared beforehand.
void no_setup(CPUState*) {}

// ---- vector stubs and table set-up ----------------------------------------------------------------------

TEST(RomRoutines, VectorAndTableSetUp) {
    const Case cases[] = {
        {"kernel-call vectors", 0xBFC05B24u, [](CPUState*) { std::memset(ram() + 0x80, 0x5A, 0x80); },
         [](const CPUState& c) {
             // Three stubs of four words each land at 0xA0, 0xB0 and 0xC0, copied from consecutive
             // 16-byte blocks in ROM. For the last word, k = 2 and w = 12 compare RAM 0xCC with
             // ROM 0x1FC0698C.
             for (uint32_t k = 0; k < 3; ++k)
                 for (uint32_t w = 0; w < 16; w += 4)
                     EXPECT_EQ(ram_word(0xA0 + 0x10 * k + w), rom_word(0x1FC06960u + 0x10 * k + w)) << k << " " << w;
             // The setup filled 0x80 to 0xFF with 0x5A. 0x9C is the word just below the first stub
             // and 0xD0 the word just after the last, so a copy that starts early or runs long
             // changes one of them.
             EXPECT_EQ(ram_word(0x90), 0x5A5A5A5Au);  // untouched around the stubs
             EXPECT_EQ(ram_word(0x9C), 0x5A5A5A5Au);
             EXPECT_EQ(ram_word(0xD0), 0x5A5A5A5Au);
             // Register 29 is the stack pointer: a routine that opens a frame has to close it
             // again before returning.
             EXPECT_EQ(c.gpr[29], 0x801FFF00u);
         }},
        {"exception vector", 0xBFC05B64u, no_setup,
         [](const CPUState&) {
             // The source block sits directly before the three call stubs in ROM, so an address
             // off by 16 would copy the 0xA0 stub here instead.
             for (uint32_t w = 0; w < 16; w += 4) EXPECT_EQ(ram_word(0x80 + w), rom_word(0x1FC06950u + w));
             // 0x3C1A0000 encodes lui k0, 0. It has no effect beyond clearing k0, but it keeps the
             // first word nonzero.
             EXPECT_EQ(ram_word(0x80), 0x3C1A0000u);  // the core reads word 0 != 0 as "a handler exists"
         }},
        {"A0 table from its image", 0xBFC05E54u, no_setup,
         [](const CPUState& c) {
             // The routine returns the address of the table it has just built.
             EXPECT_EQ(c.gpr[2], 0x200u);
             // 0x300 bytes are 192 four-byte entries. The image ends at 0x464C + 0x300 = 0x494C,
             // which is the address the C0 table request returns.
             EXPECT_EQ(0, std::memcmp(ram() + 0x200, ram() + 0x464C, 0x300));
         }},
        {"A0 adjustment, even A0:0B", 0xBFC05C14u,
         [](CPUState*) {
             // The adjustment is entered on its own here, so the setup has to put the unadjusted
             // table in place first.
             std::memcpy(ram() + 0x200, ram() + 0x464C, 0x300);
             // Each B0 entry gets a value derived from its own index, so the check can tell which
             // entry was copied where. Entry 0x32, for example, lies at 0x4A94 and holds
             // 0xB00000C8.
             for (uint32_t n = 0x32; n <= 0x3F; ++n) psx_write_word(0x49CC + 4 * n, 0xB0000000u + 4 * n);
             psx_write_word(0x200 + 4 * 0x0B, 0x1234u);
         },
         [](const CPUState&) {
             // A0 entries 0 to 9 come from B0 entries 0x32 to 0x3B, a shift of 0x32.
             for (uint32_t n = 0; n <= 9; ++n) EXPECT_EQ(ram_word(0x200 + 4 * n), 0xB0000000u + 4 * (0x32 + n));
             // The second run has a different shift, one entry: A0:3B takes B0:3C, which is
             // 0xB00000F0.
             for (uint32_t n = 0x3B; n <= 0x3E; ++n) EXPECT_EQ(ram_word(0x200 + 4 * n), 0xB0000000u + 4 * (n + 1));
             // An even entry 0x0B is raised by one, 0x1234 to 0x1235. The next case starts from
             // the odd value and expects no second increment.
             EXPECT_EQ(ram_word(0x200 + 4 * 0x0B), 0x1235u);
             // Entries 0x0A, 0x3A and 0x3F border the two copied runs, so a loop that goes one
             // entry too far shows up as a difference from the image.
             EXPECT_EQ(ram_word(0x200 + 4 * 0x0A), ram_word(0x464C + 4 * 0x0A));
             EXPECT_EQ(ram_word(0x200 + 4 * 0x3A), ram_word(0x464C + 4 * 0x3A));
             EXPECT_EQ(ram_word(0x200 + 4 * 0x3F), ram_word(0x464C + 4 * 0x3F));
         }},
        {"A0 adjustment, odd A0:0B stays", 0xBFC05C14u, [](CPUState*) { psx_write_word(0x200 + 4 * 0x0B, 0x1235u); },
         [](const CPUState&) { EXPECT_EQ(ram_word(0x200 + 4 * 0x0B), 0x1235u); }},
        {"B0 table request", 0xBFC05BB0u, no_setup,
         [](const CPUState& c) {
             // This is the same base address the A0 adjustment cases write their B0 entries to.
             EXPECT_EQ(c.gpr[2], 0x49CCu);
             EXPECT_EQ(c.gpr[29], 0x801FFF00u);
             EXPECT_EQ(c.gpr[31], kSentinel);
         }},
        {"C0 table request", 0xBFC05BD8u, no_setup, [](const CPUState& c) { EXPECT_EQ(c.gpr[2], 0x494Cu); }},
    };
    for (const Case& c : cases) run_case(c);
}

// The printf call stub leaves for RAM 0xA0 with t1 = 0x3F, every argument register and ra unchanged.
TEST(RomRoutines, CallStubPassesArgumentsThrough) {
    const Case c{"A0:3F call stub", 0xBFC06990u,
                 [](CPUState* ctx) {
                     // a0 to a3 receive 0x4000, 0x5000, 0x6000 and 0x7000, all different, so a
                     // swapped or overwritten register is noticed.
                     for (int r = 4; r <= 7; ++r) ctx->gpr[r] = 0x1000u * r;
                 },
                 [](const CPUState& ctx) {
                     for (int r = 4; r <= 7; ++r) EXPECT_EQ(ctx.gpr[r], 0x1000u * r);
                     EXPECT_EQ(ctx.gpr[9], 0x3Fu);
                     // t2 carries the jump target, so it is the one register besides t1 that the
                     // stub is expected to change.
                     EXPECT_EQ(ctx.gpr[10], 0xA0u);
                     EXPECT_EQ(ctx.gpr[31], kSentinel);
                 }};
    CPUState ctx{};
    boot(&ctx);
    copy_kernel();
    c.setup(&ctx);
    ctx.gpr[31] = kSentinel;
    // The stub jumps to 0xA0 and does not return through ra, so the case is driven by hand with
    // 0xA0 as the stopping address.
    const std::vector<Exit> exits = run_native(&ctx, c.entry, 0xA0u);
    ASSERT_EQ(exits.size(), 1u);
    c.check(ctx);
}

// ---- boot string routines -------------------------------------------------------------------------------

TEST(RomRoutines, WhiteSpaceTest) {
    const struct {
        // The characters 0x08 and 0x0E lie just outside the accepted range 0x09 to 0x0D and pin
        // both of its ends.
        uint32_t ch, result;
    } kChars[] = {{0x09, 1}, {0x0A, 1}, {0x0B, 1}, {0x0C, 1}, {0x0D, 1}, {0x20, 1},
                  {0x00, 0}, {0x08, 0}, {0x0E, 0}, {'A', 0},  {'~', 0},  {0xFF, 0}};
    for (const auto& k : kChars) {
        const uint32_t ch = k.ch, want = k.result;
        run_case({"isspace", 0xBFC0699Cu, [ch](CPUState* c) { c->gpr[4] = ch; },
                  [ch, want](const CPUState& c) {
                      EXPECT_EQ(c.gpr[2], want) << ch;
                      // The routine changes a0 as a side effect. A space matches before the
                      // subtraction and leaves a0 alone; anything else leaves ch - 9, which wraps
                      // for small values: 0x00 ends as 0xFFFFFFF7.
                      EXPECT_EQ(c.gpr[4], ch == 0x20 ? ch : ch - 9) << ch;
                  }});
    }
}

TEST(RomRoutines, BoundedCompare) {
    const struct {
        const char* a;
        const char* b;
        // The size is given explicitly because some strings carry bytes after an embedded
        // terminator, which strlen would miss.
        size_t bytes;
        uint32_t count;
        // The exact difference of the first unequal characters, taken as signed bytes: 0x80
        // against 'A' gives -128 - 65 = -193. A count that ends before the difference, a count of
        // 0, or a shared terminator gives 0.
        int32_t result;
    } kCases[] = {
        {"abc", "abd", 4, 3, 'c' - 'd'}, {"abc", "abd", 4, 2, 0},         {"abc", "xyz", 4, 0, 0},
        {"ab\0x", "ab\0y", 4, 4, 0},     {"\x80", "A", 2, 1, -128 - 'A'}, {"b", "a", 2, 5, 1},
    };
    for (const auto& k : kCases) {
        run_case({"bounded compare", 0xBFC069B8u,
                  [&k](CPUState* c) {
                      put(kStr, k.a, k.bytes);
                      put(kStr2, k.b, k.bytes);
                      c->gpr[4] = 0x80000000u | kStr;
                      c->gpr[5] = 0x80000000u | kStr2;
                      c->gpr[6] = k.count;
                  },
                  [&k](const CPUState& c) { EXPECT_EQ(int32_t(c.gpr[2]), k.result) << k.a << " / " << k.b; }});
    }
}

TEST(RomRoutines, StringCopyAndAppend) {
    const Case cases[] = {
        {"copy", 0xBFC06A8Cu,
         [](CPUState* c) {
             put(kStr, "hello", 6);
             // The filler lets the check see a write beyond the terminator.
             std::memset(ram() + kDst, 0x7E, 16);
             c->gpr[4] = 0x80000000u | kDst;
             c->gpr[5] = 0x80000000u | kStr;
         },
         [](const CPUState& c) {
             EXPECT_STREQ(reinterpret_cast<const char*>(ram() + kDst), "hello");
             EXPECT_EQ(ram()[kDst + 6], 0x7E);
             // Unlike the C library's strcpy, the routine returns 0 and not the destination.
             EXPECT_EQ(c.gpr[2], 0u);
             // Both pointers finish one past the terminator: five letters plus the zero move the
             // destination from 0x10200 to 0x10206.
             EXPECT_EQ(c.gpr[4], 0x80000000u | (kDst + 6));
             EXPECT_EQ(c.gpr[5], 0x80000000u | (kStr + 6));
         }},
        {"append onto text", 0xBFC06AA8u,
         [](CPUState* c) {
             // Nonzero filler follows the terminator, so the result reads "abcd" only if the
             // append overwrites that terminator at offset 2 and writes a new one of its own.
             put(kDst, "ab\0\x7E\x7E\x7E", 6);
             put(kStr, "cd", 3);
             c->gpr[4] = 0x80000000u | kDst;
             c->gpr[5] = 0x80000000u | kStr;
         },
         [](const CPUState& c) {
             EXPECT_STREQ(reinterpret_cast<const char*>(ram() + kDst), "abcd");
             EXPECT_EQ(c.gpr[2], 0u);
         }},
        {"append onto empty", 0xBFC06AA8u,
         [](CPUState* c) {
             // With the terminator in the first byte, the search for the end must stop at once and
             // the copy begin at offset 0.
             put(kDst, "\0\x7E\x7E\x7E", 4);
             put(kStr, "xyz", 4);
             c->gpr[4] = 0x80000000u | kDst;
             c->gpr[5] = 0x80000000u | kStr;
         },
         [](const CPUState&) { EXPECT_STREQ(reinterpret_cast<const char*>(ram() + kDst), "xyz"); }},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- byte copy and fill ---------------------------------------------------------------------------------

TEST(RomRoutines, ByteCopyAndFill) {
    const Case cases[] = {
        {"copy 0 bytes", 0xBFC085D8u,
         [](CPUState* c) {
             std::memset(ram() + kDst, 0x7E, 8);
             c->gpr[4] = kDst;
             c->gpr[5] = kStr;
             c->gpr[6] = 0;
         },
         [](const CPUState& c) {
             EXPECT_EQ(c.gpr[2], kDst);
             EXPECT_EQ(ram()[kDst], 0x7E);
         }},
        {"copy 5 bytes, unaligned", 0xBFC085D8u,
         [](CPUState* c) {
             // Source and destination are misaligned by different amounts, 1 and 3. The source is
             // longer than the count, so one byte too many would put '6' at kDst + 8.
             put(kStr + 1, "12345678", 8);
             std::memset(ram() + kDst, 0x7E, 16);
             c->gpr[4] = kDst + 3;
             c->gpr[5] = kStr + 1;
             c->gpr[6] = 5;
         },
         [](const CPUState& c) {
             EXPECT_EQ(0, std::memcmp(ram() + kDst + 3, "12345", 5));
             EXPECT_EQ(ram()[kDst + 8], 0x7E);
             EXPECT_EQ(c.gpr[2], kDst + 3);
         }},
        {"fill 0 bytes", 0xBFC086C4u,
         [](CPUState* c) {
             std::memset(ram() + kDst, 0x7E, 8);
             c->gpr[4] = kDst;
             c->gpr[5] = 0x1FF;
             c->gpr[6] = 0;
         },
         [](const CPUState& c) {
             EXPECT_EQ(ram()[kDst], 0x7E);
             EXPECT_EQ(c.gpr[2], kDst);
         }},
        {"fill 7 bytes with the low byte", 0xBFC086C4u,
         [](CPUState* c) {
             std::memset(ram() + kDst, 0x7E, 16);
             c->gpr[4] = kDst + 1;
             // Only the low byte counts: 0x1C3 fills with 0xC3. The fill covers offsets 1 to 7,
             // leaving 0 and 8 as guards.
             c->gpr[5] = 0x1C3;
             c->gpr[6] = 7;
         },
         [](const CPUState& c) {
             for (uint32_t i = 1; i <= 7; ++i) EXPECT_EQ(ram()[kDst + i], 0xC3) << i;
             EXPECT_EQ(ram()[kDst], 0x7E);
             EXPECT_EQ(ram()[kDst + 8], 0x7E);
             EXPECT_EQ(c.gpr[2], kDst + 1);
         }},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- the kernel's fast fill -----------------------------------------------------------------------------

TEST(RomRoutines, KernelFastFill) {
    const struct {
        uint32_t offset, value, length;
    } kFills[] = {
        {0, 0x5A, 0}, {1, 0x5A, 31}, {0, 0x5A, 32}, {0, 0x5A, 300}, {0, 0x5A, 0x1000}, {2, 0x33, 40}, {2, 0x33, 600},
    };
    for (const auto& f : kFills) {
        const uint32_t dst = 0x20000u + f.offset;
        run_case({"fast fill", 0x00000540u,
                  [&f, dst](CPUState* c) {
                      // The filler spans 0x1F000 to 0x21FFF, enough for the longest fill, 0x20000
                      // to 0x20FFF, and the byte checked on either side of it.
                      std::memset(ram() + 0x1F000, 0xEE, 0x3000);
                      c->gpr[4] = 0x80000000u | dst;
                      c->gpr[5] = f.value;
                      c->gpr[6] = f.length;
                  },
                  [&f, dst](const CPUState& c) {
                      EXPECT_EQ(c.gpr[2], 0x80000000u | dst);
                      for (uint32_t i = 0; i < f.length; ++i)
                          ASSERT_EQ(ram()[dst + i], f.value) << f.length << " @" << i;
                      // For length 0 this is the destination byte itself, which must be untouched.
                      EXPECT_EQ(ram()[dst + f.length], 0xEE) << f.length;
                      EXPECT_EQ(ram()[dst - 1], 0xEE) << f.length;
                  }});
    }
    // A value above 255: byte stores take its low byte, word stores the OR-combined pattern.
    run_case({"fast fill 0x100 x 40", 0x00000540u,
              [](CPUState* c) {
                  std::memset(ram() + 0x20000, 0xEE, 0x200);
                  c->gpr[4] = 0x80020000u;
                  c->gpr[5] = 0x100;
                  c->gpr[6] = 40;
              },
              [](const CPUState&) {
                  // 40 bytes are still written by byte stores, and the low byte of 0x100 is 0.
                  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(ram()[0x20000 + i], 0) << i;
                  EXPECT_EQ(ram()[0x20000 + 40], 0xEE);
              }});
    run_case({"fast fill 0x100 x 256", 0x00000540u,
              [](CPUState* c) {
                  c->gpr[4] = 0x80020000u;
                  c->gpr[5] = 0x100;
                  c->gpr[6] = 256;
              },
              [](const CPUState&) {
                  // 256 bytes are long enough for word stores. The pattern is 0x100 ORed with
                  // itself shifted left by 8, 16 and 24; the last shift falls out of 32 bits,
                  // leaving 0x01010100.
                  for (uint32_t i = 0; i < 256; i += 4) EXPECT_EQ(ram_word(0x20000 + i), 0x01010100u) << i;
              }});
}

// Every alignment and length 0-64 against a byte model: exactly the bytes asked for, nothing on either side.
// The head's byte count, not the misalignment, comes off the length.
TEST(RomRoutines, KernelFastFillWritesExactlyTheBytesAskedFor) {
    // Eight guard bytes precede the destination. The furthest fill ends at offset 8 + 3 + 64 = 75,
    // well inside the 0x100 bytes compared.
    constexpr uint32_t kArea = 0x20000u, kGuard = 8;
    for (uint32_t m = 0; m < 4; ++m)
        for (uint32_t length = 0; length <= 64; ++length) {
            const uint32_t dst = kArea + kGuard + m;
            run_case({"fast fill by alignment and length", 0x00000540u,
                      [dst, length](CPUState* c) {
                          std::memset(ram() + kArea, 0xEE, 0x100);
                          c->gpr[4] = 0x80000000u | dst;
                          c->gpr[5] = 0x5A;
                          c->gpr[6] = length;
                      },
                      [dst, length, m](const CPUState& c) {
                          EXPECT_EQ(c.gpr[2], 0x80000000u | dst);
                          for (uint32_t a = kArea; a < kArea + 0x100; ++a) {
                              // The model: the wanted value inside dst to dst + length, the filler
                              // elsewhere. With length 0 the range is empty and every byte must
                              // still be 0xEE.
                              const uint8_t want = a >= dst && a < dst + length ? 0x5A : 0xEE;
                              ASSERT_EQ(ram()[a], want)
                                  << "m " << m << " length " << length << " byte " << int(a - dst);
                          }
                      }});
        }
}

// ---- kernel calloc --------------------------------------------------------------------------------------

// An exhausted heap: 0 comes back, the frame and s0 are restored and nothing is cleared.
TEST(RomRoutines, CallocWithoutABlockReturnsZero) {
    run_case({"calloc, no block", 0x0000275Cu,
              [](CPUState* c) {
                  // Clearing a null block would write from address 0, so low memory is filled with
                  // a nonzero byte that the check looks for afterwards.
                  std::memset(ram(), 0x6B, 0x60);
                  psx_write_word(0x80006544u, 0x6538u);  // heap 0 initialised and empty
                  c->gpr[4] = 4;
                  c->gpr[5] = 8;
                  c->gpr[16] = 0x1234u;
              },
              [](const CPUState& c) {
                  EXPECT_EQ(c.gpr[2], 0u);
                  EXPECT_EQ(c.gpr[16], 0x1234u);
                  EXPECT_EQ(c.gpr[29], 0x801FFF00u);
                  EXPECT_EQ(ram()[0], 0x6B);
              }});
}

// With a block, calloc leaves through A0:2B with the block, 0 and the byte count, and the caller's ra and
// frame: the fill returns straight to calloc's caller. The allocator is stood in for here.
TEST(RomRoutines, CallocHandsTheBlockToTheFill) {
    CPUState ctx{};
    boot(&ctx);
    copy_kernel();
    // 0x10001 * 0x10003 is 0x100040003, which does not fit in 32 bits and leaves 0x00040003.
    ctx.gpr[4] = 0x10001u;  // the count is the low 32 bits of the product
    ctx.gpr[5] = 0x10003u;
    ctx.gpr[16] = 0x1234u;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = kSentinel;
    uint32_t asked = 0;
    // Answers the call in place of the allocator: it records the requested size, returns a fixed
    // block in v0 and resumes at ra. Returning false for other addresses declines them.
    auto allocator = [&](CPUState* c, uint32_t a) {
        if (table_key(a) != 0x2580u) return false;
        asked = c->gpr[4];
        c->gpr[2] = 0x80030000u;
        c->pc = c->gpr[31];
        return true;
    };
    run_native(&ctx, 0x0000275Cu, 0xA0u, 100, allocator);
    EXPECT_EQ(asked, 0x00040003u);
    EXPECT_EQ(ctx.gpr[4], 0x80030000u);
    EXPECT_EQ(ctx.gpr[5], 0u);
    EXPECT_EQ(ctx.gpr[6], 0x00040003u);
    EXPECT_EQ(ctx.gpr[9], 0x2Bu);
    EXPECT_EQ(ctx.gpr[16], 0x1234u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    // ra is already the caller's again when calloc jumps to 0xA0, which is what lets the fill
    // return past calloc.
    EXPECT_EQ(ctx.gpr[31], kSentinel);
}

// ---- boot sequence steps --------------------------------------------------------------------------------

TEST(RomRoutines, StartUpListWalkerAndBanner) {
    const Case cases[] = {
        {"list walker", 0xBFC083B8u,
         [](CPUState* c) {
             // s0 to s2 belong to the caller under the MIPS calling convention, so the walker must
             // save and restore them if it uses them.
             c->gpr[16] = 0x16;
             c->gpr[17] = 0x17;
             c->gpr[18] = 0x18;
         },
         [](const CPUState& c) {
             EXPECT_EQ(c.gpr[4], 0x4C74u);  // the error-word pointer
             EXPECT_EQ(c.gpr[16], 0x16u);
             EXPECT_EQ(c.gpr[17], 0x17u);
             EXPECT_EQ(c.gpr[18], 0x18u);
             EXPECT_EQ(c.gpr[29], 0x801FFF00u);
         }},
        {"banner", 0xBFC08338u, [](CPUState* c) { c->gpr[4] = 0xBFC09F4Cu; },
         [](const CPUState& c) {
             // ROM offset 0x9F4C is the address 0xBFC09F4C less the ROM base 0xBFC00000. Taking
             // the length from the ROM text avoids repeating the banner here.
             const char* banner = reinterpret_cast<const char*>(rom_bytes().data() + 0x9F4C);
             EXPECT_EQ(c.gpr[2], 0u);
             // a0 has walked the whole text and stops one past its terminator.
             EXPECT_EQ(c.gpr[4], 0xBFC09F4Cu + std::strlen(banner) + 1);
         }},
    };
    for (const Case& c : cases) run_case(c);
}

// The exit routine: handlers in ascending order with their arguments, then the final halt, which takes the
// halt loop for a nonzero status and the hook (then its own loop) for zero.
TEST(RomRoutines, ExitRoutine) {
    const struct {
        const char* name;
        uint32_t status, handlers, stop;
        // Program counters that must appear in this order among the recorded exits. With two
        // handlers, 0xBFC00118 follows each one as the point where the routine resumes.
        std::vector<uint32_t> order;
    } kExits[] = {
        {"status 5, no handler", 5, 0, 0xBFC08390u, {0xBFC09108u, 0xBFC08390u}},
        {"status 0, no handler", 0, 0, 0xBFC08388u, {0xBFC09108u, 0xBFC08388u}},
        {"two handlers", 1, 2, 0xBFC08390u, {0xBFC08370u, 0xBFC00118u, 0xBFC08378u, 0xBFC00118u, 0xBFC09108u}},
    };
    for (const auto& k : kExits) {
        run_case_until({k.name, 0xBFC00084u,
                        [&k](CPUState* c) {
                            c->gpr[4] = k.status;
                            // The handler count is a single byte. Handler pointers start at 0xB0D4
                            // and their arguments at 0xB054, one word each, so the second handler
                            // uses 0xB0D8 and 0xB058.
                            ram()[0xB154] = uint8_t(k.handlers);
                            psx_write_word(0xB0D4, 0xBFC08370u);
                            psx_write_word(0xB0D8, 0xBFC08378u);
                            psx_write_word(0xB054, 0x11);
                            psx_write_word(0xB058, 0x22);
                        },
                        [&k](const CPUState& c) { EXPECT_EQ(c.gpr[4], k.status); }},
                       k.stop, [&k](const std::vector<Exit>& exits) {
                           size_t at = 0;
                           for (const Exit& e : exits) {
                               // Matches the order as a subsequence: an exit that is not the next
                               // expected address is passed over. The size test comes first so
                               // that exits after the last match do not index past the end.
                               if (at < k.order.size() && e.ctx.pc == k.order[at]) {
                                   if (e.ctx.pc == 0xBFC08370u) {
                                       EXPECT_EQ(e.ctx.gpr[4], 0x11u);
                                   }
                                   if (e.ctx.pc == 0xBFC08378u) {
                                       EXPECT_EQ(e.ctx.gpr[4], 0x22u);
                                   }
                                   ++at;
                               }
                           }
                           // Falling short means that an expected address was never reached or
                           // came out of order.
                           EXPECT_EQ(at, k.order.size());
                       });
    }
}

}  // namespace
