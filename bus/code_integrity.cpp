// Code-integrity tracking: the evidence that native code may still run because guest RAM holds the code it was
// translated from. Per 4 KiB page of RAM: dirty pages (code loaded at run time, kernel-area stores), the game
// text image with the pages stores changed and the pages found to differ, the kernel bodies verified against
// the ROM, and the pages of loaded overlay code with a write generation each.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus_internal.h"
#include "diag/overlay_hooks.h"
#include "platform/env.h"

extern "C" {

// Decides whether translated code may run at a guest address, and keeps the bitmaps and counters
// behind that decision. Stores and code loads come in through the note and mark functions, which
// set page bits, raise generations and drop earlier verdicts. The queries accept text on untouched
// pages cheaply and otherwise compare RAM with the registered image, while kernel bodies are
// compared with the ROM on first use and the verdict is kept until something invalidates it. After
// RAM is replaced wholesale, the restore function must run once the new bytes are in place,
// because it compares them with the image.
uint32_t g_dirty_ram_code_gen = 1;
// From this address up, dirty_ram_is_dirty reports RAM as dirty whatever the bitmap says.
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
// Counts refused queries, not distinct places: the same diverged page adds one each time it is
// asked about.
uint64_t g_text_native_blocked = 0;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;

uint32_t g_overlay_watch_bitmap[kCodePageWords];
uint8_t* g_text_ref_image = nullptr;
// Counts the changes of the registered image (a registration, a translation patch that changed its bytes), so
// that what was checked against the image is checked again.
uint32_t s_text_image_generation = 0;
// Rises on registration alone, while the generation above also rises when dirty_ram_text_bless
// changes image bytes.
uint32_t s_text_image_registrations = 0;
// Physical bounds of the image, the upper one exclusive and clamped to the RAM size.
uint32_t g_text_ref_lo = 0, g_text_ref_hi = 0;

uint32_t g_dirty_ram_exec_page_bitmap[kCodePageWords];
// One bit for each guest word, so a 4 KiB page takes 32 consecutive entries here and in the
// dispatch bitmaps.
uint32_t g_dirty_ram_exec_pc_bitmap[kPsxRamCapacity / 4 / 32];
uint32_t g_dirty_ram_dispatch_pc_bitmap[kPsxRamCapacity / 4 / 32];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kPsxRamCapacity / 4 / 32];
// Bit i of a page's mask stands for entry page * 32 + i of the word bitmaps. A setter of bits
// there must set it too, or a store to the page leaves those bits behind.
uint32_t g_dirty_ram_exec_word_mask[kPsxRamCapacity >> 12];
// Rises whenever what was decoded from a page may be stale. It is never set back to zero here, so
// an old remembered value does not become current again through a reset.
uint32_t g_code_page_gen[kPsxRamCapacity >> 12];
// Pages that stores have changed (the kernel area's are what generated code's in-line stores test), and the
// kernel-body window whose stores invalidate the bodies checked in it.
uint32_t g_dirty_ram_bitmap[kCodePageWords];
// -1 until the window has been taken from the BIOS image, then 1 for on or 0 for off.
int g_kbless_enabled = -1;
// Start and length rather than two bounds, so one unsigned test, p - lo < span, covers both ends:
// an address below lo wraps to a huge number and fails.
uint32_t g_kbless_lo = 0, g_kbless_span = 0;

}  // extern "C"

namespace {

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPages = kPsxRamCapacity >> kPageShift;
constexpr uint32_t kMaxKernelBodies = 4096;
constexpr uint32_t kKernelArea = kKernelWriteArea;

uint32_t text_modified_bitmap[kCodePageWords];
// Pages where a comparison failed. The bit is sticky, so later queries refuse without comparing
// until a registration, a changed image, a RAM restore or a boot reset clears it.
uint32_t text_diverged_bitmap[kCodePageWords];
uint32_t overlay_page_gen[kPages];

TextExactMismatch s_last_mismatch;

uint32_t s_kb_rom_off = 0;
const PsxBiosPatchRange* s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
// Verdict for each body, by table index: 0 not compared yet, 1 equal to the ROM outside the patch
// ranges, 2 different.
uint8_t kbless_state[kMaxKernelBodies];
uint64_t kbless_native_hits = 0, kbless_verifies = 0, kbless_mismatches = 0, kbless_invalidations = 0,
         kbless_patch_skips = 0;

// Cached switch values; -1 is the state before the first query.
int s_force_interp = -1, s_shellwin_interp = -1, s_kernel_bless = -1, s_patch_ranges = -1;

inline bool bit(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1u; }
inline void set_bit(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

bool force_interp() { return platform_env_switch_default_off("PSX_FORCE_INTERP", &s_force_interp); }
bool shellwin_interp() { return platform_env_switch_default_off("PSX_SHELLWIN_INTERP", &s_shellwin_interp); }
bool kernel_bless_switch() { return platform_env_switch_default_on("PSX_KERNEL_BLESS", &s_kernel_bless); }
bool patch_ranges_switch() { return platform_env_switch_default_on("PSX_KERNEL_PATCH_RANGES", &s_patch_ranges); }

const uint8_t* ram() { return memory_get_ram_ptr(); }

// Folds the segment bits away, then the RAM mirrors below 8 MiB. With a mask of 0x1FFFFF,
// 0x80210000 becomes 0x210000 and then 0x10000. Higher addresses are not folded, so they fail the
// callers' RAM size tests.
inline uint32_t ram_offset(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    return p < 0x800000u ? (p & g_psx_ram_mask) : p;
}

// Pages first..last of [address, address + length), the end clamped to the RAM size (also when the sum wraps).
bool page_span(uint32_t address, uint32_t length, uint32_t* first, uint32_t* last) {
    address = ram_offset(address);
    if (length == 0 || address >= g_psx_ram_size) return false;
    // The last byte, not the end, picks the last page: 0x80010FFC with length 8 gives 0x10FFC to
    // 0x11003, pages 0x10 and 0x11, while length 4 stays within page 0x10.
    uint32_t e = address + length - 1;
    if (e < address || e >= g_psx_ram_size) e = g_psx_ram_size - 1;
    *first = address >> kPageShift;
    *last = e >> kPageShift;
    return true;
}

// Copies the window and patch table of the current BIOS image. It runs lazily from the first
// kernel query, so that image must be set by then; a later change is picked up only after
// psx_kernel_bless_reset_for_boot.
void kbless_take_window() {
    // A table larger than kbless_state turns the feature off entirely, which keeps every body
    // index used later inside that array.
    g_kbless_enabled = kernel_bless_switch() && psx_bios_kernel_body_count <= kMaxKernelBodies ? 1 : 0;
    g_kbless_lo = psx_bios_image.kernel_ram_lo;
    g_kbless_span = psx_bios_image.kernel_ram_hi - psx_bios_image.kernel_ram_lo;
    s_kb_rom_off = psx_bios_image.kernel_rom_offset;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    // With a count of 0 the patch loops never touch the pointer, so a null table or a disabled
    // switch means that whole bodies are compared.
    s_kb_pr_n = (s_kb_pr && patch_ranges_switch()) ? psx_bios_kernel_patch_range_count : 0;
    if (psx_bios_image.kernel_ram_hi == psx_bios_image.kernel_ram_lo) {
        g_kbless_enabled = 0;
        return;
    }
    // Verification reads the ROM at this offset plus the position in the window, so a window past
    // the ROM's end would read out of bounds. The sum is 64-bit so that it cannot wrap and slip
    // through.
    if (uint64_t(s_kb_rom_off) + g_kbless_span > kPsxBiosSize) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                     g_kbless_span, unsigned(kPsxBiosSize));
        std::fflush(stderr);
        std::exit(1);
    }
}

// Goes through the whole table without stopping at the first hit, so overlapping bodies are all
// reset. A mismatched body is reset as well, which gives it another comparison after the store.
void kbless_invalidate_containing(uint32_t p) {
    const uint32_t n = psx_bios_kernel_body_count < kMaxKernelBodies ? psx_bios_kernel_body_count : kMaxKernelBodies;
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosKernelBody& b = psx_bios_kernel_bodies[i];
        if (b.start <= p && p < b.end && kbless_state[i]) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

// Code written into a range that overlaps the kernel window makes every body unverified again.
void kbless_invalidate_range(uint32_t address, uint32_t length) {
    if (g_kbless_enabled != 1 || psx_bios_kernel_body_count == 0 || psx_bios_kernel_body_count > kMaxKernelBodies)
        return;
    const uint64_t lo = address, hi = uint64_t(address) + length;
    // Both ranges are half-open, so one that ends exactly where the window begins does not count
    // as overlapping. The test is made on the address as passed in.
    if (!(lo < uint64_t(g_kbless_lo) + g_kbless_span && hi > g_kbless_lo)) return;
    for (uint32_t i = 0; i < psx_bios_kernel_body_count; ++i) {
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

// The range must lie within both the registered image and RAM; nothing is checked here.
bool image_equal(uint32_t start, uint32_t length) {
    return std::memcmp(ram() + start, g_text_ref_image + (start - g_text_ref_lo), length) == 0;
}

// Rebuilds the bits from the bytes themselves, for when RAM changed without passing through
// text_guard_note_write.
void recompute_modified() {
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    if (!g_text_ref_image) return;
    const uint32_t hi = g_text_ref_hi < g_psx_ram_size ? g_text_ref_hi : g_psx_ram_size;
    for (uint32_t page = g_text_ref_lo >> kPageShift; (page << kPageShift) < hi; ++page) {
        // The image may begin or end inside a page, and only its own part is compared: an image
        // starting at 0x10800 has 0x10800 to 0x10FFF checked for page 0x10.
        const uint32_t a = (page << kPageShift) > g_text_ref_lo ? (page << kPageShift) : g_text_ref_lo;
        const uint32_t b = ((page + 1) << kPageShift) < hi ? ((page + 1) << kPageShift) : hi;
        if (a < b && !image_equal(a, b - a)) set_bit(text_modified_bitmap, page);
    }
}

}  // namespace

extern "C" {

// The fixed address rules come before the bitmap, so clearing a page's bit does not make it clean
// at or above the overlay floor or between the kernel area and the text image. Addresses outside
// RAM are reported clean.
int dirty_ram_is_dirty(uint32_t address) {
    const uint32_t p = ram_offset(address);
    if (p >= g_psx_ram_size) return 0;
    if (force_interp() && p >= kKernelArea) return 1;
    if (shellwin_interp() && p >= 0x30000u && p < 0x5B000u) return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p >= kKernelArea && p < g_text_image_lo) return 1;
    return bit(g_dirty_ram_bitmap, p >> kPageShift);
}

// Goes from cheap to costly: a diverged page refuses at once, a page with neither a modified nor a
// dirty bit passes at once, and the rest needs a byte comparison. Outside the image the answer is
// simply whether the address is not dirty.
int dirty_ram_text_native_ok(uint32_t pos) {
    pos &= 0x1FFFFFFFu;
    if (force_interp() && pos >= kKernelArea) return 0;
    if (!g_text_ref_image || pos < g_text_ref_lo || pos >= g_text_ref_hi) return !dirty_ram_is_dirty(pos);
    const uint32_t page = pos >> kPageShift;
    if (bit(text_diverged_bitmap, page)) {
        ++g_text_native_blocked;
        return 0;
    }
    if (!bit(text_modified_bitmap, page) && !bit(g_dirty_ram_bitmap, page)) return 1;
    // Compares at most 256 bytes from the entry, cut at the image's end: with an end of 0x20040,
    // an entry at 0x20000 compares 0x40 bytes.
    const uint32_t n = g_text_ref_hi - pos < 256 ? g_text_ref_hi - pos : 256;
    if (image_equal(pos, n)) return 1;
    // One failed comparison refuses the whole page from now on, even for entries whose own bytes
    // still match.
    set_bit(text_diverged_bitmap, page);
    ++g_text_diverged_pages;
    ++g_text_native_blocked;
    return 0;
}

// The exact form of the check: each range is compared in full, and neither reads nor sets the
// diverged bits. A refusal is therefore not sticky, and the same ranges pass again once their
// bytes match.
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange* ranges, uint32_t count) {
    if (!count || !ranges || !g_text_ref_image || force_interp()) return 0;
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t start = ranges[r].start & 0x1FFFFFFFu, length = ranges[r].length;
        // Subtracting from the end, instead of adding the length to the start, keeps a huge length
        // from wrapping past the test. An empty range or one partly outside the image refuses the
        // whole set.
        if (length == 0 || start < g_text_ref_lo || start >= g_text_ref_hi || length > g_text_ref_hi - start) {
            ++g_text_native_blocked;
            return 0;
        }
        bool touched = false;
        for (uint32_t page = start >> kPageShift; page <= (start + length - 1) >> kPageShift; ++page) {
            if (bit(text_modified_bitmap, page) || bit(g_dirty_ram_bitmap, page)) {
                touched = true;
                break;
            }
        }
        // Touched means only that a store may have changed something on the page, perhaps outside
        // this range, so the bytes decide.
        if (!touched || image_equal(start, length)) continue;
        const uint8_t* live = ram() + start;
        const uint8_t* image = g_text_ref_image + (start - g_text_ref_lo);
        // Finds the first differing byte for the report. The comparison above already failed, so
        // the search normally stops inside the range.
        uint32_t i = 0;
        while (i < length && live[i] == image[i]) ++i;
        s_last_mismatch = {start, length, start + i, live[i], image[i]};
        ++g_text_exact_mismatches;
        ++g_text_native_blocked;
        return 0;
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const PsxCodeRange* ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

namespace {

// The body found last for an entry, by entry: the dispatch loop asks about the same few kernel routines over and
// over. A slot answers only when its index lies in the table searched and that body holds the entry; as the
// entries are unique, that is the body the search would find, so a slot never needs clearing.
constexpr uint32_t kBodyCacheSlots = 256;
uint32_t s_body_cache[kBodyCacheSlots];

int64_t find_body(const PsxBiosKernelBody* bodies, uint32_t count, uint32_t p) {
    // Entries 0x400 bytes apart share a slot: 0x500 and 0x900 both give slot 0x40, and the later
    // search overwrites the earlier one.
    uint32_t& slot = s_body_cache[(p >> 2) & (kBodyCacheSlots - 1)];
    if (slot < count && bodies[slot].address == p) return slot;
    // The table must be sorted by ascending entry address. The bounds are signed 64-bit so that
    // high can reach -1, for an empty table or an address below the first entry.
    int64_t low = 0, high = int64_t(count) - 1;
    while (low <= high) {
        const int64_t mid = (low + high) / 2;
        if (bodies[mid].address == p) {
            slot = uint32_t(mid);
            return mid;
        }
        if (bodies[mid].address > p)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

}  // namespace

// Returns 1 only for an address that is exactly a body's entry, never for one in its middle. The
// first call compares the body with the ROM and later calls reuse the verdict, so anything that
// writes kernel code must invalidate it.
int psx_kernel_bless_dispatchable(uint32_t p) {
    if (g_kbless_enabled < 0) kbless_take_window();
    if (g_kbless_enabled != 1 || p - g_kbless_lo >= g_kbless_span) return 0;
    const PsxBiosKernelBody* bodies = psx_bios_kernel_bodies;
    if (!bodies) return 0;
    const int64_t found = find_body(bodies, psx_bios_kernel_body_count, p);
    if (found < 0) return 0;
    uint8_t& state = kbless_state[found];
    if (state == 2) return 0;
    if (state == 0) {
        ++kbless_verifies;
        if (psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, ram(), memory_get_bios_ptr(), g_kbless_lo, s_kb_rom_off,
                                 bodies[found].start, bodies[found].end, &kbless_patch_skips)) {
            state = 2;
            ++kbless_mismatches;
            return 0;
        }
        state = 1;
    }
    ++kbless_native_hits;
    return 1;
}

// Returns 1 when RAM and ROM differ anywhere in the body outside the patch ranges, which must be
// sorted by address. For a body 0x500 to 0x540 and a patch 0x510 to 0x518, it compares 0x500 to
// 0x510, skips the patch, then compares 0x518 to 0x540.
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, uint32_t count, const uint8_t* ram_bytes, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_offset, uint32_t start, uint32_t end, uint64_t* skips) {
    if (start >= end) return 0;
    auto differs = [&](uint32_t a, uint32_t b) {
        return std::memcmp(ram_bytes + a, rom + rom_offset + (a - window_lo), b - a) != 0;
    };
    uint32_t pos = start;
    for (uint32_t i = 0; i < count && pos < end; ++i) {
        if (ranges[i].end <= pos) continue;
        if (ranges[i].start >= end) break;
        if (ranges[i].start > pos && differs(pos, ranges[i].start)) return 1;
        if (skips) ++*skips;
        // A patch running past the body's end stops at that end, which leaves no tail to compare.
        pos = ranges[i].end < end ? ranges[i].end : end;
    }
    return pos < end && differs(pos, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; ranges && i < count; ++i)
        if (ranges[i].end == address) return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t p) {
    if (g_kbless_enabled < 0) kbless_take_window();
    return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, p);
}

// A sum that differs from one remembered earlier shows that a watched page of the range was
// written since. A range outside RAM or of no length gives 0.
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (!page_span(address, length, &first, &last)) return 0;
    for (uint32_t page = first; page <= last; ++page) sum += overlay_page_gen[page];
    return sum;
}

bool dirty_ram_text_image_registered(void) { return g_text_ref_image != nullptr; }

uint32_t dirty_ram_text_image_generation(void) { return s_text_image_generation; }

uint32_t dirty_ram_text_image_registrations(void) { return s_text_image_registrations; }

// Gives a pointer into the registered image itself, not a copy, or null unless the whole range
// lies inside it.
const uint8_t* dirty_ram_text_image_at(uint32_t physical, uint32_t length) {
    if (!g_text_ref_image || physical < g_text_ref_lo || uint64_t(physical) + length > g_text_ref_hi) return nullptr;
    return g_text_ref_image + (physical - g_text_ref_lo);
}

void dirty_ram_mark_kernel_write(uint32_t p) {
    if (p >= kKernelArea) return;
    const uint32_t page = p >> kPageShift;
    // The generation rises only when a page first becomes dirty, so repeated stores to it do not
    // keep invalidating what depends on that number.
    if (!bit(g_dirty_ram_bitmap, page)) {
        set_bit(g_dirty_ram_bitmap, page);
        ++g_dirty_ram_code_gen;
    }
    // Runs for every store, even on a page already dirty, since a body there may have been
    // verified after the earlier store. Before the window is taken no body has a verdict to drop.
    if (g_kbless_enabled == 1 && p - g_kbless_lo < g_kbless_span) kbless_invalidate_containing(p);
}

void text_guard_note_write(uint32_t p, uint32_t value, uint32_t length) {
    if (!g_text_ref_image || p < g_text_ref_lo || uint64_t(p) + length > g_text_ref_hi) return;
    const uint8_t* image = g_text_ref_image + (p - g_text_ref_lo);
    for (uint32_t i = 0; i < length; ++i) {
        // Compares in little-endian order: for 0x11223344 the byte at p is 0x44. Storing the value
        // the image already holds leaves the page unmarked, and a later store that puts the old
        // bytes back does not clear the bit.
        if (uint8_t(value >> (8 * i)) != image[i]) {
            set_bit(text_modified_bitmap, p >> kPageShift);
            return;
        }
    }
}

// Serves two independent users: decoded code remembered for the page, and watched overlay pages.
void overlay_watch_note_write(uint32_t p, uint32_t length) {
    (void)length;
    if (p >= g_psx_ram_size) return;
    const uint32_t page = p >> kPageShift;
    if (bit(g_dirty_ram_exec_page_bitmap, page)) {
        // The page's 32 words (1,024 word bits) in each bitmap: only those that may hold a bit need clearing.
        const uint32_t first_word = page * 32u;
        // Each turn drops the lowest set bit: for page 3 with mask 5 it clears entries 96 and 98.
        // The loop condition also keeps zero away from __builtin_ctz, whose result for zero is
        // undefined.
        for (uint32_t m = g_dirty_ram_exec_word_mask[page]; m; m &= m - 1) {
            const uint32_t w = first_word + uint32_t(__builtin_ctz(m));
            g_dirty_ram_exec_pc_bitmap[w] = 0;
            g_dirty_ram_dispatch_pc_bitmap[w] = 0;
            for (int plane = 0; plane < 3; ++plane) g_dirty_ram_dispatch_seg_bitmap[plane][w] = 0;
        }
        g_dirty_ram_exec_word_mask[page] = 0;
        // With the bit gone, further stores to the page skip this work until code there is marked
        // as executed again.
        clear_bit(g_dirty_ram_exec_page_bitmap, page);
        ++g_code_page_gen[page];
    }
    // Watched pages stay watched, so every store to one raises its generation and calls the hooks
    // that are set.
    if (bit(g_overlay_watch_bitmap, page)) {
        ++overlay_page_gen[page];
        const OverlayHooks& overlay = g_overlay_hooks;
        if (overlay.note_code_write) overlay.note_code_write();
        if (overlay.active_write_check) overlay.active_write_check(p, length);
    }
}

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_span(address, length, &first, &last)) return;
    kbless_invalidate_range(address, length);
    for (uint32_t page = first; page <= last; ++page) {
        set_bit(g_dirty_ram_bitmap, page);
        ++g_code_page_gen[page];
    }
    ++g_dirty_ram_code_gen;
}

// Raises the generations instead of clearing them, so a value remembered from before no longer
// matches.
void code_pages_rewritten(void) {
    for (uint32_t& g : g_code_page_gen) ++g;
}

// Unlike dirty_ram_mark_executable_range, this leaves the dirty bits and the global code
// generation alone.
void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
    kbless_invalidate_range(address, length);
    // A restored range: what was decoded from it may be stale.
    uint32_t first, last;
    if (page_span(address, length, &first, &last))
        for (uint32_t page = first; page <= last; ++page) ++g_code_page_gen[page];
}

// Keeps the caller's buffer without copying it, so it must stay alive and writable:
// dirty_ram_text_bless changes it in place. The size is cut at the end of RAM.
void dirty_ram_register_text_image(uint32_t p, uint8_t* image, uint32_t size) {
    p &= 0x1FFFFFFFu;
    if (!image || size == 0 || p >= g_psx_ram_size) return;
    g_text_ref_image = image;
    ++s_text_image_generation;
    ++s_text_image_registrations;
    g_text_ref_lo = p;
    g_text_ref_hi = p + (size < g_psx_ram_size - p ? size : g_psx_ram_size - p);
    // Cleared without a comparison, so RAM is taken to match the image at this moment; later
    // stores are judged against it.
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = TextExactMismatch{};
}

// Makes the given bytes the new reference for their part of the image; RAM is not written.
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!length || !bytes || !g_text_ref_image) return;
    const uint32_t a = address & 0x1FFFFFFFu;
    const uint64_t end = uint64_t(a) + length;
    // Clips the bytes to the image. For an image from 0x10000 and 0x20 bytes at 0x8000FFF0, a is
    // 0xFFF0, m is 0x10000 and n is 0x10010, so copying starts 0x10 bytes into the source.
    const uint32_t m = a > g_text_ref_lo ? a : g_text_ref_lo;
    const uint32_t n = uint32_t(end < g_text_ref_hi ? end : g_text_ref_hi);
    if (m >= n) return;
    uint8_t* image = g_text_ref_image + (m - g_text_ref_lo);
    const uint8_t* src = bytes + (m - a);
    if (std::memcmp(image, src, n - m) == 0) return;
    std::memcpy(image, src, n - m);
    ++s_text_image_generation;
    // The old verdict was reached against the old bytes, so these pages are compared again when
    // next asked about.
    for (uint32_t page = m >> kPageShift; page <= (n - 1) >> kPageShift; ++page) clear_bit(text_diverged_bitmap, page);
}

// Clears the dirty bits between the text image's start and the overlay floor, but never the
// kernel's pages. With the starting values that is pages 0x10 to 0x97.
void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= kKernelArea) return;
    const uint32_t lo = g_text_image_lo > kKernelArea ? g_text_image_lo : kKernelArea;
    const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    // Testing lo < hi first keeps an empty span from clearing the page that holds hi - 1.
    for (uint32_t page = lo >> kPageShift; lo < hi && page <= (hi - 1) >> kPageShift; ++page)
        clear_bit(g_dirty_ram_bitmap, page);
}

void overlay_watch_set_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_span(address, length, &first, &last)) return;
    for (uint32_t page = first; page <= last; ++page) set_bit(g_overlay_watch_bitmap, page);
}

// Words beyond the RAM size are ignored and missing ones count as clean, so a null pointer clears
// the whole map.
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
    std::memset(g_dirty_ram_bitmap, 0, sizeof g_dirty_ram_bitmap);
    const uint32_t limit = dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(g_dirty_ram_bitmap, words, 4u * (n < limit ? n : limit));
    ++g_dirty_ram_code_gen;
    code_pages_rewritten();
}

// Call this after the restored bytes are in RAM. The resync hook comes last, so it sees the new
// generations, the rebuilt modified bits and the unverified kernel bodies.
void overlay_watch_invalidate_after_ram_restore(void) {
    code_pages_rewritten();
    for (uint32_t& g : overlay_page_gen) ++g;
    if (g_overlay_hooks.note_code_write) g_overlay_hooks.note_code_write();
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    recompute_modified();
    std::memset(kbless_state, 0, sizeof kbless_state);
    if (g_overlay_hooks.resync_validation_after_restore) g_overlay_hooks.resync_validation_after_restore();
}

// Setting the flag to -1 makes the next kernel query take the window afresh. The statistics keep
// counting across boots.
void psx_kernel_bless_reset_for_boot(void) {
    g_kbless_enabled = -1;
    g_kbless_lo = g_kbless_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
}

// The page bits, word bits and masks must go together, because a store trusts the mask to find the
// word bits it has to clear.
void dirty_ram_clear_exec_caches(void) {
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_word_mask, 0, sizeof g_dirty_ram_exec_word_mask);
    code_pages_rewritten();
}

// The registered text image stays in place with its marks cleared, and the set of watched overlay
// pages starts empty.
void dirty_ram_reset_for_boot(void) {
    std::memset(g_dirty_ram_bitmap, 0, sizeof g_dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    std::memset(g_overlay_watch_bitmap, 0, sizeof g_overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    dirty_ram_clear_exec_caches();
    ++g_dirty_ram_code_gen;
}

void psx_kernel_bless_stats(KernelBlessStats* out) {
    if (!out) return;
    *out = KernelBlessStats{};
    // Bounded by the state array, although body_count reports the table's full size.
    const uint32_t n = psx_bios_kernel_body_count < kMaxKernelBodies ? psx_bios_kernel_body_count : kMaxKernelBodies;
    out->body_count = psx_bios_kernel_body_count;
    for (uint32_t i = 0; i < n; ++i) {
        out->blessed += kbless_state[i] == 1;
        out->mismatched += kbless_state[i] == 2;
    }
    out->native_hits = kbless_native_hits;
    out->verifies = kbless_verifies;
    out->invalidations = kbless_invalidations;
    out->patch_range_count = s_kb_pr_n;
    out->patch_skips = kbless_patch_skips;
}

// Either pointer may be null when the caller wants only the other value.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, TextExactMismatch* last) {
    if (count) *count = g_text_exact_mismatches;
    if (last) *last = s_last_mismatch;
}

uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kCodePageWords ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kCodePageWords ? text_diverged_bitmap[i] : 0; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kCodePageWords ? g_dirty_ram_bitmap[i] : 0; }
// Covers pages 0 to 31, the first 128 KiB of RAM.
uint32_t dirty_ram_get_bitmap(void) { return g_dirty_ram_bitmap[0]; }
// Rounds up to whole words: 2 MiB has 512 pages and gives 16 words.
uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> kPageShift) + 31) / 32; }

// The two kernel switches are read only while the window is taken, so a change to them also needs
// psx_kernel_bless_reset_for_boot to show.
void code_integrity_reload_env_switches_for_test(void) {
    s_force_interp = s_shellwin_interp = s_kernel_bless = s_patch_ranges = -1;
}

}  // extern "C"
