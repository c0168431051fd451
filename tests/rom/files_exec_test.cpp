// The BIOS file layer's executables, code patches and faults: headers and loads, load-and-execute with its
// names, failures and returning programs, the code-patch routines and CD-ROM driver words, and a BREAK in
// BIOS code. Each case runs as files_test.cpp's do (tests/rom/files_fixture.h).
#include "cpu/interpreter.h"
#include "tests/rom/files_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace files_test {

// ---- executable loading ------------------------------------------------------------------------------------

std::string exe_file(uint32_t text_at, const std::string& text, uint32_t text_size) {
    std::string f(2048, '\0');
    for (int i = 0; i < 16; ++i) f[i] = char(0xA0 + i);  // never examined
    auto put = [&](size_t o, uint32_t v) { std::memcpy(&f[o], &v, 4); };
    put(0x10, 0x80040000u);
    put(0x14, 0x1234u);
    put(0x18, text_at);
    put(0x1C, text_size);
    for (uint32_t o = 0x20; o < 0x4C; o += 4) put(o, 0x1000u + o);
    return f + text;
}

TEST(BiosExecutables, HeaderAndLoad) {
    auto file_on_st = [](const std::string& bytes) {
        return [bytes](CPUState*) {
            install(0, kDescStream);
            stream_file(bytes);
            put_string(kPaths, "st:PROG.EXE;1");
            std::memset(ram() + kRecord, 0xCC, 64);
            std::memset(ram() + 0x150000, 0xCC, 64);
        };
    };
    const std::string good = exe_file(0x80150000u, "TEXT-0123456789!", 16);
    run_all({
        {"header read of a short header",
         kHeaderRead,
         {3, k0(kRecord)},
         [&](CPUState* ctx) {
             file_on_st(good.substr(0, 2047))(ctx);
             open_block(3, slot(0), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kRecord), 0xCCCCCCCCu);
         }},
        {"header read copies the record",
         kHeaderRead,
         {3, k0(kRecord)},
         [&](CPUState* ctx) {
             file_on_st(good)(ctx);
             open_block(3, slot(0), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kRecord), 0x80040000u);
             EXPECT_EQ(word(kRecord + 0x38), 0x1000u + 0x48);
             EXPECT_EQ(word(kRecord + 0x3C), 0xCCCCCCCCu);
         }},
        {"header test closes its descriptor",
         kHeaderTest,
         {k0(kPaths), k0(kRecord)},
         file_on_st(good),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kRecord + 8), 0x80150000u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        {"load",
         kLoad,
         {k0(kPaths), k0(kRecord)},
         file_on_st(good),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(std::memcmp(ram() + 0x150000, "TEXT-0123456789!", 16), 0);
             EXPECT_EQ(ram()[0x150010], 0xCC);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        // A program text that arrives short is a failed load, not a partial program to run.
        {"load of a short text",
         kLoad,
         {k0(kPaths), k0(kRecord)},
         file_on_st(exe_file(0x80150000u, "TEXT", 16)),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        {"load of a missing file",
         kLoad,
         {k0(kPaths), k0(kRecord)},
         [&](CPUState* ctx) {
             file_on_st(good)(ctx);
             put_string(kPaths, "zz:X");
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
    });
}

// Load-and-execute ends in a loop of its own: the branch to itself in its body.
uint32_t load_and_execute_loop() {
    const uint32_t jump = rom_test::rom_word(0x1FC0648Cu);
    const uint32_t body = 0xB0000000u | (jump & 0x03FFFFFFu) << 2;
    for (uint32_t a = body; a < body + 1024; a += 4)
        if (rom_test::rom_word(a & 0x1FFFFFFFu) == 0x1000FFFFu) return a;
    ADD_FAILURE() << "no final loop";
    return 0;
}

TEST(BiosExecutables, LoadAndExecuteNamesAndFailures) {
    struct N {
        const char* path;
        const char* opened;  // the file part the device's open receives first, or null for none
    };
    const N cases[] = {
        {"st:prog.exe", "PROG.EXE;1"},
        {"st:abc;2", "ABC;2"},
        {"st:Mixed_9z", "MIXED_9Z;1"},
        // A name that would not fit its 36-byte buffer is a failed load; nothing is opened.
        {"st:abcdefghijabcdefghijabcdefghijabcdefghij", nullptr},
        {"st:abcdefghijabcdefghijabcdefghijab", nullptr},  // fits its buffer only without the suffix
        {"st:abcdefghijabcdefghijabcdefghij", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJ;1"},  // fills it exactly with the suffix
    };
    for (const N& n : cases) {
        Call c{n.path,
               0xBFC0648Cu,
               {k0(kPaths), 0x801F0000u, 0x10},
               [&](CPUState*) {
                   install(0, kDescStream);
                   stream_file("short");
                   put_string(kPaths, n.path);
                   set_word(0x8558 + 0x20, 0x11);
                   set_word(0x8558 + 0x24, 0x22);
               },
               [&](const CPUState& ctx) {
                   std::vector<std::string> opened;
                   for (const Rec& r : log())
                       if (r.tag == uint32_t(eOpen)) opened.push_back(string_at(r.a1));
                   if (n.opened) {
                       ASSERT_EQ(opened.size(), 1u);
                       EXPECT_EQ(opened[0], n.opened);
                   } else {
                       EXPECT_TRUE(opened.empty());
                   }
                   EXPECT_EQ(word(0x8554), 0x11u);
                   EXPECT_EQ(word(0x8550), 0x22u);
                   EXPECT_EQ(word(fcb(0)), 0u);
                   EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x401u, 0x401u);
               },
               load_and_execute_loop()};
        run(c);
    }
}

// A program that records what it starts with (a0, a1, sp, fp, gp at text + 0x100) and returns 0x55.
constexpr uint32_t kProgText = 0x80150000u, kProgSeen = 0x150100u, kBss = 0x150200u;
std::string program_text() {
    const uint32_t code[] = {
        0x3C088015u,  // lui   t0, 0x8015
        0xAD040100u,  // sw    a0, 0x100(t0)
        0xAD050104u,  // sw    a1, 0x104(t0)
        0xAD1D0108u,  // sw    sp, 0x108(t0)
        0xAD1E010Cu,  // sw    fp, 0x10C(t0)
        0xAD1C0110u,  // sw    gp, 0x110(t0)
        0x24020055u,  // addiu v0, zero, 0x55
        0x03E00008u,  // jr    ra
        0x00000000u,
    };
    return std::string(reinterpret_cast<const char*>(code), sizeof code);
}
// The program's file: entry and text at kProgText, gp 0x1234, a 5-byte BSS, the stack words given.
std::string program_file(uint32_t stack_base, uint32_t stack_offset) {
    const std::string text = program_text();
    std::string f = exe_file(kProgText, text, uint32_t(text.size()));
    auto put = [&](size_t o, uint32_t v) { std::memcpy(&f[o], &v, 4); };
    put(0x10, kProgText);
    put(0x28, k0(kBss));
    put(0x2C, 5);
    put(0x30, stack_base);
    put(0x34, stack_offset);
    return f;
}
struct Seen {
    uint32_t a0, a1, sp, fp, gp;
};
Seen seen() {
    return {word(kProgSeen), word(kProgSeen + 4), word(kProgSeen + 8), word(kProgSeen + 12), word(kProgSeen + 16)};
}
// A BSS of 5 bytes clears two whole words and nothing after them.
void expect_bss_cleared() {
    for (uint32_t o = 0; o < 8; ++o) EXPECT_EQ(ram()[kBss + o], 0) << o;
    for (uint32_t o = 8; o < 16; ++o) EXPECT_EQ(ram()[kBss + o], 0xCC) << o;
}
std::string rom_text(uint32_t a) {
    return reinterpret_cast<const char*>(rom_test::rom_bytes().data() + (a & 0x7FFFFu));
}

// Execute straight from a record: the program gets the record's stack (base + offset) or, with base 0, the
// caller's; whatever the program answers, the call answers 1 with the caller's ra, sp, fp, gp and s0 back.
TEST(BiosExecutables, ExecuteReturnsOneWithTheCallersRegisters) {
    struct S {
        const char* name;
        uint32_t base, offset, sp;
    };
    const S cases[] = {
        {"the record's stack", 0x801E0000u, 0x100u, 0x801E0100u},
        {"the caller's stack", 0, 0x100u, 0x801FFF00u},
    };
    for (const S& s : cases) {
        const std::string file = program_file(s.base, s.offset);
        run({s.name,
             0xBFC06634u,
             {k0(kRecord), 7, 9},
             [&](CPUState* ctx) {
                 std::memcpy(ram() + kRecord, file.data() + 0x10, 60);
                 std::memcpy(ram() + 0x150000, file.data() + 2048, file.size() - 2048);
                 std::memset(ram() + kBss, 0xCC, 16);
                 ctx->gpr[16] = 0x5050u;
                 ctx->gpr[28] = 0x2828u;
                 ctx->gpr[30] = 0x3030u;
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), 1u);
                 const Seen p = seen();
                 EXPECT_EQ(p.a0, 7u);
                 EXPECT_EQ(p.a1, 9u);
                 EXPECT_EQ(p.sp, s.sp);
                 EXPECT_EQ(p.fp, s.base ? s.sp : 0x3030u);
                 EXPECT_EQ(p.gp, 0x1234u);
                 expect_bss_cleared();
                 EXPECT_EQ(c.gpr[16], 0x5050u);
                 EXPECT_EQ(c.gpr[28], 0x2828u);
                 EXPECT_EQ(c.gpr[29], 0x801FFF00u);
                 EXPECT_EQ(c.gpr[30], 0x3030u);
                 EXPECT_EQ(c.gpr[31], kSentinel);
             }});
    }
}

// Load-and-execute of a program on the test device: loaded, its BSS cleared, started on the caller's stack
// words (which replace the file's) with a0 = 1, a1 = 0; when it returns, the console says so, the second
// attempt (path 0) finds nothing and the routine stays in its loop.
TEST(BiosExecutables, LoadAndExecuteRunsAProgramThatReturns) {
    const std::string file = program_file(0x801E0000u, 0x100u);
    run({"load and execute",
         0xBFC0648Cu,
         {k0(kPaths), 0x801F0000u, 0x10},
         [&](CPUState* ctx) {
             console("")(ctx);
             install(1, kDescStream);
             stream_file(file);
             put_string(kPaths, "st:prog.exe");
             std::memset(ram() + kBss, 0xCC, 16);
             set_word(0x8558 + 0x20, 0x11);
             set_word(0x8558 + 0x24, 0x22);
         },
         [&](const CPUState&) {
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x150000), program_text().size()),
                       program_text());
             const Seen p = seen();
             EXPECT_EQ(p.a0, 1u);
             EXPECT_EQ(p.a1, 0u);
             EXPECT_EQ(p.sp, 0x801F0010u);
             EXPECT_EQ(p.fp, 0x801F0010u);
             EXPECT_EQ(p.gp, 0x1234u);
             expect_bss_cleared();
             EXPECT_EQ(word(0x8554), 0x11u);
             EXPECT_EQ(word(0x8550), 0x22u);
             EXPECT_EQ(word(0x8558 + 0x20), 0x801F0000u);
             EXPECT_EQ(word(0x8558 + 0x24), 0x10u);
             EXPECT_EQ(word(fcb(2)), 0u);
             // No load-failure message: only the program's end and the final word.
             std::string want = rom_text(0xBFC09A4Cu) + rom_text(0xBFC09A68u);
             for (char& ch : want)
                 if (ch == '\n') ch = '\r';
             EXPECT_EQ(output(), want);
         },
         load_and_execute_loop()});
}

// ---- code patches and CD-ROM driver words ----------------------------------------------------------------------

TEST(BiosCodePatches, RewritesAndResults) {
    struct P {
        uint32_t entry, result, w8, w12, w20, kernel_at, kernel_value;
    };
    constexpr uint32_t kSite = 0x30000u, kKeep = 0x5A5A5A5Au;
    const P cases[] = {
        {0xBFC08078u, 1, 0x10000000u, 0, 0, 0x4BFC, 1},
        {0xBFC080ACu, 1, 0x10000009u, 0, kKeep, 0x4C04, 200},
        {0xBFC080D0u, 1, 0x10000009u, 0, kKeep, 0x4C04, 40},
    };
    for (const P& p : cases) {
        run({"code patch",
             p.entry,
             {k0(kSite)},
             [](CPUState*) {
                 for (uint32_t o = 0; o < 32; o += 4) set_word(kSite + o, kKeep);
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), p.result) << std::hex << p.entry;
                 EXPECT_EQ(word(kSite + 8), p.w8);
                 EXPECT_EQ(word(kSite + 12), p.w12);
                 EXPECT_EQ(word(kSite + 16), kKeep);
                 EXPECT_EQ(word(kSite + 20), p.w20);
                 EXPECT_EQ(word(p.kernel_at), p.kernel_value);
             }});
    }
    run({"response bytes",
         0xBFC03CECu,
         {k0(kBuf), k0(kBuf + 1)},
         [](CPUState*) {
             ram()[0x5EED] = 1;
             ram()[0x5EEC] = 0x80;
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0x80u);
             EXPECT_EQ(ram()[kBuf], 1);
             EXPECT_EQ(ram()[kBuf + 1], 0x80);
         }});
    run({"acknowledge flag",
         0xBFC03D0Cu,
         {1, 0},
         [](CPUState*) { set_word(0x5EDC, 1); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(0x5EDC), 0u);
             EXPECT_EQ(c.gpr[4], 0x5EDCu);
         }});
}

// A block device that claims a block size of 0: the read's division meets the zero-divisor check, whose BREAK
// in BIOS code halts through the fatal halt naming the routine and the address, natively and interpreted.
TEST(BiosFaultsDeathTest, BreakInTheBlockReadHalts) {
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
        SCOPED_TRACE(interpreted ? "interpreted" : "native");
        auto read_block = [&] {
            CPUState ctx{};
            base(&ctx);
            install(0, kDescBlock);
            set_word(slot(0) + 8, 0);
            open_block(2, slot(0), 1);
            ctx.gpr[4] = 2;
            ctx.gpr[5] = k0(kBuf);
            ctx.gpr[6] = 256;
            if (interpreted) {
                ctx.pc = kRead;
                uint64_t steps = 0;
                psx_interp_run_for_test(&ctx, kSentinel, 1000000, &steps);
            } else {
                run_mixed(&ctx, kRead, kSentinel);
            }
        };
        EXPECT_EXIT(read_block(), ::testing::ExitedWithCode(1),
                    "BREAK @ PC=0xBFC2[0-9A-F]+, code=0x01C00\nBIOS fault: BREAK at PC=0xBFC2[0-9A-F]+ in routine "
                    "0x1FC2[0-9A-F]+, guest address 0xBFC2[0-9A-F]+, last kernel call");
    }
    psx_bios_registry_reset_for_test();
}

}  // namespace files_test
