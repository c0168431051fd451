// The formatted-print engine byte for byte: every directive, flag, width and precision, the fill pieces
// and the output calls, natively and interpreted in lockstep, against the host's snprintf where the two
// agree; the BIOS printf and its string writer down to the putchar kernel call, and a guest program's
// printf through the A0 table reaching the runtime's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

constexpr uint32_t kFormat = 0x10000u, kArgs = 0x10400u, kStr = 0x10800u, kStr2 = 0x10900u;
constexpr uint32_t kOut = 0x20000u;   // the output routine under test
constexpr uint32_t kPutc = 0x20400u;  // stands in for the B0 vector: logs each putchar
constexpr uint32_t kLog = 0x22000u;   // +0 bytes written, +4 calls, +8 opaque word, +16 (a0, a1) per call
constexpr uint32_t kText = 0x23000u;  // the bytes handed over, in order
constexpr uint32_t kFn = 0x23800u;    // the kernel function number of each putchar
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kOpaque = 0x00C0FFEEu;
constexpr uint32_t kSpaceRun = 0xBFC1E278u, kPercentText = 0xBFC09F00u;

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t word_at(uint32_t a) { return psx_read_word(0x80000000u | a); }
void put_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
uint32_t g(uint32_t a) { return 0x80000000u | a; }

const uint32_t kOutCode[] = {0x3c088002u, 0x8d092004u, 0x00000000u, 0x000950c0u, 0x01485021u, 0xad442010u,
                             0xad452014u, 0x25290001u, 0xad092004u, 0xad062008u, 0x8d092000u, 0x00000000u,
                             0x01285021u, 0x908b0000u, 0x24840001u, 0xa14b3000u, 0x24a5ffffu, 0x254a0001u,
                             0x14a0fffau, 0x25290001u, 0x03e00008u, 0xad092000u};
const uint32_t kPutcCode[] = {0x3c088002u, 0x8d0a2000u, 0x00000000u, 0x01485821u, 0xa1643000u,
                              0xa1693800u, 0x254a0001u, 0x03e00008u, 0xad0a2000u};
const uint32_t kVectorCode[] = {0x08008100u, 0x00000000u};  // j kPutc

void put_code(uint32_t a, const uint32_t* w, size_t n) {
    for (size_t i = 0; i < n; ++i) put_word(a + 4 * i, w[i]);
}

std::string output() { return std::string(reinterpret_cast<const char*>(ram() + kText), word_at(kLog)); }
uint32_t calls() { return word_at(kLog + 4); }
struct OutCall {
    uint32_t a0, a1;
    bool operator==(const OutCall& o) const { return a0 == o.a0 && a1 == o.a1; }
};
std::vector<OutCall> out_calls() {
    std::vector<OutCall> v;
    for (uint32_t n = 0; n < calls(); ++n) v.push_back({word_at(kLog + 16 + 8 * n), word_at(kLog + 20 + 8 * n)});
    return v;
}
std::ostream& operator<<(std::ostream& os, const OutCall& c) {
    char b[40];
    std::snprintf(b, sizeof b, "(%08X, %u)", c.a0, c.a1);
    return os << b;
}

// What reached the runtime's log through the debug console port since the last reset.
std::string tty() {
    char b[4096];
    const uint32_t n = psx_guest_tty_snapshot(b, sizeof b, nullptr);
    return std::string(b, n);
}

// Runs `entry` from a booted machine prepared by `setup`, checks, and replays it in lockstep.
void run(const std::string& name, uint32_t entry, const std::function<void(CPUState*)>& setup,
         const std::function<void(const CPUState&)>& check) {
    run_checked(
        name, entry, kSentinel,
        [&](CPUState* ctx) {
            boot(ctx);
            copy_kernel();
            ctx->cop0[PSX_COP0_SR] = 0;
            ctx->gpr[29] = kSp;
            ctx->gpr[31] = kSentinel;
            put_code(kOut, kOutCode, std::size(kOutCode));
            put_code(kPutc, kPutcCode, std::size(kPutcCode));
            setup(ctx);
        },
        [&](const CPUState& ctx) {
            check(ctx);
            EXPECT_EQ(ctx.gpr[29], kSp) << "stack pointer restored";
            for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) EXPECT_EQ(ctx.gpr[r], 0x5000u + r) << "s register " << r;
        });
}

// One engine call: format, argument words (a string argument is written by the case's setup).
struct Print {
    std::string format;
    std::vector<uint32_t> args;
    std::string want;
    int32_t result;  // the engine's v0; INT32_MIN: the length of `want`
    bool host;       // the host's snprintf prints the same
};

void run_engine(const Print& p, const std::function<void()>& more = {},
                const std::function<void(const CPUState&)>& extra = {}) {
    run(
        "engine \"" + p.format + "\"", 0xBFC088F0u,
        [&](CPUState* c) {
            std::memcpy(ram() + kFormat, p.format.c_str(), p.format.size() + 1);
            for (size_t i = 0; i < p.args.size(); ++i) put_word(kArgs + 4 * i, p.args[i]);
            for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) c->gpr[r] = 0x5000u + r;
            c->gpr[4] = g(kOut);
            c->gpr[5] = kOpaque;
            c->gpr[6] = g(kFormat);
            c->gpr[7] = g(kArgs);
            if (more) more();
        },
        [&](const CPUState& c) {
            EXPECT_EQ(output(), p.want);
            EXPECT_EQ(int32_t(c.gpr[2]), p.result == INT32_MIN ? int32_t(p.want.size()) : p.result);
            if (calls()) {
                EXPECT_EQ(word_at(kLog + 8), kOpaque) << "the opaque word reaches the output routine";
            }
            if (extra) {
                extra(c);
            }
        });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
std::string host_print(const Print& p) {
    uint32_t a[6] = {};
    for (size_t i = 0; i < p.args.size() && i < 6; ++i) a[i] = p.args[i];
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, p.format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5]);
    return std::string(buf, n < 0 ? 0 : size_t(n));
}
#pragma GCC diagnostic pop

void run_table(const std::vector<Print>& cases) {
    for (const Print& p : cases) {
        run_engine(p);
        if (p.host) {
            EXPECT_EQ(host_print(p), p.want) << "host, format \"" << p.format << "\"";
        }
    }
}

constexpr int32_t kLen = INT32_MIN;

TEST(RomPrint, LiteralTextAndPercent) {
    run_engine({"", {}, "", 0, true}, {}, [](const CPUState&) { EXPECT_EQ(calls(), 0u); });
    run_engine({"abc", {}, "abc", 3, true}, {}, [](const CPUState&) {
        EXPECT_EQ(out_calls(), (std::vector<OutCall>{{g(kFormat), 3}}));
    });
    run_engine({"x%", {}, "x%", -1, false}, {}, [](const CPUState&) {
        EXPECT_EQ(out_calls(), (std::vector<OutCall>{{g(kFormat), 1}, {kPercentText, 1}}));
    });
    run_engine({"a%%b", {}, "a%b", 3, true}, {}, [](const CPUState&) {
        // the run before the directive, the percent field from the buffer, the run after it
        const auto v = out_calls();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0], (OutCall{g(kFormat), 1}));
        EXPECT_EQ(v[2], (OutCall{g(kFormat) + 3, 1}));
    });
    // A format ending after flags makes the NUL the letter: one percent sign, and the count.
    run_engine({"ab%-", {}, "ab%", 3, false});
    // An unrecognised letter prints the percent sign and the letter, whatever the width.
    run_engine({"%5y|", {}, "%y|", 3, false});
    run_engine({"%5%|", {}, "    %|", kLen, false});
    run_engine({"%-3%|", {}, "%  |", kLen, true});
}

TEST(RomPrint, SignedAndUnsignedIntegers) {
    run_table({
        {"%d", {0}, "0", kLen, true},
        {"%d", {42}, "42", kLen, true},
        {"%i", {uint32_t(-42)}, "-42", kLen, true},
        {"%d", {0x80000000u}, "-2147483648", kLen, true},
        {"%6d|", {uint32_t(-42)}, "   -42|", kLen, true},
        {"%06d", {uint32_t(-42)}, "-00042", kLen, true},
        {"%+d", {42}, "+42", kLen, true},
        {"% d", {42}, " 42", kLen, true},
        {"%+ d", {42}, "+42", kLen, true},
        {"% +d", {uint32_t(-42)}, "-42", kLen, true},
        {"%.5d", {42}, "00042", kLen, true},
        {"%8.5d|", {uint32_t(-42)}, "  -00042|", kLen, true},
        {"%-8d|", {42}, "42      |", kLen, true},
        {"%ld", {7}, "7", kLen, true},
        {"%u", {0xFFFFFFFFu}, "4294967295", kLen, true},
        {"%+u", {5}, "5", kLen, false},  // no sign without the signed flag
        {"% u", {5}, "5", kLen, false},
        {"%D %U", {uint32_t(-3), uint32_t(-3)}, "-3 4294967293", kLen, false},
        // The zero fill widens the precision, even when left-justified, and over a given precision.
        {"%-05d|", {42}, "00042|", kLen, false},
        {"%05.3d|", {42}, "00042|", kLen, false},
        // A precision of 0 keeps the digit of 0.
        {"%.0d", {0}, "0", kLen, false},
        // Two l: the second is the letter.
        {"%lld", {1}, "%ld", kLen, false},
        {"%hd", {1}, "%hd", kLen, false},
    });
}

TEST(RomPrint, OtherBasesAndPrefixes) {
    run_table({
        {"%x", {0xBEEF}, "beef", kLen, true},
        {"%X", {0xBEEF}, "BEEF", kLen, true},
        {"%x", {0xFFFFFFFFu}, "ffffffff", kLen, true},
        {"%#x", {255}, "0xff", kLen, true},
        {"%#X", {255}, "0XFF", kLen, true},
        {"%#x", {0}, "0x0", kLen, false},  // the prefix stays on 0 outside base 8
        {"%#o", {8}, "010", kLen, true},
        {"%#.3o", {8}, "010", kLen, true},
        {"%#o", {0}, "0", kLen, true},
        {"%o", {8}, "10", kLen, true},
        {"%#10x|", {255}, "      0xff|", kLen, true},
        {"%#010x|", {255}, "0x00000000ff|", kLen, false},  // zeros to the width, then the prefix,
        {"%b", {5}, "101", kLen, false},
        {"%#b", {5}, "0b101", kLen, false},
        {"%p", {0x1F}, "    0x1f", kLen, false},  // width 8 and the prefix, whatever was given
        {"%-20p|", {0x1F}, "0x1f    |", kLen, false},
        {"%.8p", {0x1F}, "0x0000001f", kLen, false},
    });
}

TEST(RomPrint, Ordinals) {
    const struct {
        uint32_t v;
        const char* want;
    } k[] = {{1, "1st"},     {2, "2nd"},     {3, "3rd"},   {4, "4th"},   {11, "11th"},
             {12, "12th"},   {13, "13th"},   {21, "21st"}, {22, "22nd"}, {101, "101st"},
             {111, "111th"}, {112, "112th"}, {0, "0th"},   {23, "23rd"}, {1013, "1013th"}};
    std::vector<Print> cases;
    for (const auto& c : k) cases.push_back({"%N", {c.v}, c.want, kLen, false});
    cases.push_back({"%.5N", {7}, "007th", kLen, false});
    cases.push_back({"%6N|", {2}, "   2nd|", kLen, false});
    run_table(cases);
}

TEST(RomPrint, WidthAndPrecisionLimitsAndStars) {
    run_table({
        {"%100d|", {1}, std::string(89, ' ') + "1|", kLen, false},  // width at most 90
        {"%.80d", {1}, std::string(59, '0') + "1", kLen, false},    // precision at most 60
        {"%*d|", {5, 42}, "   42|", kLen, true},
        {"%*d|", {uint32_t(-7), 42}, "42     |", kLen, true},
        {"%.*d", {uint32_t(-3), 4}, "004", kLen, false},  // the absolute value, not "no precision"
        {"%.*d", {3, 4}, "004", kLen, true},
        {"%*.*d|", {6, 3, 4}, "   004|", kLen, true},
        {"%.*d", {0x80000000u, 4}, "4", kLen, false},  // stays negative: no precision
        // Every width path ends at 90: a '*' of INT_MIN (negated, still negative), digits that overflow 32 bits
        // or wrap to a small number. The zero fill that follows stays inside the conversion buffer.
        {"%*d|", {0x80000000u, 5}, "5" + std::string(89, ' ') + "|", kLen, false},
        {"%0*d|", {0x80000000u, uint32_t(-5)}, "-" + std::string(88, '0') + "5|", kLen, false},
        {"%+02147483648d|", {5}, "+" + std::string(88, '0') + "5|", kLen, false},
        {"%4294967297d|", {5}, std::string(89, ' ') + "5|", kLen, false},
        {"%-99999999999c|", {'q'}, "q" + std::string(89, ' ') + "|", kLen, false},
    });
}

// Flag characters after the width count as before it: "%2-d" is left-justified.
TEST(RomPrint, FlagsAfterTheWidth) {
    run_table({
        {"%2-d|", {5}, "5 |", kLen, false},
        {"%3+d|", {5}, " +5|", kLen, false},
        {"%4 0d|", {5}, " 005|", kLen, false},
        {"%*-d|", {3, 5}, "5  |", kLen, false},
        {"%5=-d|", {7}, "  7  |", kLen, false},  // the centre flag still wins over '-'
        {"%2#x|", {255}, "0xff|", kLen, false},
        {"%3-", {}, "%", 1, false},  // flags then the end of the format: as before
    });
}

TEST(RomPrint, FillPiecesAndCentring) {
    const auto spaces = [](uint32_t n) { return OutCall{kSpaceRun, n}; };
    run_engine(
        {"%=10s", {g(kStr)}, "   abc    ", kLen, false},
        [] { std::strcpy(reinterpret_cast<char*>(ram() + kStr), "abc"); },
        [&](const CPUState&) {
            EXPECT_EQ(out_calls(), (std::vector<OutCall>{spaces(3), {g(kStr), 3}, spaces(4)}));
        });
    run_engine(
        {"%-5s", {g(kStr)}, "ab   ", kLen, true}, [] { std::strcpy(reinterpret_cast<char*>(ram() + kStr), "ab"); },
        [&](const CPUState&) {
            EXPECT_EQ(out_calls(), (std::vector<OutCall>{{g(kStr), 2}, spaces(3)}));
        });
    run_engine({"%60c", {'z'}, std::string(59, ' ') + "z", kLen, true}, {}, [&](const CPUState&) {
        const auto v = out_calls();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0], spaces(52));
        EXPECT_EQ(v[1], spaces(7));
        EXPECT_EQ(v[2].a1, 1u);
    });
    // '-' with '=' centres; a negative '*' width with '=' left-justifies.
    run_table({
        {"%-=7d|", {42}, "  42   |", kLen, false},
        {"%=*d|", {uint32_t(-6), 42}, "42    |", kLen, false},
        {"%=6d|", {123456789}, "123456789|", kLen, false},  // longer than the width: whole, no fill
        {"%=1d|", {4}, "4|", kLen, false},
    });
}

TEST(RomPrint, CharactersStringsAndVisibleStrings) {
    run_table({
        {"%c", {0x141}, "A", kLen, false},
        {"%.3c|", {'q'}, "qqq|", kLen, false},
        {"%5.0c|", {'q'}, "     |", kLen, false},
        {"%-3c|", {'q'}, "q  |", kLen, true},
        {"%r-|", {}, "-|", kLen, false},  // the character after the letter, from the format
        {"%.4r*|", {}, "****|", kLen, false},
    });
    auto with = [](const std::string& s) { return [s] { std::memcpy(ram() + kStr, s.c_str(), s.size() + 1); }; };
    run_engine({"[%s]", {0}, "[(null)]", kLen, false});
    run_engine({"[%.2s]", {g(kStr)}, "[he]", kLen, true}, with("hello"), [](const CPUState&) {
        EXPECT_EQ(out_calls()[1], (OutCall{g(kStr), 2})) << "the caller's own bytes";
    });
    run_engine({"[%8.3s]", {g(kStr)}, "[     hel]", kLen, true}, with("hello"));
    run_engine({"[%.9s]", {g(kStr)}, "[hello]", kLen, true}, with("hello"));
    run_engine({"[%s%s]", {g(kStr), g(kStr2)}, "[abcd]", kLen, true}, [] {
        std::strcpy(reinterpret_cast<char*>(ram() + kStr), "ab");
        std::strcpy(reinterpret_cast<char*>(ram() + kStr2), "cd");
    });
    run_engine({"%v", {g(kStr)}, "a^Ib^_^@", kLen, false}, with("a\tb\x7F\xC0"));
    run_engine({"%.2v", {g(kStr)}, "a^", kLen, false}, with("a\tb"));
    run_engine({"%v", {g(kStr)}, std::string(99, 'x'), kLen, false}, with(std::string(150, 'x')));
    run_engine({"%v",
                {g(kStr)},
                [] {
                    std::string s;
                    for (int i = 0; i < 50; ++i) s += "^A";
                    return s;
                }(),
                kLen,
                false},
               with(std::string(60, '\x01')));
}

TEST(RomPrint, CountStoreAndFloatingPointSkip) {
    run_engine({"ab%n|%d", {g(kStr), 7}, "ab|7", kLen, false}, {},
               [](const CPUState&) { EXPECT_EQ(word_at(kStr), 2u); });
    // From an argument pointer on a multiple of 8 the next argument lies 8 bytes further on; no fill.
    run_engine({"%8f|%d", {1, 2, 3, 4, 5}, "|3", kLen, false});
    // From 4 above a multiple of 8: aligned up by 4, then 8 further.
    run(
        "engine, floating point from a pointer 4 above a multiple of 8", 0xBFC088F0u,
        [](CPUState* c) {
            std::strcpy(reinterpret_cast<char*>(ram() + kFormat), "%e|%d");
            for (uint32_t i = 0; i < 4; ++i) put_word(kArgs + 4 + 4 * i, i + 1);
            for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) c->gpr[r] = 0x5000u + r;
            c->gpr[4] = g(kOut);
            c->gpr[6] = g(kFormat);
            c->gpr[7] = g(kArgs + 4);
        },
        [](const CPUState&) { EXPECT_EQ(output(), "|4"); });
}

// The BIOS printf hands each byte, sign-extended, to B0:3D through its string writer, and nowhere else.
TEST(RomPrint, BiosPrintfReachesPutchar) {
    run(
        "printf", 0xBFC04F64u,
        [](CPUState* c) {
            put_code(0xB0, kVectorCode, std::size(kVectorCode));
            psx_guest_tty_reset();
            std::strcpy(reinterpret_cast<char*>(ram() + kFormat), "n=%d s=%s\xE9\n");
            std::strcpy(reinterpret_cast<char*>(ram() + kStr), "ok");
            for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) c->gpr[r] = 0x5000u + r;
            c->gpr[4] = g(kFormat);
            c->gpr[5] = uint32_t(-12);
            c->gpr[6] = g(kStr);
        },
        [](const CPUState& c) {
            EXPECT_EQ(output(), "n=-12 s=ok\xE9\n");
            EXPECT_EQ(c.gpr[2], 12u);
            for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ram()[kFn + i], 0x3D) << i;
            EXPECT_EQ(tty(), "") << "the writer leaves the log to the console, so each byte reaches it once";
            EXPECT_EQ(c.gpr[31], kSentinel);
        });
}

// The debug printf: its own small format language, straight to the debug console port.
TEST(RomPrint, DebugPrintf) {
    const struct {
        std::string format;
        std::vector<uint32_t> args;  // a1, a2, a3, then the caller's stack words from sp + 16
        std::string want;
    } cases[] = {
        {"", {}, ""},
        {"plain", {}, "plain"},
        {"100%%", {}, "100%"},
        {"%d|%d|%i", {uint32_t(-5), 0x80000000u, 7}, "-5|-2147483648|7"},
        {"%u", {0xFFFFFFFFu}, "4294967295"},
        {"%x|%x|%x", {0, 0x1F, 0xDEADBEEFu}, "0|1F|DEADBEEF"},
        {"%p", {0x1F}, "0x0000001F"},
        {"[%5s][%1s][%3s]", {kStr, kStr2, 0}, "[   ab][abc][   ]"},
        {"%5d", {42}, "42"},
        {"%c", {0x141}, "A"},
        {"%ld|", {9}, "<unknown conversion: %l>d|"},
        {"%q%d", {3}, "<unknown conversion: %q>3"},
        {"end%", {}, "end%"},
        {"end%12", {}, "end%"},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
    };
    for (const auto& k : cases) {
        run(
            "debug printf \"" + k.format + "\"", 0xBFC091ECu,
            [&k](CPUState* c) {
                psx_guest_tty_reset();
                std::memcpy(ram() + kFormat, k.format.c_str(), k.format.size() + 1);
                std::strcpy(reinterpret_cast<char*>(ram() + kStr), "ab");
                std::strcpy(reinterpret_cast<char*>(ram() + kStr2), "abc");
                for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) c->gpr[r] = 0x5000u + r;
                c->gpr[4] = g(kFormat);
                for (size_t i = 0; i < k.args.size(); ++i) {
                    const uint32_t v = (k.args[i] == kStr || k.args[i] == kStr2) ? g(k.args[i]) : k.args[i];
                    if (i < 3)
                        c->gpr[5 + i] = v;
                    else
                        put_word((kSp & 0x1FFFFFu) + 16 + 4 * uint32_t(i - 3), v);
                }
            },
            [&k](const CPUState&) { EXPECT_EQ(tty(), k.want); });
    }
    run(
        "debug printf of a null format", 0xBFC091ECu,
        [](CPUState* c) {
            psx_guest_tty_reset();
            for (int r : {16, 17, 18, 19, 20, 21, 22, 23, 30}) c->gpr[r] = 0x5000u + r;
            c->gpr[4] = 0;
        },
        [](const CPUState&) { EXPECT_EQ(tty(), ""); });
}

// A guest program (tests/guest/bios_printf.c) calls printf through the A0 table on the kernel that start-up
// left; its text reaches the runtime's log, the same natively (BIOS routines through the dispatch loop) and
// interpreted, with the same registers, clock and RAM at the end.
TEST(RomPrint, GuestPrintfThroughA0ReachesTheLog) {
    const std::string want = "printf through A0:3F\n-42|   ok|be  |z|DEADBEEF|%\n";
    run_program_on_kernel(ZP_GUEST_DIR "/bios_printf.exe", [&want](const CPUState& c, const char* how) {
        EXPECT_EQ(tty(), want) << how;
        EXPECT_EQ(c.gpr[2], want.size()) << how << ": printf's results, the characters written";
    });
}

}  // namespace
