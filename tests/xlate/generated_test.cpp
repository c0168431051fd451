// A game function generated as native code (tests/guest/xlate_copy.c) and called through the dispatch loop
// with a0 at a game string copies the translation, not the game's bytes: with the string's nul or 0xFF 0xFF
// terminator, and the translation's line feed as the game's code where the string ends with 0xFF 0xFF.
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "tests/recompiler/guest_image.h"
#include "tests/xlate/xlate_fixture.h"

extern "C" const PsxGameTables* xlc_psx_game_tables(void);

namespace {

using namespace xlate_test;

constexpr uint32_t kSource = 0x80040000u, kBuffer = 0x80100000u, kReturn = 0xBFC7FF00u;

// Full-width forms of ASCII text in Shift-JIS, by python3's codec.
Bytes full_width(const std::string& text) {
    std::vector<uint32_t> cps;
    for (unsigned char c : text) cps.push_back(c + 0xFEE0u);
    return python_shift_jis(cps);
}

class XlateGenerated : public XlateTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(XLATE_COPY_EXE, &image));
        rc_test::boot_machine(&ctx);
        rc_test::load_text(image);
        psx_game_tables_install(xlc_psx_game_tables());
        copy_text = rc_test::map_symbol(XLATE_COPY_MAP, "copy_text");
        ASSERT_NE(copy_text, 0u);
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        XlateTest::TearDown();
    }

    // Calls the game's copy with a0 at the source and a1 at the buffer; answers the bytes it copied.
    Bytes call_copy(size_t n) {
        put(kBuffer, Bytes(n, 0xEE));
        ctx.gpr[4] = kSource;
        ctx.gpr[5] = kBuffer;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = kReturn;
        psx_dispatch_table_run(nullptr, 0, &ctx, copy_text, kReturn);  // no BIOS: the game tables alone
        return get(kBuffer, n);
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    uint32_t copy_text = 0;
};

TEST_F(XlateGenerated, GameCodeCopiesTheTranslation) {
    ASSERT_TRUE(psx_game_is_function_entry(copy_text)) << "the copy runs as generated code";
    const Bytes title = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B};
    const Bytes menu = {0x83, 0x58, 0x83, 0x5E, 0x81, 0x5B, 0x83, 0x67};
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + hex(title) +
                             "\"\nen = \"Ti\\ntle\"\n"
                             "[[entry]]\nsrc_hex = \"" +
                             hex(menu) + "\"\nen = \"Go\\nOn\"\n");
    load(root, "en");

    put(kSource, concat(title, {0}));
    EXPECT_EQ(hex(call_copy(12)), hex(concat(concat(full_width("Title"), {0}), {0xEE})))
        << "ended by a nul: the line feed is dropped";
    EXPECT_EQ(get(kSource, 9), concat(title, {0}));

    put(kSource, concat(menu, {0xFF, 0xFF}));
    EXPECT_EQ(hex(call_copy(13)),
              hex(concat(concat(concat(full_width("Go"), {0xFE, 0xFF}), full_width("On")), {0xFF, 0xFF, 0xEE})))
        << "ended by 0xFF 0xFF: the line feed is the game's 0xFE 0xFF";

    load(root, "jp");
    put(kSource, concat(title, {0}));
    EXPECT_EQ(hex(call_copy(10)), hex(concat(concat(title, {0}), {0xEE})));
}

// A caller that passes the source in a0 and the buffer in a1, set in its JAL's delay slot, then returns.
std::vector<uint32_t> caller_of(uint32_t callee) {
    return {
        0x03E08021u,                                  // addu s0, ra, zero
        0x3C048004u,                                  // lui a0, 0x8004 (the source)
        0x0C000000u | ((callee & 0x0FFFFFFFu) >> 2),  // jal callee
        0x3C058010u,                                  // lui a1, 0x8010 (the buffer), in the delay slot
        0x02000008u,                                  // jr s0
        0x00000000u,
    };
}

// A string handed from one interpreted function to another is translated on the way, as at a dispatch: the
// caller sets a0 before its JAL and a1 in the JAL's delay slot; the callee, run in line, copies from a0.
TEST_F(XlateGenerated, InterpretedCallPassesTheTranslation) {
    const Bytes title = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B};
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + hex(title) + "\"\nen = \"Title\"\n");
    load(root, "en");
    constexpr uint32_t kCaller = 0x80060000u, kCallee = 0x80060100u, kStop = 0x80001F00u;
    const std::vector<uint32_t> caller = caller_of(kCallee);
    const std::vector<uint32_t> callee = {
        0x90880000u,  // lbu t0, 0(a0)
        0x24840001u,  // addiu a0, a0, 1
        0xA0A80000u,  // sb t0, 0(a1)
        0x1500FFFCu,  // bne t0, zero, back to the load
        0x24A50001u,  // addiu a1, a1, 1
        0x03E00008u,  // jr ra
        0x00000000u,
    };
    for (size_t i = 0; i < caller.size(); ++i) psx_write_word(kCaller + uint32_t(4 * i), caller[i]);
    for (size_t i = 0; i < callee.size(); ++i) psx_write_word(kCallee + uint32_t(4 * i), callee[i]);
    dirty_ram_mark_executable_range(kCaller, 0x200);
    put(kSource, concat(title, {0}));
    put(kBuffer, Bytes(12, 0xEE));
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = kStop;
    ctx.pc = kCaller;
    ASSERT_EQ(psx_interp_run_for_test(&ctx, kStop, 10000, nullptr), PSX_INTERP_OK);
    EXPECT_EQ(hex(get(kBuffer, 12)), hex(concat(concat(full_width("Title"), {0}), {0xEE})));
    EXPECT_EQ(get(kSource, 9), concat(title, {0})) << "the game's own bytes stay";
}

// A call the interpreter cannot run itself goes on through the dispatcher, and is still offered to the
// translation once: one call counted, one sighting of an untranslated string captured, the translation copied.
TEST_F(XlateGenerated, InterpretedCallThroughTheDispatcherIsOfferedOnce) {
    static PsxBiosBackend backend{};  // a dispatcher over no native tables: the callee is interpreted there
    backend.dispatch_call = [](CPUState* c, uint32_t target, uint32_t return_pc) {
        psx_dispatch_table_run(nullptr, 0, c, target, return_pc);
    };
    struct Active {
        const PsxBiosBackend* saved = psx_bios_active;
        ~Active() { psx_bios_active = saved; }
    } restore;
    psx_bios_active = &backend;
    const Bytes title = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B};
    const Bytes other = {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F};  // no entry in the table
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + hex(title) + "\"\nen = \"Title\"\n");
    // Below 64 KiB the callee is not the interpreter's own to run in line: the bridge hands it to the dispatcher.
    constexpr uint32_t kCaller = 0x80060000u, kCallee = 0x8000E000u;
    const std::vector<uint32_t> caller = caller_of(kCallee);
    const std::vector<uint32_t> callee = {
        0x90880000u,  // lbu t0, 0(a0)
        0x90890001u,  // lbu t1, 1(a0)
        0xA0A80000u,  // sb t0, 0(a1)
        0x03E00008u,  // jr ra
        0xA0A90001u,  // sb t1, 1(a1): the string's first character
    };
    for (size_t i = 0; i < caller.size(); ++i) psx_write_word(kCaller + uint32_t(4 * i), caller[i]);
    for (size_t i = 0; i < callee.size(); ++i) psx_write_word(kCallee + uint32_t(4 * i), callee[i]);
    dirty_ram_mark_executable_range(kCaller, 0x200);
    dirty_ram_mark_executable_range(kCallee, 0x100);
    // The dispatcher enters the caller, which the interpreter runs; its call comes back to the dispatcher.
    const auto run = [&] {
        put(kBuffer, Bytes(12, 0xEE));
        for (int r = 4; r <= 7; ++r) ctx.gpr[r] = 0;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = kReturn;
        psx_dispatch_table_run(nullptr, 0, &ctx, kCaller, kReturn);
    };

    load(root, "en");
    put(kSource, concat(title, {0}));
    const long long calls = report_number(report("stats"), "calls");
    run();
    EXPECT_EQ(report_number(report("stats"), "calls"), calls + 2) << "the caller's dispatch and its one call";
    EXPECT_EQ(hex(get(kBuffer, 3)), hex(concat(full_width("T"), {0xEE})));

    load(root, "jp", true);
    put(kSource, concat(other, {0}));
    run();
    const std::string all = report("all");
    const size_t at = all.find("\"hex\":\"" + report_hex(other) + "\"");
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_EQ(report_number(all.substr(all.rfind("{", at)), "count"), 1) << all;
}

}  // namespace
