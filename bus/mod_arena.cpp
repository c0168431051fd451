// Mod memory arenas: a 1 MiB arena at physical 0x1F000000 and an 8 MiB GPU-DMA arena at physical
// 0x00800000, both bump allocators whose used part alone is mapped; the packet keys that name a guest
// word; the savestate section of the arenas and the render-pass undo log.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bus/bus_internal.h"
#include "devices/dma.h"
#include "diag/mod_hooks.h"

extern "C" {

// Hands out guest memory from two bump arenas and lets a render pass write to them, and to a
// restricted set of other targets, in a way that can be undone. An allocation raises an arena's
// used count, and that count bounds address lookups, packet keys, snapshots and the hash. During a
// pass, render_pass_store saves a 4 KiB copy of each arena page before its first write, and
// render_pass_mod_arenas_rollback copies those pages back. Stores outside the arenas go through
// render_pass_store_to, which applies them or returns a refusal code. Restoring a snapshot needs
// the same used counts as when it was written.
uint64_t g_render_pass_mod_pages = 0;
// Indexed by the refusal code of render_pass_store_to, which returns 0 to 5 for refused stores.
uint64_t g_render_pass_dropped_writes[8] = {};

}  // extern "C"

namespace {

constexpr uint32_t kModCapacity = 0x100000;
constexpr uint32_t kDmaCapacity = 0x800000;
constexpr uint32_t kModWindow = 0x1F000000;
constexpr uint32_t kDmaWindow = 0x00800000;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kModPages = kModCapacity / kPage;  // bits 0..255
constexpr uint32_t kDmaPages = kDmaCapacity / kPage;  // bits 256..2303
constexpr uint32_t kSnapshotVersion = 1;
constexpr uint32_t kSnapshotLayout = 0x00800000;

alignas(64) uint8_t s_mod_memory[kModCapacity + kHostPad];
alignas(64) uint8_t s_dma_memory[kDmaCapacity + kHostPad];
uint32_t s_mod_used = 0;
uint32_t s_dma_used = 0;

// One saved page. The page pointer aims into the static arenas, not into the log, so it stays
// valid when realloc moves the entries.
struct UndoEntry {
    uint8_t* page;
    uint32_t bit;
    uint8_t saved[kPage];
};
UndoEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;
// One bit per arena page, set while that page has an entry in the undo log. DMA page 3, for
// example, is bit 256 + 3 = 259, held in word 4 at bit 3.
uint64_t s_rp_mod_bits[(kModPages + kDmaPages) / 64];

// Rounds the used count up to the alignment, a power of two up to 4096, with 0 taken as 1. With
// used at 10, alignment 16 and length 20, the offset is 16 and used becomes 36. A refused request
// returns UINT32_MAX and leaves the arena unchanged.
uint32_t alloc(uint32_t& used, uint8_t* base, uint32_t capacity, uint32_t length, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    if (length == 0 || alignment > 4096 || (alignment & (alignment - 1))) return UINT32_MAX;
    uint64_t offset = (uint64_t(used) + alignment - 1) & ~uint64_t(alignment - 1);
    // The offset is tested first so that capacity - offset cannot wrap below zero.
    if (offset > capacity || length > capacity - offset) return UINT32_MAX;
    // Bytes are cleared here, at allocation, which is why a reset need only zero the used counts.
    std::memset(base + offset, 0, length);
    used = uint32_t(offset + length);
    return uint32_t(offset);
}

// Offset into the GPU-DMA arena of an access that fits its used part, else -1.
int64_t dma_offset(uint32_t address, uint32_t width) {
    // The mask drops the segment bits, so 0x00800000 and 0x80800000 reach the same arena byte.
    if ((address & 0x1F800000u) != kDmaWindow || s_dma_used > kDmaCapacity) return -1;
    uint32_t o = (address & 0xFFFFFFu) - kDmaWindow;
    if (o > s_dma_used || width > s_dma_used - o) return -1;
    return o;
}

// Unlike dma_offset this does no masking, so the caller must pass a physical address: 0x9F000000
// would give an offset far beyond the used part and return -1.
int64_t mod_offset(uint32_t physical, uint32_t width) {
    if (physical < kModWindow) return -1;
    uint32_t o = physical - kModWindow;
    if (o > s_mod_used || width > s_mod_used - o) return -1;
    return o;
}

bool bit_set(uint32_t bit) { return (s_rp_mod_bits[bit / 64] >> (bit % 64)) & 1u; }

// Logs the page once per pass; false when the log cannot grow.
bool log_page(uint8_t* base, uint32_t page_index, uint32_t bit) {
    if (bit_set(bit)) return true;
    if (s_rp_mod_n == s_rp_mod_cap) {
        // Capacity goes 64, 128, 256 and so on. If realloc fails, the old log and its count stay
        // intact, so a rollback still works.
        uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
        auto grown = static_cast<UndoEntry*>(std::realloc(s_rp_mod_log, size_t(cap) * sizeof(UndoEntry)));
        if (!grown) return false;
        s_rp_mod_log = grown;
        s_rp_mod_cap = cap;
    }
    // The bit and the entry are set only after the log has room; a bit without an entry would make
    // later writes to that page skip their backup.
    s_rp_mod_bits[bit / 64] |= uint64_t(1) << (bit % 64);
    UndoEntry& e = s_rp_mod_log[s_rp_mod_n++];
    e.page = base + size_t(page_index) * kPage;
    e.bit = bit;
    std::memcpy(e.saved, e.page, kPage);
    ++g_render_pass_mod_pages;
    return true;
}

// Logs each page the access touches. Offset 0xFFE with width 4 ends at 0x1001, so pages 0 and 1
// are both saved. Width must not be 0, since offset + width - 1 could then wrap.
bool log_range(uint8_t* base, uint32_t bit_base, uint32_t offset, uint32_t width) {
    for (uint32_t page = offset / kPage; page <= (offset + width - 1) / kPage; ++page)
        if (!log_page(base, page, bit_base + page)) return false;
    return true;
}

// Both used parts plus a 16-byte header, or 0 when both arenas are empty: 100 and 50 used bytes
// give 166.
uint32_t current_snapshot_bytes() { return (s_mod_used || s_dma_used) ? s_mod_used + s_dma_used + 16 : 0; }

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// What a render pass may store to: RAM, scratchpad, and an I/O callback for the registers it allows.
struct RenderPassStoreView {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int isolated;
    void (*io_store)(uint32_t address, uint32_t value, uint32_t width);
};

// 0xFFFFFFFF when the store was applied, else the reason it was refused.
uint32_t render_pass_store_to(const RenderPassStoreView* view, uint32_t address, uint32_t value, uint32_t width) {
    if (address >= 0xC0000000u) return 5;
    // An isolated store counts as applied without touching RAM; render_pass_store has already
    // passed it to memory_isolated_store.
    if (view->isolated) return 0xFFFFFFFFu;
    const uint32_t p = address & 0x1FFFFFFFu;
    auto put = [&](uint8_t* base, uint32_t offset) {
        for (uint32_t i = 0; i < width; ++i) base[offset + i] = uint8_t(value >> (8 * i));
    };
    if (p < 0x00800000u) {
        // RAM repeats through the 8 MiB window, which needs ram_size to be a power of two. With 2
        // MiB, 0x00200010 lands at offset 0x10.
        uint32_t offset = p & (view->ram_size - 1);
        if (offset + width > view->ram_size) return 5;
        put(view->ram, offset);
        return 0xFFFFFFFFu;
    }
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        uint32_t offset = p - 0x1F800000u;
        if (offset + width > view->scratchpad_size) return 5;
        put(view->scratchpad, offset);
        return 0xFFFFFFFFu;
    }
    auto to_io = [&]() {
        view->io_store(p, value, width);
        return 0xFFFFFFFFu;
    };
    if (p == 0x1F801810u) return width == 4 ? to_io() : 4u;
    if (p == 0x1F801814u) {
        // The top byte of the word selects the command; just 0x04 and 0x10 pass, and only as a
        // 4-byte store.
        uint32_t cmd = value >> 24;
        return (width == 4 && (cmd == 0x04 || cmd == 0x10)) ? to_io() : 4u;
    }
    if (p >= 0x1F801070u && p <= 0x1F801077u) return to_io();
    if (p >= 0x1F8010F0u && p <= 0x1F8010F7u) return to_io();
    // These allowed blocks, like the one at 0x1F8010F0, lie inside the range refused with code 3
    // below, so they must be tested first.
    if ((p >= 0x1F8010A0u && p <= 0x1F8010AFu) || (p >= 0x1F8010E0u && p <= 0x1F8010EFu)) return to_io();
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return 3;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return 0;
    if (p >= 0x1F801800u && p <= 0x1F801803u) return 1;
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return 2;
    return 5;
}

}  // namespace

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    uint32_t o = alloc(s_mod_used, s_mod_memory, kModCapacity, length, alignment);
    // The offset is below 0x100000, so OR acts as addition. A result of 0 means failure and cannot
    // be a real arena address.
    return o == UINT32_MAX ? 0 : (0x9F000000u | o);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    uint32_t o = alloc(s_dma_used, s_dma_memory, kDmaCapacity, length, alignment);
    return o == UINT32_MAX ? 0 : (0x80800000u + o);
}

// Yields a word-aligned key. With 0x10 bytes used, 0x8080000E gives 0x80000C, while 0x80800010 is
// past the end and falls back to a RAM key. RAM keys have bit 23 clear, so the two kinds cannot
// collide.
uint32_t psx_gpu_packet_key(uint32_t a) {
    if ((a & 0x1F800000u) == kDmaWindow && s_dma_used <= kDmaCapacity) {
        uint32_t k = a & 0xFFFFFCu;
        if ((k - kDmaWindow) + 4 <= s_dma_used) return k;
    }
    return a & g_psx_ram_mask & 0x7FFFFCu;
}

// Looks at bit 23 alone, where psx_gpu_packet_key compares all of the bits in 0x1F800000. The
// higher address bits therefore do not affect the choice here.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t a) {
    if ((a & 0x800000u) && s_dma_used <= kDmaCapacity) {
        uint32_t k = a & 0xFFFFFCu;
        if ((k - kDmaWindow) + 4 <= s_dma_used) return k;
    }
    return a & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_mod_gpu_dma_memory_contains(uint32_t a, uint32_t n) {
    if (n == 0 || (a & 0x1F800000u) != kDmaWindow || s_dma_used > kDmaCapacity) return 0;
    uint32_t o = (a & 0xFFFFFFu) - kDmaWindow;
    return o <= s_dma_used && n <= s_dma_used - o;
}

// Returns null unless the whole access fits the used part of one arena.
uint8_t* mod_arena_host_ptr(uint32_t p, uint32_t width) {
    int64_t o = dma_offset(p, width);
    if (o >= 0) return s_dma_memory + o;
    o = mod_offset(p, width);
    if (o >= 0) return s_mod_memory + o;
    return nullptr;
}

uint32_t mod_gpu_dma_memory_used_bytes_for_test(void) { return s_dma_used; }

void mod_arenas_reset_for_test(void) {
    s_mod_used = s_dma_used = 0;
    s_rp_mod_n = 0;
    std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
}

uint32_t psx_mod_memory_snapshot_bytes(void) { return current_snapshot_bytes(); }

// Built from the used counts and not from the contents, so writes to arena memory leave it
// unchanged.
uint32_t psx_mod_memory_layout_cookie(void) {
    if (!s_mod_used && !s_dma_used) return 0;
    return (s_mod_used * 16777619u) ^ s_dma_used ^ 0x4D4F4402u;
}

// The buffer must hold psx_mod_memory_snapshot_bytes() bytes. The header is stored little-endian,
// followed by the mod bytes and then the DMA bytes.
void psx_mod_memory_snapshot_write(uint8_t* buffer) {
    if (!buffer || (!s_mod_used && !s_dma_used)) return;
    put_le32(buffer, kSnapshotVersion);
    put_le32(buffer + 4, kSnapshotLayout);
    put_le32(buffer + 8, s_mod_used);
    put_le32(buffer + 12, s_dma_used);
    std::memcpy(buffer + 16, s_mod_memory, s_mod_used);
    std::memcpy(buffer + 16 + s_mod_used, s_dma_memory, s_dma_used);
}

// Both used counts must equal the current ones, so the same amounts have to be allocated before a
// restore.
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size < 16 || size != current_snapshot_bytes()) return 0;
    return le32(buffer) == kSnapshotVersion && le32(buffer + 4) == kSnapshotLayout && le32(buffer + 8) == s_mod_used &&
           le32(buffer + 12) == s_dma_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!psx_mod_memory_snapshot_validate(buffer, size)) return 0;
    if (g_psx_render_pass_active) {
        // Pages are logged before either copy, so a failed log leaves the contents untouched and a
        // rollback can undo the restore. The zero test keeps log_range from getting width 0.
        if (s_mod_used && !log_range(s_mod_memory, 0, 0, s_mod_used)) return 0;
        if (s_dma_used && !log_range(s_dma_memory, kModPages, 0, s_dma_used)) return 0;
    }
    std::memcpy(s_mod_memory, buffer + 16, s_mod_used);
    std::memcpy(s_dma_memory, buffer + 16 + s_mod_used, s_dma_used);
    return 1;
}

uint32_t render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t p = address & 0x1FFFFFFFu;
    // Keeps the low 8 MiB, RAM and its repeats, out of the arena lookup.
    if (address < 0xC0000000u && p >= g_psx_ram_size && p > 0x7FFFFFu) {
        uint8_t* base = nullptr;
        uint32_t bit_base = 0;
        int64_t o = dma_offset(address, width);
        if (o >= 0) {
            base = s_dma_memory;
            bit_base = kModPages;
        } else if ((o = mod_offset(p, width)) >= 0) {
            base = s_mod_memory;
        }
        if (base) {
            // Logging must come before the write, or the saved page would already hold the new
            // bytes.
            if (!log_range(base, bit_base, uint32_t(o), width)) return 0;
            for (uint32_t i = 0; i < width; ++i) base[o + i] = uint8_t(value >> (8 * i));
            return 0xFFFFFFFFu;
        }
    }
    RenderPassStoreView view{};
    view.ram = memory_get_ram_ptr();
    view.ram_size = g_psx_ram_size;
    view.scratchpad = memory_get_scratchpad_ptr();
    view.scratchpad_size = kPsxScratchpadSize;
    view.isolated = memory_cache_isolated();
    view.io_store = render_pass_mmio_write;
    if (view.isolated) memory_isolated_store(address, value, width);
    uint32_t r = render_pass_store_to(&view, address, value, width);
    if (r != 0xFFFFFFFFu && r < 8) ++g_render_pass_dropped_writes[r];
    return r;
}

// Each page was saved once, before its first write, so one copy brings back its earlier contents.
// Clearing the bits lets the next pass log the same pages again, and the log buffer is kept for
// reuse.
void render_pass_mod_arenas_rollback(void) {
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        UndoEntry& e = s_rp_mod_log[i];
        std::memcpy(e.page, e.saved, kPage);
        s_rp_mod_bits[e.bit / 64] &= ~(uint64_t(1) << (e.bit % 64));
    }
    s_rp_mod_n = 0;
}

// XORs in each byte and then multiplies, so byte order matters. Only used bytes count, mod arena
// first.
uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&](const uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 0x100000001B3ull;
        }
    };
    mix(s_mod_memory, s_mod_used);
    mix(s_dma_memory, s_dma_used);
    return h;
}

}  // extern "C"
