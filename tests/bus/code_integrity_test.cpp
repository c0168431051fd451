// Code integrity and the game native-code lookup over synthetic tables: stores into text mark their page, the
// baseline compare accepts unchanged text and refuses a whole function after one changed word, kernel bodies are
// verified against the ROM, and code loaded at run time makes its pages dirty.
#include <cstring>
#include <vector>

#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

uint32_t s_entered_pc = 0xFFFFFFFFu;
void game_f(CPUState* ctx) {
    enter(0x80010400u);
    s_entered_pc = take_resume(ctx);
    events().push_back(0xF);
    leave(ctx, 0);
}
void game_g(CPUState* ctx) {
    enter(0x80010480u);
    s_entered_pc = take_resume(ctx);
    events().push_back(0x6);
    leave(ctx, 0);
}

const PsxGameDispatchRecord kRecords[] = {
    {0x80010400u, 0, 0, 1, game_f},
    {0x80010410u, 0x80010410u, 0, 1, game_f},
    {0x80010480u, 0, 1, 1, game_g},
};
const PsxGameCodeRange kRanges[] = {{0x80010400u, 0x80}, {0x80010480u, 0x40}, {0, 0}};

}  // namespace

class CodeIntegrity : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        // The game's text: [0x10000, 0x11000) with an index over 0x10400..0x104FF.
        image.resize(0x1000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
        std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
        dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
        index.assign(64, 0);
        index[0x00 / 4] = 1;
        index[0x10 / 4] = 2;
        index[0x80 / 4] = 3;
        // The functions were generated from the image's words (a copy: the image is the baseline that
        // translation patches change).
        words.resize(image.size() / 4);
        std::memcpy(words.data(), image.data(), image.size());
        PsxGameTables t = {.records = kRecords,
                           .record_count = 3,
                           .index = index.data(),
                           .index_count = uint32_t(index.size()),
                           .index_base = 0x10400,
                           .ranges = kRanges,
                           .range_count = 3,
                           .text_lo = 0x10000,
                           .text_hi = 0x15800,
                           .words = words.data(),
                           .words_base = 0x10000,
                           .word_count = uint32_t(words.size())};
        psx_game_tables_install(&t);
        s_entered_pc = 0xFFFFFFFFu;
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        ExecMachine::TearDown();
    }
    std::vector<uint8_t> image;
    std::vector<uint32_t> words;
    std::vector<uint16_t> index;
};

TEST_F(CodeIntegrity, LookupFindsEntriesAndResumePointsOnly) {
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010400u), 1);
    EXPECT_EQ(s_entered_pc, 0u);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010410u), 1);
    EXPECT_EQ(s_entered_pc, 0x80010410u);
    const uint32_t refused[] = {0xA0010400u, 0x00010400u, 0x80010404u, 0x80010402u, 0x80010500u};
    for (uint32_t a : refused) EXPECT_EQ(psx_dispatch_game_compiled(&ctx, a), 0) << std::hex << a;
    EXPECT_TRUE(psx_game_is_function_entry(0x80010480u));
    EXPECT_TRUE(psx_game_address_in_text(0x800157FCu));
    EXPECT_FALSE(psx_game_address_in_text(0x80015800u));
}

TEST_F(CodeIntegrity, OneChangedWordRefusesTheWholeFunction) {
    psx_write_word(0x80010470u, 0xDEADBEEFu);  // the last words of F
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x10);
    EXPECT_FALSE(psx_game_text_native_ok(0x80010400u));
    EXPECT_FALSE(psx_game_text_native_ok(0x80010410u));
    EXPECT_TRUE(psx_game_text_native_ok(0x80010480u));  // G is intact, though on the same page
    uint64_t mismatches = 0;
    TextExactMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    EXPECT_EQ(mismatches, 2u);
    EXPECT_EQ(last.address, 0x10470u);
    EXPECT_EQ(last.image_byte, image[0x470]);

    // Putting the original word back makes the function acceptable again.
    uint32_t original;
    std::memcpy(&original, image.data() + 0x470, 4);
    psx_write_word(0x80010470u, original);
    EXPECT_TRUE(psx_game_text_native_ok(0x80010400u));
}

// The tables run a function only while the registered image is the program they were made from, holding the
// words each function was generated from: another program at the same addresses (RAM and image alike) runs
// nothing natively, not even a function whose words it shares, and has no game text window; a translation patch
// that changes a function's words in the image refuses that function until they are back.
TEST_F(CodeIntegrity, TablesRunOnlyTheProgramTheyWereMadeFrom) {
    EXPECT_TRUE(psx_game_tables_match_program(image.data(), 0x10000, uint32_t(image.size())));
    EXPECT_FALSE(psx_game_tables_match_program(image.data() + 0x400, 0x10400, 0x80)) << "G lies outside";

    // Another program: G's words as ours, F's one word different.
    static std::vector<uint8_t> other;
    other = image;
    other[0x440] ^= 0x5A;
    std::memcpy(memory_get_ram_ptr() + 0x10000, other.data(), other.size());
    dirty_ram_register_text_image(0x10000, other.data(), uint32_t(other.size()));
    EXPECT_FALSE(psx_game_tables_match_program(other.data(), 0x10000, uint32_t(other.size())));
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010400u), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010410u), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010480u), 0) << "the same words, but of another program";
    EXPECT_FALSE(psx_game_text_native_ok(0x80010480u));
    EXPECT_FALSE(psx_game_address_in_text(0x80010400u));

    // Ours again; then a patch of G's text in RAM and image alike, and back.
    std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
    dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
    ASSERT_TRUE(psx_game_text_native_ok(0x80010480u));
    const uint8_t patch[4] = {1, 2, 3, 4};
    uint8_t original[4];
    std::memcpy(original, image.data() + 0x4A0, 4);
    std::memcpy(memory_get_ram_ptr() + 0x104A0, patch, 4);
    dirty_ram_text_bless(0x104A0, patch, 4);
    EXPECT_FALSE(psx_game_text_native_ok(0x80010480u));
    EXPECT_TRUE(psx_game_text_native_ok(0x80010400u));
    std::memcpy(memory_get_ram_ptr() + 0x104A0, original, 4);
    dirty_ram_text_bless(0x104A0, original, 4);
    EXPECT_TRUE(psx_game_text_native_ok(0x80010480u));
}

TEST_F(CodeIntegrity, StoreOfTheImageValueDoesNotMarkThePage) {
    uint32_t same;
    std::memcpy(&same, image.data() + 0x800, 4);
    std::memset(memory_get_ram_ptr() + 0x10800, 0, 4);
    psx_write_word(0x80010800u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    psx_write_byte(0x80010801u, image[0x801] ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x10);
}

TEST_F(CodeIntegrity, DispatchOfChangedGameTextGoesToTheInterpreter) {
    static uint32_t interpreted = 0;
    dirty_ram_install_dispatch_for_test([](CPUState* c, uint32_t target, uint32_t) {
        interpreted = target;
        // The interpreter offers game text to the native lookup first.
        if (psx_dispatch_game_compiled(c, target)) return 1;
        c->pc = 0;
        return 1;
    });
    dirty_ram_mark_executable_range(0x80010000u, 4);  // the page is dirty now
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80010480u);
    EXPECT_EQ(interpreted, 0x80010480u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x6}));
}

TEST_F(CodeIntegrity, ExecutableRangesMarkPagesAndGrowTheCodeGeneration) {
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x80100000u, 0x10);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0x100 / 32), 1u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x80100004u));
    dirty_ram_mark_executable_range(0x80100000u, 0x10);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x7FFFFF00u, 0x200), 0u);
    // Overlay space above the game's text is always dirty; the kernel area never by the switches.
    EXPECT_TRUE(dirty_ram_is_dirty(0x80098000u));
    EXPECT_FALSE(dirty_ram_is_dirty(0x80000500u));
}

TEST_F(CodeIntegrity, KernelBodiesAreVerifiedAgainstTheRom) {
    copy_kernel_to_ram();
    KernelBlessStats before;
    psx_kernel_bless_stats(&before);
    // The BIOS patches a word inside the first body after copying; the patch range lets it pass.
    psx_host_write_word(0x80000520u, 0x12345678u);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x544), 0);  // not a dispatchable address
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0);  // outside the window

    // A byte store into the second body makes it unverified; the next check finds it changed.
    psx_write_byte(0x80000541u, 0xEE);
    KernelBlessStats stats;
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.invalidations - before.invalidations, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);  // the store just past its end left it blessed
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.blessed, 1u);
    EXPECT_EQ(stats.mismatched, 1u);
    EXPECT_EQ(stats.patch_skips - before.patch_skips, 1u);

    // Without patch ranges the patched body is found changed.
    setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
    code_integrity_reload_env_switches_for_test();
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

TEST_F(CodeIntegrity, KernelWindowBeyondTheRomEndsTheProcess) {
    test_image().kernel_rom_offset = 0x7FF80;
    ASSERT_EQ(psx_bios_activate(&test_backend()), 1);
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FF80,\\+0x100\\) exceeds the 524288-byte ROM");
}
