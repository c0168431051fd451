// Texture banks: definitions that never replace a bank (and, without memory, are refused rather than thrown), a
// resolver that fills banks on first use and is never entered twice, the batching rule, texture-packet arenas, the
// bank index and the precision extension of a packet in one, and the GPU front end asking for a packet's bank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "bus/bus.h"
#include "gpu/gpu.h"
#include "psx_mod_plugin.h"
#include "mods/mod_runtime.h"
#include "tests/support/core_fixture.h"
#include "tests/support/device_power_on.h"

// Armed by a test around one call: every C++ allocation of the process fails while it is set.
static bool g_fail_allocations = false;

// The standard operator new[] ends up here as well, so the flag also reaches arrays. Memory taken
// straight from malloc is not affected.
void* operator new(std::size_t size) {
    if (g_fail_allocations) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure, while operator new must return a
    // real pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call either form of delete, so both have to hand the memory back to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Banks and arenas belong to the process, not to a test object. They are emptied on both sides of
// each test, so that a bank defined earlier cannot refuse a new definition and the 16 arenas are
// all available again.
class TextureBanks : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        mod_texture_banks_reset_for_test();
        mod_arenas_reset_for_test();
    }
    void TearDown() override {
        mod_texture_banks_reset_for_test();
        mod_arenas_reset_for_test();
    }
};

// Consecutive values from first on: 16 pixels from 0x100 end at 0x10F. Sets that start at 0x100
// and 0x200 share no value, so a mix-up of two banks shows in any pixel.
std::vector<uint16_t> pixels(uint32_t count, uint16_t first) {
    std::vector<uint16_t> p(count);
    for (uint32_t i = 0; i < count; ++i) p[i] = uint16_t(first + i);
    return p;
}

// Only the low 16 bits of an index choose the bank: 0x30007 means bank 7, and 0x10000 means bank
// 0, which is refused. Repeating a definition with the same shape and pixels counts as success;
// the same 16 pixels as 2 x 8 instead of 4 x 4 do not.
TEST_F(TextureBanks, BanksAreDefinedOnceAndNeverReplaced) {
    const std::vector<uint16_t> first = pixels(16, 0x100), other = pixels(16, 0x200);
    struct Case {
        const char* what;
        uint32_t index, width, height;
        const uint16_t* data;
        int result;
    } const cases[] = {
        {"bank 7", 7, 4, 4, first.data(), 1},
        {"bank 7 again with the same pixels", 7, 4, 4, first.data(), 1},
        {"bank 7 with other pixels", 7, 4, 4, other.data(), 0},
        {"bank 7 with another shape of the same bytes", 7, 2, 8, first.data(), 0},
        {"bank 7 by a wider index", 0x30007, 4, 4, first.data(), 1},
        {"bank 0 is never valid", 0x10000, 4, 4, first.data(), 0},
        {"width 0", 8, 0, 4, first.data(), 0},
        {"width past 1024", 8, 1025, 1, first.data(), 0},
        {"height 0", 8, 4, 0, first.data(), 0},
        {"height past 512", 8, 1, 513, first.data(), 0},
        {"no pixels", 8, 4, 4, nullptr, 0},
        {"bank 8 after its refusals", 8, 4, 4, other.data(), 1},
    };
    // The rows depend on their order: the first fills bank 7 for the four after it, and the last
    // succeeds only if the refused definitions left bank 8 empty.
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_define_texture_bank(c.index, c.width, c.height, c.data), c.result) << c.what;
    int32_t w = 0, h = 0;
    const uint16_t* seven = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(std::vector<uint16_t>(seven, seven + 16), first) << "the bank keeps its first pixels";
    // 0x50008 has 8 in its low 16 bits, so reading cuts the index the same way as defining.
    const uint16_t* eight = mod_texture_bank_pixels(0x50008, &w, &h);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(eight, eight + 16), other);
    // Both limits at once, 1024 * 512 = 524288 pixels, are still accepted.
    const std::vector<uint16_t> largest(1024 * 512, 0x7FFF);
    EXPECT_EQ(psx_mod_define_texture_bank(9, 1024, 512, largest.data()), 1);
}

// Out of memory, a definition is refused (no exception reaches the plug-in) and the bank stays empty.
TEST_F(TextureBanks, ADefinitionWithoutMemoryIsRefused) {
    // Built before the flag is set, since the vector itself allocates.
    const std::vector<uint16_t> p = pixels(16, 0x300);
    g_fail_allocations = true;
    // The result is kept in a variable and checked after the flag is cleared, because the test
    // macros may allocate too.
    const int refused = psx_mod_define_texture_bank(12, 4, 4, p.data());
    g_fail_allocations = false;
    EXPECT_EQ(refused, 0);
    // Starting at -1 shows that the failed request really stored a 0.
    int32_t w = -1, h = -1;
    EXPECT_EQ(mod_texture_bank_pixels(12, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(psx_mod_define_texture_bank(12, 4, 4, p.data()), 1) << "defined once memory is there";
}

// The resolver is a plain function with no argument for test state, so what it sees is recorded in
// globals; the test clears the count and the list first.
int g_resolver_calls = 0;
std::vector<uint64_t> g_resolved;
// A non-null marker that is never dereferenced. Finding null here later proves that the inner
// request ran and got no pixels.
const uint16_t* g_inner_answer = reinterpret_cast<const uint16_t*>(1);

// Fills bank 42 with 2 x 2 pixels, asking for bank 43 first (a resolver asking for a bank while it resolves); any
// other bank it leaves empty.
void resolver(uint64_t index, int32_t* width, int32_t* height) {
    ++g_resolver_calls;
    g_resolved.push_back(index);
    // Compares the low 16 bits only, since the index arrives as it was asked for, with any higher
    // bits still set.
    if ((index & 0xFFFF) != 42) return;
    int32_t w = -1, h = -1;
    // This request runs while the resolver is active. If it entered the resolver again, the call
    // count would be 2 and the list of indexes would also hold 43.
    g_inner_answer = mod_texture_bank_pixels(43, &w, &h);
    const uint16_t p[4] = {1, 2, 3, 4};
    // The pixels are a local array, yet the test reads them after the resolver has returned, so
    // the bank must hold its own copy.
    psx_mod_define_texture_bank(uint32_t(index), 2, 2, p);
    *width = 99;  // the bank's own size is stored over whatever the resolver leaves
    *height = 99;
}

TEST_F(TextureBanks, PixelsAskTheResolverForEmptyBanksAndNeverRecurse) {
    g_resolver_calls = 0;
    g_resolved.clear();
    psx_mod_set_texture_bank_resolver(resolver);
    int32_t w = -1, h = -1;
    // Bit 32 is set on top of 42, so an index cut to 32 bits on its way to the resolver would not
    // match the recorded one.
    const uint64_t wide = 0x100000000ull | 42;
    const uint16_t* p = mod_texture_bank_pixels(wide, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 4u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(g_resolver_calls, 1) << "the inner request did not enter the resolver again";
    EXPECT_EQ(g_resolved, std::vector<uint64_t>{wide}) << "the resolver gets the index as asked";
    EXPECT_EQ(g_inner_answer, nullptr) << "bank 43 is still empty";
    // The plain index finds the bank that the wide one filled, at the same address.
    EXPECT_EQ(mod_texture_bank_pixels(42, &w, &h), p);
    EXPECT_EQ(g_resolver_calls, 1) << "a filled bank needs no resolver";

    // An empty answer is not remembered: bank 44 costs one resolver call each time it is asked
    // for. Bank 0 and a request without out pointers are turned away before the resolver.
    struct Case {
        const char* what;
        uint64_t index;
        bool outs;
        int calls;  // resolver calls it makes
    } const cases[] = {
        {"a bank the resolver leaves empty", 44, true, 1},
        {"the same bank asked again", 44, true, 1},
        {"bank 0", 0x20000, true, 0},
        {"no out pointers", 45, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each row, so whatever the extra request at the end of the loop body does
        // is not counted in the next row.
        const int before = g_resolver_calls;
        // Clears the sizes left by the row before, so the zeros checked below must come from this
        // request.
        w = h = -1;
        EXPECT_EQ(mod_texture_bank_pixels(c.index, c.outs ? &w : nullptr, c.outs ? &h : nullptr), nullptr);
        EXPECT_EQ(g_resolver_calls - before, c.calls);
        // The sizes are checked only where both pointers were given and the resolver was asked;
        // for bank 0 the test leaves them open.
        if (c.outs && c.calls) {
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        }
        // One missing out pointer is enough to get null.
        EXPECT_EQ(mod_texture_bank_pixels(c.index, nullptr, &h), nullptr);
    }
    // Null removes the resolver, after which an empty bank is answered directly.
    psx_mod_set_texture_bank_resolver(nullptr);
    const int before = g_resolver_calls;
    EXPECT_EQ(mod_texture_bank_pixels(46, &w, &h), nullptr);
    EXPECT_EQ(g_resolver_calls, before) << "no resolver installed";
}

// All four conditions must hold together. Mode 2 is refused between the accepted 1 and 3, so a
// simple upper limit would not do, and 0xFFFFFFFF must not pass as a small or negative number.
TEST_F(TextureBanks, BatchingNeedsItsSwitchASelectedBankNoMaskCheckAndModes013) {
    struct Case {
        int batching, selected, mask_check;
        uint32_t mode;
        int result;
    } const cases[] = {
        {1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, 3, 1}, {1, 1, 0, 0xFFFFFFFFu, 0},
        {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 3, 0},
    };
    for (const Case& c : cases) {
        // The switch is global and set again for each row; the last row leaves it off.
        psx_mod_set_texture_bank_batching(c.batching);
        EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.mask_check, c.mode), c.result)
            << "batching " << c.batching << " selected " << c.selected << " mask " << c.mask_check << " mode "
            << c.mode;
    }
}

TEST_F(TextureBanks, ArenasTakeAtLeast40BytesAndAtMost16) {
    // A refused size must not use up an arena: the 40-byte one below is the first, the loop adds
    // 15, and only then are the 16 taken.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t aligned = psx_mod_alloc_texture_packet_memory(40, 256);
    ASSERT_NE(aligned, 0u);
    // Alignment to 256 leaves the low 8 bits of the address zero.
    EXPECT_EQ(aligned & 255u, 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(aligned, 40), 1) << "an arena lies in the GPU-DMA arena";
    for (int i = 1; i < 16; ++i) EXPECT_NE(psx_mod_alloc_texture_packet_memory(64, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 4), 0u) << "a 17th arena";
}

// A shaded textured triangle packet: command 0x34 + variant, bank index in bytes 15 and 27.
std::vector<uint32_t> packet(uint32_t variant, uint32_t bank) {
    // Three words for each corner: color, position, texture coordinates. Words are little-endian,
    // so byte 15 is the top of word 3 and byte 27 the top of word 6: bank 0x1234 puts 0x34 in the
    // first and 0x12 in the second. The corners are (100, 100), (140, 100) and (100, 140). The
    // variant is added without sign, so 0xFFFFFFFF wraps 0x34 down to 0x33.
    return {(0x34u + variant) << 24 | 0x808080u,   100u << 16 | 100u, 0u << 16 | 0u << 8 | 0u,
            (bank & 0xFFu) << 24 | 0x808080u,      100u << 16 | 140u, 0x0100u << 16 | 0u << 8 | 15u,
            (bank >> 8 & 0xFFu) << 24 | 0x808080u, 140u << 16 | 100u, 15u << 8 | 0u};
}

void store(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_host_write_word(address + 4 * uint32_t(i), words[i]);
}

// Nothing is stored in guest memory here: the index comes from the words passed in, and the
// address only decides whether the packet lies in an arena. Nine words take 36 bytes, so in the
// 72-byte arena offset 36 is the last that fits (36 + 36 = 72), and offset 40 would end at 76.
// Addresses match by their low 29 bits, so the physical address and the uncached mirror find the
// same arena.
TEST_F(TextureBanks, PacketIndexComesFromBytes15And27OfAPacketInAnArena) {
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(72, 4);
    ASSERT_NE(arena, 0u);
    const uint32_t small = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(small, 0u);
    struct Case {
        const char* what;
        uint32_t address;
        std::vector<uint32_t> words;
        int count;
        uint32_t index;
    } const cases[] = {
        {"command 0x34", arena, packet(0, 0x1234), 9, 0x1234},
        {"command 0x37", arena, packet(3, 0x00FF), 9, 0x00FF},
        {"the high byte alone", arena, packet(1, 0xAB00), 9, 0xAB00},
        {"no bank", arena, packet(0, 0), 9, 0},
        {"the last place the packet fits", arena + 36, packet(2, 7), 9, 7},
        {"the physical address", arena & 0x1FFFFFFFu, packet(0, 7), 9, 7},
        {"the uncached mirror", (arena & 0x1FFFFFFFu) | 0xA0000000u, packet(0, 7), 9, 7},
        {"an arena of exactly 40 bytes", small, packet(0, 9), 9, 9},
        {"running past its arena", arena + 40, packet(0, 7), 9, 0},
        {"before its arena", arena - 4, packet(0, 7), 9, 0},
        {"outside every arena", 0x80010000u, packet(0, 7), 9, 0},
        {"command 0x33", arena, packet(0xFFFFFFFFu, 7), 9, 0},
        {"command 0x38", arena, packet(4, 7), 9, 0},
        {"eight words", arena, packet(0, 7), 8, 0},
    };
    // One row passes only 8 as the count although nine words are there, so a short packet is
    // refused by its count.
    for (const Case& c : cases)
        EXPECT_EQ(mod_texture_packet_bank(c.address, c.words.data(), c.count), c.index) << c.what;
    EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0u) << "no words";
}

uint32_t bits(float f) {
    // Copies the bytes, because reading a float through an integer pointer is undefined behavior.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The extension after the nine words: the tag, three perspective values in (0, 1], six positions of magnitude
// at most 2048; the first value that fails ends the read, the ones before it already stored.
TEST_F(TextureBanks, PrecisionValuesAreFiniteAndInRange) {
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    // Any ordered comparison with NaN is false, so a test that only looks for values outside the
    // range would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The good values include the limits themselves, 1.0 here and 2048 of either sign below, so
    // the ranges are shown to be inclusive at those ends.
    const float good_q[3] = {1.0f, 0.5f, 0.25f};
    const float good_p[6] = {2048.0f, -2048.0f, 0.0f, 10.5f, -3.25f, 100.0f};
    struct Case {
        const char* what;
        int slot;  // 0-2 perspective, 3-8 position, -1 none
        float value;
        uint32_t tag;
        int result;
    } const cases[] = {
        {"valid values, 1.0 and 2048.0 among them", -1, 0, 0x48545031u, 1},
        {"no tag", -1, 0, 0x48545030u, 0},
        {"perspective 0.0", 0, 0.0f, 0x48545031u, 0},
        {"perspective just above 1.0", 1, std::nextafter(1.0f, 2.0f), 0x48545031u, 0},
        {"perspective negative", 2, -0.5f, 0x48545031u, 0},
        {"perspective NaN", 1, nan, 0x48545031u, 0},
        {"perspective infinite", 0, inf, 0x48545031u, 0},
        {"position 2048.5", 3, 2048.5f, 0x48545031u, 0},
        {"position -2048.5", 6, -2048.5f, 0x48545031u, 0},
        {"position NaN", 8, nan, 0x48545031u, 0},
        {"position infinite", 5, -inf, 0x48545031u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = packet(0, 5);
        words.push_back(c.tag);
        for (float q : good_q) words.push_back(bits(q));
        for (float p : good_p) words.push_back(bits(p));
        // Words 0 to 8 are the packet and word 9 the tag, so value slot 0 is word 10; slot 3, the
        // first position, is word 13.
        if (c.slot >= 0) words[size_t(10 + c.slot)] = bits(c.value);
        // The precision values are read from guest memory, unlike the bank index, which is taken
        // from the words handed over.
        store(arena, words);
        float q[3] = {-1, -1, -1}, p[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(mod_texture_packet_precision(arena, q, p), c.result);
        EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 9), 5u) << "the bank index does not depend on it";
        // Values before the failing one are stored as read.
        const int stored = c.result ? 9 : (c.slot < 0 ? 0 : c.slot);
        // With slot 5 failing, five values are expected: the three perspective values and the
        // first two positions. What the failing slot and those after it hold is not checked.
        for (int i = 0; i < stored; ++i) {
            const float want = i < 3 ? good_q[i] : good_p[i - 3];
            EXPECT_EQ(i < 3 ? q[i] : p[i - 3], want) << "value " << i;
        }
    }
}

// The full packet is 36 bytes of words, 4 of tag and 9 * 4 = 36 of values, 76 together. In the
// 80-byte arena it may start at offset 4 (4 + 76 = 80) but not at 8, which would end at 84.
TEST_F(TextureBanks, PrecisionNeedsAnArenaOf80BytesHoldingAll76) {
    const uint32_t small = psx_mod_alloc_texture_packet_memory(40, 4);
    const uint32_t large = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(small, 0u);
    ASSERT_NE(large, 0u);
    std::vector<uint32_t> words = packet(0, 3);
    words.push_back(0x48545031u);
    // Three perspective values of 1.0, then positions 3.0 to 8.0: all in range, so only the place
    // of the packet can cause a refusal.
    for (int i = 0; i < 9; ++i) words.push_back(bits(i < 3 ? 1.0f : 1.0f * float(i)));
    struct Case {
        const char* what;
        uint32_t address;
        int result;
    } const cases[] = {
        {"an 80-byte arena", large, 1},
        {"76 bytes ending at the arena's end", large + 4, 1},
        {"running 4 bytes past the arena", large + 8, 0},
        {"an arena of exactly 40 bytes", small, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole extension is written even where it runs past the arena, so the tag and values
        // are there to be found and the refusal comes from the arena's bounds. The 40-byte arena
        // comes last, so the bytes written beyond it cannot disturb another row.
        store(c.address, words);
        float q[3], p[6];
        EXPECT_EQ(mod_texture_packet_precision(c.address, q, p), c.result);
        // The same packet still gives its bank, which needs only the nine words to fit.
        if (c.address == small) {
            EXPECT_EQ(mod_texture_packet_bank(small, words.data(), 9), 3u);
        }
    }
}

// The GPU front end asks for every shaded textured triangle's bank: a bank exists only on the OpenGL back end, so
// the software renderer leaves a banked packet undrawn and draws the same packet without a bank.
TEST_F(TextureBanks, TheGpuFrontEndDrawsBankedPacketsOnlyWithABank) {
    zp_test_power_on_devices();
    gpu_write_gp0(0xE3000000u);                      // drawing area from (0, 0)
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023);  // to (1023, 511)
    gpu_write_gp0(0xE5000000u);                      // no offset
    // 8 * 16 words hold two pixels each, 256 in all, for the 16 x 16 image loaded below.
    std::vector<uint32_t> texels(8 * 16);
    // Each texel has the same non-zero value, so it does not matter which one the checked pixel
    // samples.
    for (uint32_t& t : texels) t = 0x7C1F7C1Fu;
    store(0x80120000u, texels);
    ASSERT_EQ(psx_mod_psyq_load_image(0, 0, 16, 16, 0x80120000u), 1);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(arena, 0u);
    struct Case {
        const char* what;
        uint32_t bank;
        bool drawn;
    } const cases[] = {{"bank 6", 6, false}, {"no bank", 0, true}};
    // The banked packet has to go first: it should leave the screen empty, and pixels from the
    // drawn packet would stay behind and hide that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> words = packet(0, c.bank);
        store(arena, words);
        for (uint32_t i = 0; i < 9; ++i) {
            // Gives the address of each word before the word itself, since the bank lookup works
            // only for a packet known to lie in an arena.
            gpu_set_gp0_source(arena + 4 * i);
            gpu_write_gp0(words[i]);
        }
        // (105, 105) is 5 right of and 5 below the corner at (100, 100), well inside legs of 40
        // pixels, and outside the 16 x 16 texture at the origin, so only the triangle can color
        // it.
        EXPECT_EQ(gpu_vram_peek(105, 105) != 0, c.drawn);
    }
}

}  // namespace
