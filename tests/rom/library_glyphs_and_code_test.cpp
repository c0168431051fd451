// The kernel library's glyphs and code routines: the Shift-JIS glyph lookup and its artwork, the code hash,
// the flag setters and the patch routines, the call-table hook, and the halts on misaligned pointers. Each
// case runs as library_test.cpp's do (tests/rom/library_fixture.h).
#include "tests/rom/library_fixture.h"

// ---- Shift-JIS glyphs -----------------------------------------------------------------------------------

namespace library_test {

// The range table's answer, read from the image the way the lookup reads it (entry 0's code never compared).
uint32_t reference_index(uint32_t code) {
    code &= 0xFFFF;
    if (((code - 0x8140) & 0xFFFF) >= 0x1733) return 0;
    auto entry = [](uint32_t i, uint32_t half) {
        const uint32_t w = rom_word(0x1FC0A1B8u + 4 * i);
        return half ? w >> 16 : w & 0xFFFF;
    };
    uint32_t i = 1;
    while (code >= entry(i, 0)) ++i;
    return (code + entry(i - 1, 1) - entry(i - 1, 0)) & 0xFFFF;
}

TEST(RomLibrary, GlyphIndexAndAddress) {
    const struct {
        uint32_t code, index, address;  // address 0: from the font base and the index
    } cases[] = {
        {0x813F, 0, 0xFFFFFFFFu},
        {0x9873, 0, 0xFFFFFFFFu},
        {0x84BF, ~0u, 0xFFFFFFFFu},
        {0x889E, ~0u, 0xFFFFFFFFu},
        {0x8800, ~0u, 0xFFFFFFFFu},
        {0x8140, 0, 0xBFC66000u},
        {0x18140, 0, 0xBFC66000u},
        {0x8141, 1, 0},
        {0x817E, 62, 0},
        {0x8180, 63, 0},
        {0x82A0, ~0u, 0},
        {0x84BE, ~0u, 0},
        {0x889F, 0, 0xBFC69D68u},
        {0x88FC, 93, 0},
        {0x8940, 94, 0},
        {0x9340, ~0u, 0},
        {0x9872, 2964, 0},
        {0xFFFF9872u, 2964, 0},
    };
    for (const auto& k : cases) {
        const uint32_t index = k.index == ~0u ? reference_index(k.code) : k.index;
        EXPECT_EQ(reference_index(k.code), index) << std::hex << k.code;
        const bool first = ((k.code + 0x7EC0) & 0xFFFF) < 0x37F, second = ((k.code + 0x7761) & 0xFFFF) < 0xFD4;
        const uint32_t address = k.address ? k.address : (first ? 0xBFC66000u : 0xBFC69D68u) + 30 * index;
        if (k.address == 0) {
            EXPECT_TRUE(first || second) << std::hex << k.code;
        }
        run({"glyph index", 0xBFC03DE0u, args(k.code, 0x1111, 0x2222, 0x3333), [&k, index](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], index) << std::hex << k.code;
                 EXPECT_EQ(c.gpr[6], 0x2222u);  // a2 stays: the address lookup keeps its font base there
             }});
        run({"glyph address", 0xBFC03E70u, args(k.code),
             [&k, address](const CPUState& c) { EXPECT_EQ(c.gpr[2], address) << std::hex << k.code; }});
    }
}

// The glyph at a guest address, read through the guest's bus: 15 rows of 16 pixels, the first byte of a
// row its left half, bit 15 of a row its leftmost pixel.
std::vector<uint16_t> glyph_rows(uint32_t address) {
    std::vector<uint16_t> rows;
    for (uint32_t r = 0; r < 15; ++r)
        rows.push_back(uint16_t(psx_read_byte(address + 2 * r) << 8 | psx_read_byte(address + 2 * r + 1)));
    return rows;
}

std::vector<uint16_t> picture(const std::vector<std::string>& lines) {
    std::vector<uint16_t> rows;
    for (const std::string& l : lines) {
        uint16_t bits = 0;
        for (size_t x = 0; x < 16; ++x) bits |= uint16_t(l.at(x) == '#') << (15 - x);
        rows.push_back(bits);
    }
    return rows;
}

// The address the lookup gives, natively and interpreted in lockstep, with the glyph read there at the end.
std::vector<uint16_t> looked_up_glyph(uint32_t code) {
    std::vector<uint16_t> rows;
    run({"glyph address", 0xBFC03E70u, args(code), [&rows, code](const CPUState& c) {
             EXPECT_NE(c.gpr[2], 0xFFFFFFFFu) << std::hex << code;
             rows = glyph_rows(c.gpr[2]);
         }});
    return rows;
}

TEST(RomLibrary, GlyphArtwork) {
    const struct {
        uint32_t code;  // full-width "I", minus and "j"
        std::vector<std::string> lines;
    } drawn[] = {
        {0x8268,
         {".....######.....", ".....######.....", ".......##.......", ".......##.......", ".......##.......",
          ".......##.......", ".......##.......", ".......##.......", ".......##.......", ".......##.......",
          ".......##.......", ".......##.......", ".....######.....", ".....######.....", "................"}},
        {0x817C,
         {"................", "................", "................", "................", "................",
          "................", "...##########...", "...##########...", "................", "................",
          "................", "................", "................", "................", "................"}},
        {0x828A,
         {".........##.....", ".........##.....", "................", "................", ".......####.....",
          ".......####.....", ".........##.....", ".........##.....", ".........##.....", ".........##.....",
          "...##....##.....", "...##....##.....", ".....####.......", ".....####.......", "................"}},
    };
    for (const auto& d : drawn) EXPECT_EQ(looked_up_glyph(d.code), picture(d.lines)) << std::hex << d.code;

    // Every printable ASCII character has a full-width glyph of its own with a clear line gap; the space is
    // blank. Digits and letters lie in runs; the rest is listed in ASCII order from "!".
    std::vector<uint32_t> codes;
    const uint32_t punctuation[] = {0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169,
                                    0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E, 0x8146,
                                    0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x816D, 0x815F,
                                    0x816E, 0x814F, 0x8151, 0x814D, 0x816F, 0x8162, 0x8170, 0x8160};
    codes.assign(std::begin(punctuation), std::end(punctuation));
    for (uint32_t i = 0; i < 10; ++i) codes.push_back(0x824F + i);
    for (uint32_t i = 0; i < 26; ++i) codes.push_back(0x8260 + i), codes.push_back(0x8281 + i);
    ASSERT_EQ(codes.size(), 94u);
    std::vector<std::vector<uint16_t>> seen;
    for (uint32_t code : codes) {
        const std::vector<uint16_t> rows = looked_up_glyph(code);
        ASSERT_EQ(rows.size(), 15u);
        EXPECT_NE(rows, std::vector<uint16_t>(15, 0)) << std::hex << code << " drawn";
        EXPECT_EQ(rows[14], 0) << std::hex << code << " keeps its line gap";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), rows), 0) << std::hex << code << " has a glyph of its own";
        seen.push_back(rows);
    }

    // Codes we have no artwork for get a blank glyph inside the fonts' ranges: the ideographic space, kana,
    // kanji of both fonts, and the codes between the first font's glyphs and the end of its address range.
    for (uint32_t code : {0x8140u, 0x82A0u, 0x8340u, 0x83D4u, 0x83D5u, 0x8440u, 0x84BEu, 0x889Fu, 0x9872u})
        EXPECT_EQ(looked_up_glyph(code), std::vector<uint16_t>(15, 0)) << std::hex << code;
}

}  // namespace library_test

// ---- code hash ------------------------------------------------------------------------------------------

namespace library_test {

uint32_t reference_hash(const std::vector<uint32_t>& words, const std::vector<uint8_t>& mask) {
    uint32_t h = 0x5810D659u, codes = 1;
    size_t m = 0;
    for (uint32_t w : words) {
        if (codes == 1) codes = mask[m++] | 0x100u;
        switch (codes & 3) {
        case 1: w &= 0xFFFF0000u; break;
        case 2: w &= 0xFC000000u; break;
        case 3: w = 0; break;
        default: break;
        }
        uint32_t t = (w >> 16) ^ w ^ 0x3Du;
        w = t * 9u;
        w ^= w >> 4;
        w *= 0x27D4EB2Fu;
        w ^= w >> 15;
        h = (w + h) * 0xB503198Fu;
        codes >>= 2;
    }
    return h;
}

TEST(RomLibrary, CodeHash) {
    std::vector<uint32_t> counting(16);
    for (uint32_t i = 0; i < 16; ++i) counting[i] = i;
    const struct {
        const char* name;
        std::vector<uint32_t> words;
        std::vector<uint8_t> mask;
        uint32_t want;
    } cases[] = {
        {"no words", {}, {0x55}, 0x5810D659u},
        {"16 zero words", std::vector<uint32_t>(16, 0), {0, 0, 0, 0}, 0x516A3159u},
        {"whole word", {0x12345678u}, {0}, 0x801125DBu},
        {"upper half", {0x12345678u}, {1}, 0xF1566573u},
        {"opcode", {0x12345678u}, {2}, 0x98A114F1u},
        {"left out", {0x12345678u}, {3}, 0x4CC2D51Fu},
        {"zero word", {0}, {0}, 0x4CC2D51Fu},
        {"codes 0-3 repeating", counting, {0xE4, 0xE4, 0xE4, 0xE4}, 0xFE3B5594u},
        {"five words read two mask bytes", {1, 2, 3, 4, 5}, {0x1B, 0x02}, 0},
    };
    constexpr uint32_t kWords = 0x11000u, kMask = 0x11100u;
    for (const auto& k : cases) {
        const uint32_t want = k.want ? k.want : reference_hash(k.words, k.mask);
        EXPECT_EQ(reference_hash(k.words, k.mask), want) << k.name;
        run({k.name, 0xBFC07DBCu,
             then(args(g(kWords), g(kMask), uint32_t(k.words.size())),
                  [&k] {
                      for (size_t i = 0; i < k.words.size(); ++i) put_word(kWords + 4 * i, k.words[i]);
                      std::memset(ram() + kMask, 0xFF, 8);  // a byte read too many would change the hash
                      std::memcpy(ram() + kMask, k.mask.data(), k.mask.size());
                  }),
             [want](const CPUState& c) { EXPECT_EQ(c.gpr[2], want); }});
    }
}

}  // namespace library_test

// ---- code patches and flag setters ----------------------------------------------------------------------

namespace library_test {

TEST(RomLibrary, FlagSettersAndChannelQuery) {
    const struct {
        uint32_t entry, word, value, v0;
    } setters[] = {{0xBFC07704u, 0xAEF4, 1, 0x10000}, {0xBFC07714u, 0xAEF0, 1, 0x10000},
                   {0xBFC07724u, 0xAEEC, 1, 0x10000}, {0xBFC07734u, 0xAEE8, 1, 0x10000},
                   {0xBFC07744u, 0xAEE8, 0, 0x10000}, {0xBFC07750u, 0x4C44, 1, 0}};
    for (const auto& s : setters)
        run({"flag setter", s.entry, [&s](CPUState*) { put_word(s.word, 0x77); },
             [&s](const CPUState& c) {
                 EXPECT_EQ(word_at(s.word), s.value) << std::hex << s.entry;
                 EXPECT_EQ(c.gpr[2], s.v0) << std::hex << s.entry;
             }});
    for (uint32_t port : {0u, 1u})
        run({"channel query", 0xBFC07944u,
             [port](CPUState*) {
                 put_word(0x4C10, 0x10);
                 put_word(0x4C14, 0x20);
                 put_word(0x4C54, port);
             },
             [port](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], port ? 0x20u : 0x10u);
                 EXPECT_EQ(c.gpr[3], 0x4C10u);
             }});
}

TEST(RomLibrary, PatchRoutinesRewriteTheRecognisedCode) {
    constexpr uint32_t kSite = 0x12000u;
    struct Pair {
        uint32_t i, j, value;
    };
    const struct {
        uint32_t entry, flag;
        std::vector<Pair> pairs;
        uint32_t branch;
    } routines[] = {
        {0xBFC0810Cu, 0xAEF0, {{3, 4, 0xBFC07734u}, {6, 7, 0xBFC07744u}}, 0x1000000Bu},
        {0xBFC0817Cu, 0xAEF0, {{1, 3, 0xBFC07734u}, {4, 7, 0xBFC07744u}}, 0x1000000Au},
        {0xBFC081ECu, 0xAEF0, {}, 0x10000002u},
        {0xBFC08220u, 0xAEF4, {}, 0x10000007u},
        {0xBFC08254u, 0xAEF4, {}, 0x10000005u},
        {0xBFC08288u, 0xAEEC, {{7, 8, 0x000040B0u}}, 0x1000000Fu},
        {0xBFC082DCu, 0xAEEC, {{3, 7, 0x000040B0u}}, 0x1000000Cu},
    };
    for (const auto& r : routines) {
        // Pair n points at 0x80050000 - 16 (a negative lower half) or 0x80051234 (a positive one).
        std::vector<uint32_t> code(20);
        for (uint32_t k = 0; k < 20; ++k) code[k] = 0x24000000u + k;
        std::vector<uint32_t> targets;
        for (size_t n = 0; n < r.pairs.size(); ++n) {
            const uint32_t lo = n == 0 ? 0xFFF0u : 0x1234u;
            code[r.pairs[n].i] = 0x3C020000u | 0x8005u;
            code[r.pairs[n].j] = (code[r.pairs[n].j] & 0xFFFF0000u) | lo;
            targets.push_back(0x80050000u + uint32_t(int32_t(int16_t(lo))));
        }
        run({"patch", r.entry,
             [&](CPUState* c) {
                 for (uint32_t k = 0; k < 20; ++k) put_word(kSite + 4 * k, code[k]);
                 c->gpr[4] = g(kSite);
             },
             [&](const CPUState& c) {
                 SCOPED_TRACE(std::to_string(r.entry));
                 EXPECT_EQ(c.gpr[2], 1u);
                 EXPECT_EQ(word_at(r.flag), 1u);
                 for (size_t n = 0; n < targets.size(); ++n)
                     EXPECT_EQ(word_at(targets[n] & 0x1FFFFFu), r.pairs[n].value) << "pair " << n;
                 EXPECT_EQ(word_at(kSite + 8), r.branch);
                 EXPECT_EQ(word_at(kSite + 12), 0u);
                 for (uint32_t k : {0u, 1u, 4u, 5u, 19u}) EXPECT_EQ(word_at(kSite + 4 * k), code[k]) << k;
                 EXPECT_EQ(word_at(kSp & 0x1FFFFFu), g(kSite)) << "the caller's a0 home slot";
             }});
    }
    // The family's routines that leave the recognised code as it is: result 2 at once, the code unchanged.
    for (uint32_t entry :
         {0xBFC08060u, 0xBFC08068u, 0xBFC08070u, 0xBFC0809Cu, 0xBFC080A4u, 0xBFC080F4u, 0xBFC080FCu, 0xBFC08104u})
        run({"patch left out", entry,
             [](CPUState* c) {
                 for (uint32_t k = 0; k < 20; ++k) put_word(kSite + 4 * k, 0x24000000u + k);
                 c->gpr[4] = g(kSite);
             },
             [entry](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], 2u) << std::hex << entry;
                 for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(word_at(kSite + 4 * k), 0x24000000u + k) << k;
             }});
}

}  // namespace library_test

// ---- call-table hook ------------------------------------------------------------------------------------

namespace library_test {

// A table getter called from code at kSite; the A0 vector logs each print (format, letter) and returns.
void run_getter(const std::string& name, uint32_t getter, const std::vector<uint32_t>& site,
                const std::function<void(const CPUState&)>& check) {
    constexpr uint32_t kSite = 0x12000u;
    run_checked(
        name, getter, g(kSite),
        [&](CPUState* ctx) {
            boot(ctx);
            copy_kernel();
            ctx->cop0[PSX_COP0_SR] = 0;
            ctx->gpr[29] = kSp;
            ctx->gpr[31] = g(kSite);
            for (size_t k = 0; k < site.size(); ++k) put_word(kSite + 4 * k, site[k]);
            put_compare(Cmp::Const, 0);
            put_word(0xA0, 0x08008000u);  // j 0x20000: the logging routine
            put_word(0xA4, 0);
        },
        [&](const CPUState& ctx) {
            check(ctx);
            EXPECT_EQ(ctx.gpr[29], kSp);
            EXPECT_EQ(ctx.gpr[31], g(kSite));
        });
}

TEST(RomLibrary, TableHookLetsEveryCallerHaveTheTable) {
    std::vector<uint32_t> code(16);
    for (uint32_t k = 0; k < 16; ++k) code[k] = 0x24000000u + k;
    const uint32_t kSite = 0x12000u;
    // An unrecognised caller is reported twice and still gets its table, whatever RAM 0x4C70 holds.
    for (const uint32_t getter : {0xBFC05BB0u, 0xBFC05BD8u}) {
        const bool b = getter == 0xBFC05BB0u;
        run_getter(b ? "B0 getter, unrecognised" : "C0 getter, unrecognised", getter, code, [&](const CPUState& c) {
            EXPECT_EQ(c.gpr[2], b ? 0x49CCu : 0x494Cu);
            ASSERT_EQ(calls(), 2u);
            EXPECT_EQ(call_a0(0), 0xBFC09D6Cu);
            EXPECT_EQ(call_a1(0), b ? 0x42u : 0x43u);
            EXPECT_EQ(call_a0(1), 0xBFC09DA0u);
            for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(word_at(kSite + 4 * k), code[k]) << "the code stays";
        });
    }
    // Words 0, 1 and 3 zero: a site patched before; no hash, no message. Word 2 is not looked at.
    std::vector<uint32_t> patched = code;
    patched[0] = patched[1] = patched[3] = 0;
    patched[2] = 0x10000002u;
    run_getter("B0 getter, patched site", 0xBFC05BB0u, patched, [](const CPUState& c) {
        EXPECT_EQ(c.gpr[2], 0x49CCu);
        EXPECT_EQ(calls(), 0u);
    });
    // Any of the three nonzero makes the hook look.
    for (const uint32_t k : {0u, 1u, 3u}) {
        std::vector<uint32_t> one(16, 0);
        one[k] = 0x24000001u;
        run_getter("B0 getter, word " + std::to_string(k), 0xBFC05BB0u, one,
                   [](const CPUState&) { EXPECT_EQ(calls(), 2u); });
    }
}

}  // namespace library_test

// ---- misaligned pointers --------------------------------------------------------------------------------

namespace library_test {

// A misaligned stack or result pointer stops the system through the fatal halt, naming the address and the
// instruction of the routine that made the access; nothing returns quietly.
TEST(RomLibraryDeathTest, MisalignedAccessesHaltNamingTheRoutineAndAddress) {
    const struct {
        const char* name;
        uint32_t entry, sp, a0, a1, a2;
        const char* message;
    } cases[] = {
        {"binary search, stack", 0xBFC06180u, 0x801FFF02u, 0, 0, 5, "ADEL: addr=0x801FFEFA PC=0xBFC06184"},
        {"strtol, end pointer", 0xBFC086E8u, kSp, g(kA), g(kB) + 2, 10, "addr=0x80010102 PC=0xBFC08"},
    };
    for (const auto& k : cases)
        EXPECT_EXIT(
            {
                CPUState ctx{};
                boot(&ctx);
                copy_kernel();
                put(kA, "12");
                ctx.gpr[29] = k.sp;
                ctx.gpr[31] = kSentinel;
                args(k.a0, k.a1, k.a2)(&ctx);
                run_native(&ctx, k.entry, kSentinel);
            },
            ::testing::ExitedWithCode(1), k.message)
            << k.name;
}

}  // namespace library_test
