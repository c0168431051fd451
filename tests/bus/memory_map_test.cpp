#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "cpu/dispatch.h"
#include "sio/sio.h"
#include "tests/support/core_fixture.h"

namespace {

using MemoryMap = GuestMachine;

struct MirrorCase {
    bool ram_8mb;
    uint32_t store_address;
    uint32_t read_address;
    bool same_word;
};

TEST_F(MemoryMap, RamMirrorsFollowTheRamSize) {
    const MirrorCase cases[] = {
        {false, 0x80000010u + 0x200000u, 0x80000010u, true},  // 2 MiB: seen four times
        {false, 0x80000010u + 0x600000u, 0x80000010u, true},
        {false, 0x00000010u, 0xA0000010u, true},              // KUSEG, KSEG0 and KSEG1 are one RAM
        {true, 0x80000010u + 0x200000u, 0x80000010u, false},  // 8 MiB: different words
        {true, 0x80000010u + 0x7FFFF0u, 0x80000000u, false},
        {true, 0x807FFFFCu, 0xA07FFFFCu, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "store 0x" << c.store_address << " read 0x" << c.read_address
                                          << (c.ram_8mb ? " 8 MiB" : " 2 MiB"));
        boot(c.ram_8mb);
        EXPECT_EQ(memory_get_ram_bytes(), c.ram_8mb ? 0x800000u : 0x200000u);
        psx_write_word(c.read_address, 0x11111111u);
        psx_write_word(c.store_address, 0xCAFEF00Du);
        EXPECT_EQ(psx_read_word(c.read_address), c.same_word ? 0xCAFEF00Du : 0x11111111u);
    }
}

TEST_F(MemoryMap, LittleEndianWidthsAndZeroExtension) {
    psx_write_word(0x80001000u, 0x8899AABBu);
    EXPECT_EQ(psx_read_byte(0x80001000u), 0xBBu);
    EXPECT_EQ(psx_read_byte(0x80001003u), 0x88u);
    EXPECT_EQ(psx_read_half(0x80001002u), 0x8899u);
    psx_write_half(0x80001002u, 0x12345678u);  // only the low 16 bits land
    psx_write_byte(0x80001000u, 0xFFFFFF01u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x5678AA01u);
}

TEST_F(MemoryMap, RegionDecode) {
    // ROM: word i holds 0xB0000000 + i; writes are ignored.
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);
    EXPECT_EQ(psx_read_word(0x9FC00010u), 0xB0000004u);
    psx_write_word(0xBFC00000u, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);
    EXPECT_EQ(psx_read_half(0xBFC7FFFEu), 0xB001u);

    // Scratchpad is its own 1 KiB, separate from RAM.
    psx_write_word(0x1F800010u, 0x5C5C5C5Cu);
    EXPECT_EQ(psx_read_word(0x9F800010u), 0x5C5C5C5Cu);
    EXPECT_EQ(psx_read_word(0x80000010u), 0u);
    psx_write_byte(0x1F8003FFu, 0x7Eu);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0x7E);

    // Expansion region 1 without arenas reads all ones; unmapped space reads 0.
    EXPECT_EQ(psx_read_word(0x1F000100u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_half(0x1F000100u), 0xFFFFu);
    EXPECT_EQ(psx_read_byte(0x1F000100u), 0xFFu);
    EXPECT_EQ(psx_read_word(0x1E000000u), 0u);

    // Cache control lives at 0xFFFE0130 for words only; KSEG2 is counted and ignored.
    uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
    psx_write_word(0xFFFE0130u, 0x1E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
    psx_write_byte(0xFFFE0130u, 1);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 1);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);  // the register reads back unchanged
}

TEST_F(MemoryMap, CacheIsolationRoutesGuestStores) {
    psx_write_word(0x00000010u, 0xAAAAAAAAu);
    ctx.cop0[PSX_COP0_SR] |= PSX_SR_ISC;

    psx_write_word(0xFFFE0130u, 0x80);          // the cache-control store itself is isolated too
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0u);  // a boot starts with cache control 0
    ctx.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    psx_write_word(0xFFFE0130u, 0x80);
    ctx.cop0[PSX_COP0_SR] |= PSX_SR_ISC;

    // cache_ctrl 0x80: the store lands in the scratchpad bytes 0x10..0x13, RAM keeps its word.
    psx_write_word(0x00000010u, 0x44332211u);
    EXPECT_EQ(psx_read_word(0x00000010u), 0xAAAAAAAAu);
    const uint8_t* sp = memory_get_scratchpad_ptr();
    EXPECT_EQ(sp[0x10], 0x11);
    EXPECT_EQ(sp[0x13], 0x44);

    // A halfword at the end of the scratchpad wraps inside it.
    psx_write_half(0x000003FFu, 0xBEEFu);
    EXPECT_EQ(sp[0x3FF], 0xEF);
    EXPECT_EQ(sp[0x000], 0xBE);

    // A host store reaches RAM whatever SR says.
    psx_host_write_word(0x00000010u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x00000010u), 0x12345678u);

    // cache_ctrl 0x81: the store is lost entirely.
    ctx.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
    psx_write_word(0xFFFE0130u, 0x81);
    ctx.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
    std::memset(memory_get_scratchpad_ptr(), 0, 0x400);
    psx_write_word(0x00000020u, 0x99999999u);
    EXPECT_EQ(psx_read_word(0x00000020u), 0u);
    EXPECT_EQ(sp[0x20], 0);
    ctx.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
}

// With no lockstep verifier or instruction cache filled in above the bus, guest accesses keep the rules of their
// mode: a replay never writes memory and has nothing recorded to answer with, a record run is a plain access,
// and an isolated store still misses memory.
TEST_F(MemoryMap, AccessesWithoutObserversKeepTheirMode) {
    struct Case {
        const char* name;
        int ls_mode;
        bool isolated;
        uint32_t read_back;  // the guest read right after the store
        uint32_t ram_after;  // RAM as seen with every mode off
    };
    const Case cases[] = {
        {"replay", 2, false, 0u, 0x11111111u},
        {"record", 1, false, 0x22222222u, 0x22222222u},
        {"isolated", 0, true, 0x11111111u, 0x11111111u},
    };
    const BusObservers saved = g_bus_observers;
    g_bus_observers = BusObservers{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_write_word(0x80004000u, 0x11111111u);
        g_ls_mode = c.ls_mode;
        if (c.isolated) ctx.cop0[PSX_COP0_SR] |= PSX_SR_ISC;
        psx_write_word(0x80004000u, 0x22222222u);
        EXPECT_EQ(psx_read_word(0x80004000u), c.read_back);
        ctx.cop0[PSX_COP0_SR] &= ~PSX_SR_ISC;
        g_ls_mode = 0;
        EXPECT_EQ(psx_read_word(0x80004000u), c.ram_after);
    }
    g_bus_observers = saved;
}

TEST_F(MemoryMap, StoreObserversComeInOrder) {
    static std::vector<std::string>* log;
    std::vector<std::string> events;
    log = &events;
    g_overlay_flush_pending_cycles = [] { log->push_back("overlay-flush"); };

    // The overlay flush runs first, then the store lands.
    psx_write_word(0x80002000u, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(psx_read_word(0x80002000u), 1u);

    // A render pass takes the store before lockstep replay or memory see it.
    uint64_t refused = g_render_pass_dropped_writes[5];
    g_psx_render_pass_active = 1;
    psx_write_word(0xBFC00000u, 2);  // refused by the pass filter: counted, not applied
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_render_pass_dropped_writes[5], refused + 1);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);

    // Lockstep replay checks stores against its record and never writes memory.
    g_ls_mode = 2;
    psx_write_word(0x80002000u, 3);
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80002000u), 1u);
    EXPECT_EQ(events.size(), 3u);
    g_overlay_flush_pending_cycles = nullptr;

    // The raw stage counts every store that reached it.
    uint64_t stores = g_guest_store_count;
    psx_write_byte(0x80002000u, 9);
    EXPECT_EQ(g_guest_store_count, stores + 1);
}

// Host stores made many at once meet the same observers as single host stores: a plain RAM store still counts, is
// cut to its width and reaches the card-data check, and while an overlay flush or a render pass wants stores each
// one goes the full way.
TEST_F(MemoryMap, BatchedHostStoresMeetEveryObserver) {
    static int flushes;
    flushes = 0;
    const PsxHostStore plain[] = {
        {0x80100000u, 0x11223344u, 4}, {0x80100004u, 0xAAAA5566u, 2},
        {0x80100006u, 0xBBBBBB77u, 1}, {0x1F800010u, 0x01020304u, 4},  // scratchpad: not plain RAM, then RAM again
        {0x00100008u, 0xCAFEF00Du, 4},
    };
    uint64_t stores = g_guest_store_count;
    card_data_writes_arm(0x66, 0, 0, 0);
    uint64_t card_total = 0;
    card_data_writes_get(nullptr, &card_total, nullptr);
    psx_host_write_stores(plain, 5);
    EXPECT_EQ(g_guest_store_count, stores + 5);
    EXPECT_EQ(psx_read_word(0x80100000u), 0x11223344u);
    EXPECT_EQ(psx_read_word(0x80100004u), 0x00775566u);
    EXPECT_EQ(psx_read_word(0x1F800010u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x80100008u), 0xCAFEF00Du);
    uint64_t card_after = 0;
    card_data_writes_get(nullptr, &card_after, nullptr);
    EXPECT_EQ(card_after, card_total + 1);  // the halfword's low byte matched the armed value
    card_data_writes_reset();

    g_overlay_flush_pending_cycles = [] { ++flushes; };
    psx_host_write_stores(plain, 3);
    g_overlay_flush_pending_cycles = nullptr;
    EXPECT_EQ(flushes, 3);

    const uint64_t refused = g_render_pass_dropped_writes[5];
    const PsxHostStore rom[] = {{0xBFC00000u, 2, 4}, {0xBFC00004u, 3, 4}};
    g_psx_render_pass_active = 1;
    psx_host_write_stores(rom, 2);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_render_pass_dropped_writes[5], refused + 2);
}

TEST_F(MemoryMap, PeekReadsWithoutSideEffects) {
    psx_write_word(0x80100000u, 0xFEEDu);
    uint32_t out = 0xDEADu;
    EXPECT_EQ(psx_peek_word(0x80100000u, &out), 1);
    EXPECT_EQ(out, 0xFEEDu);
    EXPECT_EQ(psx_peek_word(0xBFC00008u, &out), 1);
    EXPECT_EQ(out, 0xB0000002u);
    out = 0xDEADu;
    EXPECT_EQ(psx_peek_word(0x1F801070u, &out), 0);  // I/O is never peeked
    EXPECT_EQ(psx_peek_word(0x80003002u, &out), 0);  // misaligned
    EXPECT_EQ(psx_peek_word(0xC0000000u, &out), 0);
    EXPECT_EQ(out, 0xDEADu);
}

TEST_F(MemoryMap, BiosImageChecksumAndSize) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kPsxBiosSize / 4; ++i) sum += 0xB0000000u + i;
    EXPECT_EQ(memory_get_bios_checksum(), sum);

    auto longer = patterned_bios(kPsxBiosSize + 1);
    std::string path = write_temp_file("bios_long.bin", longer);
    memory_init(path.c_str());
    EXPECT_EQ(psx_read_word(0xBFC00004u), 0xB0000001u);
}

TEST(MemoryMapDeath, ShortOrMissingBiosEndsTheProcess) {
    std::string path = write_temp_file("bios_short.bin", patterned_bios(kPsxBiosSize - 1));
    std::string expected = "FATAL: BIOS file " + path + " is 524287 bytes \\(expected 524288\\)";
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1), expected);
    EXPECT_EXIT(memory_init("/nonexistent/zp_bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/zp_bios.bin");
}

TEST_F(MemoryMap, ContextCreation) {
    EXPECT_EQ(ctx.pc, PSX_RESET_VECTOR);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], PSX_SR_BEV);
    EXPECT_EQ(ctx.pending_load_reg, PSX_NO_LOAD_REG);
    EXPECT_EQ(memory_get_sr(), PSX_SR_BEV);
    EXPECT_EQ(ctx.read_word, &psx_read_word);
    EXPECT_EQ(ctx.write_byte, &psx_write_byte);
}

// Generated code stores to RAM in line only while the bus would do no more than count the store and write it; a
// store any observer wants (or one under cache isolation, into the kernel area or into code that runs) goes through
// the bus so that the observer sees it.
struct InlineStoreCase {
    const char* name;
    uint32_t address;
    void (*on)(CPUState&);
    void (*off)(CPUState&);
    bool word_only = false;  // the observer watches word stores only
};

uint8_t s_text_image[16];

TEST_F(MemoryMap, InlineRamStoresLeaveEveryWatchedStoreToTheBus) {
    static uint32_t s_saved;
    const InlineStoreCase cases[] = {
        {"kernel page not marked yet", 0x80008000u, nullptr, nullptr},
        {"kernel body window", 0x80009000u,
         [](CPUState&) {
             psx_write_word(0x80009000u, 0u);  // marks the page
             s_saved = uint32_t(g_kbless_enabled), g_kbless_enabled = 1, g_kbless_lo = 0x9000u, g_kbless_span = 0x100u;
         },
         [](CPUState&) { g_kbless_enabled = int(s_saved), g_kbless_lo = g_kbless_span = 0; }},
        {"exception vector once the game runs", 0x80000008u,
         [](CPUState&) { psx_write_word(0x80000008u, 0u), g_psx_game_started = 1; },
         [](CPUState&) { g_psx_game_started = 0; }},
        {"traced word", 0x80079D44u, nullptr, nullptr, true},
        {"cache isolated", 0x80100000u, [](CPUState& c) { c.cop0[12] |= PSX_SR_ISC; },
         [](CPUState& c) { c.cop0[12] &= ~PSX_SR_ISC; }},
        {"page of run code", 0x80100000u, [](CPUState&) { dirty_ram_note_exec_page(0x100000u); },
         [](CPUState&) { dirty_ram_clear_exec_caches(); }},
        {"overlay watch", 0x80100000u, [](CPUState&) { g_overlay_watch_bitmap[0x100 >> 5] |= 1u; },
         [](CPUState&) { g_overlay_watch_bitmap[0x100 >> 5] &= ~1u; }},
        {"text guard", 0x80100000u,
         [](CPUState&) { g_text_ref_image = s_text_image, g_text_ref_lo = 0x100000u, g_text_ref_hi = 0x100010u; },
         [](CPUState&) { g_text_ref_image = nullptr, g_text_ref_lo = g_text_ref_hi = 0; }},
        {"render pass", 0x80100000u, [](CPUState&) { g_psx_render_pass_active = 1; },
         [](CPUState&) { g_psx_render_pass_active = 0; }},
        {"parity watch", 0x80100000u, [](CPUState&) { parity_trace_arm(1); }, [](CPUState&) { parity_trace_arm(0); }},
        {"card data armed", 0x80100000u, [](CPUState&) { card_data_writes_arm(0x77u, 1u, 0u, 0u); },
         [](CPUState&) { card_data_writes_reset(); }},
        {"card-event guard", 0x80100000u,
         [](CPUState&) {
             s_saved = uint32_t(g_psx_card_event_guard), g_psx_card_event_guard = 1, g_psx_game_started = 1;
         },
         [](CPUState&) { g_psx_card_event_guard = int(s_saved), g_psx_game_started = 0; }},
        {"lockstep", 0x80100000u, [](CPUState&) { g_ls_mode = 1; }, [](CPUState&) { g_ls_mode = 0; }},
        {"data shards", 0x80100000u, [](CPUState&) { g_ds_recording = 1; }, [](CPUState&) { g_ds_recording = 0; }},
        {"host store", 0x80100000u, [](CPUState&) { ++g_host_store_depth; }, [](CPUState&) { --g_host_store_depth; }},
        {"DMA moving memory", 0x80100000u, [](CPUState&) { ++g_dma_exec_depth; },
         [](CPUState&) { --g_dma_exec_depth; }},
        {"overlay cycle flush", 0x80100000u, [](CPUState&) { g_overlay_flush_pending_cycles = [] {}; },
         [](CPUState&) { g_overlay_flush_pending_cycles = nullptr; }},
        {"KSEG2", 0xFFFE0130u, nullptr, nullptr},
    };
    CPUState c{};
    psx_context_init(&c);
    memory_set_sr_ptr(&c.cop0[12]);
    ASSERT_GE(psx_ram_store_plain(0x80100000u, 4u), 0) << "nothing watches the word";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.on) k.on(c);
        EXPECT_LT(psx_ram_store_plain(k.address, 4u), 0);
        if (!k.word_only) {
            EXPECT_LT(psx_ram_store_plain(k.address, 1u), 0) << "a byte store too";
        }
        if (k.off) k.off(c);
        EXPECT_GE(psx_ram_store_plain(0x80100000u, 4u), 0) << "the observer is off again";
    }
    memory_set_sr_ptr(nullptr);
}

// The stores the bus must see have their effects when generated code makes them.
TEST_F(MemoryMap, InlineStoresHaveTheBusEffects) {
    CPUState c{};
    psx_context_init(&c);
    memory_set_sr_ptr(&c.cop0[12]);
    const uint64_t counted = g_guest_store_count;
    psx_store_word(&c, 0x80100000u, 0x8899AABBu);
    psx_store_half(&c, 0xA0100004u, 0x12345678u);
    psx_store_byte(&c, 0x00100006u, 0xFFFFFF01u);
    EXPECT_EQ(psx_read_word(0x80100000u), 0x8899AABBu);
    EXPECT_EQ(psx_read_word(0x80100004u), 0x00015678u);
    EXPECT_EQ(g_guest_store_count, counted + 3);

    c.cop0[12] |= PSX_SR_ISC;  // an isolated store never reaches RAM
    psx_store_word(&c, 0x80100000u, 0u);
    c.cop0[12] &= ~PSX_SR_ISC;
    EXPECT_EQ(psx_read_word(0x80100000u), 0x8899AABBu);

    dirty_ram_note_exec_page(0x100000u);  // code the interpreter ran is decoded again after the store
    const uint32_t gen = g_code_page_gen[0x100];
    psx_store_word(&c, 0x80100010u, 0x24020001u);
    EXPECT_NE(g_code_page_gen[0x100], gen);

    const uint32_t kernel_gen = g_dirty_ram_code_gen;  // the first store into a kernel page marks it
    ASSERT_LT(psx_ram_store_plain(0x8000A000u, 4u), 0);
    psx_store_word(&c, 0x8000A000u, 1u);
    EXPECT_NE(g_dirty_ram_code_gen, kernel_gen);
    EXPECT_TRUE(dirty_ram_is_dirty(0x8000A000u));
    EXPECT_GE(psx_ram_store_plain(0x8000A004u, 4u), 0) << "later ones have nothing to mark";

    card_data_writes_arm(0x77u, 1u, 0u, 0u);
    uint64_t total = 0;
    psx_store_byte(&c, 0x80100020u, 0x77u);
    card_data_writes_get(nullptr, &total, nullptr);
    EXPECT_EQ(total, 1u);
    card_data_writes_reset();
    memory_set_sr_ptr(nullptr);
}

}  // namespace
