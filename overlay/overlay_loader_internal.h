// The overlay loader's tables, shared by its files: the cache index (overlay_cache.cpp), the candidate registry
// and shared-object loading (overlay_registry.cpp), region loading over the lazily indexed manifests
// (overlay_region.cpp), the native dispatch (overlay_dispatch.cpp) and start-up, controls and publication
// (overlay_loader.cpp). Everything here belongs to the emulation thread unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"
#include "psx_runtime.h"

namespace ovl {

constexpr int kCacheCap = 4096;
constexpr int kCandCap = 32768;
constexpr int kRangeLinkCap = 262144;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kLoadedCap = 4096;
constexpr int kDllCap = 4096;
constexpr int kPairCap = 4096;
constexpr int kPathMax = 768;
constexpr int kPages = 2048;  // 4 KiB pages of the 8 MiB RAM window
constexpr uint32_t kAbiWord = 0x0002001Eu;
constexpr int kMissCacheSize = 16384;
constexpr int kRangeCacheSize = 16384;
constexpr int kCheckedCap = 256;

struct CacheEntry {
    uint32_t region = 0;
    uint32_t name_crc = 0;
    uint32_t seg = 0;
    uint64_t write_time = 0;  // modification time in nanoseconds; only compared
    int32_t funcs = 0;
    int32_t indexed = 0;
    uint8_t tier = 0;
    uint8_t manifest_ok = 0;
    uint8_t failed = 0;
    int32_t bios_resident = 0;
    int32_t suppressed = 0;
    int32_t loaded_stamp = 0;  // -1 when never computed (set on append)
    int32_t loaded = 0;
    char path[kPathMax] = {};
};

enum CandState : int32_t { kValidated = 0, kUnvalidated = 1, kBlacklisted = 2 };

struct Candidate {
    uint32_t addr;
    uint32_t seg;
    PsxGuestFn fn;
    uint32_t range_start[16];
    uint32_t range_len[16];
    int32_t nranges;
    uint32_t crc;
    uint32_t val_gen;
    int32_t state;
    int32_t dll;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t device_touch;
};

struct LazyManifest {
    int32_t ci;
    OverlayManifestEntry rec;
    uint32_t val_gen;
    uint8_t match_state;  // 255 not checked, 0 matched, 1 did not
    int32_t next_entry;
    int32_t next_bundle;
};

struct RangeLink {
    int32_t idx;
    int32_t next;
};

struct LoadedPair {
    uint64_t pair_id;
    OverlayManifestEntry* records;
    int32_t count;
    int32_t tier;
    int32_t provenance;
};

struct IdxSlot {
    uint32_t key;  // physical entry address, 0 = empty
    int32_t first;
};

struct RangeCacheEntry {
    uint32_t key;
    uint32_t gen;
    int32_t result;
};

struct WarmSlot {
    std::atomic<int32_t> state{0};  // 0 idle, 1 queued, 2 loaded by the warm-up thread, 3 cancelled, -1 failed
    std::atomic<void*> handle{nullptr};
};

// Table sizes; tests lower them to reach the full-table paths with a handful of objects.
struct Limits {
    int candidates, range_links, lazy_records, lazy_links, cache;
};
constexpr Limits kFullLimits{kCandCap, kRangeLinkCap, kLazyCap, kLazyLinkCap, kCacheCap};

// Every field starts at zero so that the tables cost nothing until used; start-up sets the rest.

struct Loader {
    Limits lim;
    // Start-up.
    int active = 0;
    char cache_dir[512] = {};
    char game_id[64] = {};
    uint32_t config_hash = 0;
    char last_msg[256] = {};
    int load_freeze = 0;
    // Objects and manifests refused, each with its printed line.
    uint64_t refused = 0;
    // Cache index.
    CacheEntry cache[kCacheCap];
    int cache_n = 0;
    // Candidates and their indexes.
    Candidate cand[kCandCap];
    int cand_n = 0;
    IdxSlot idx[65536];
    uint32_t exact_bitmap[kPages * 1024 / 32];  // one bit per word of 8 MiB
    int32_t range_page_head[kPages], range_page_tail[kPages];
    RangeLink range_links[kRangeLinkCap];
    int range_link_n = 0;
    int range_overflow = 0;
    uint32_t range_gen = 0;  // never 0 once started
    // Objects.
    void (*dll_flush[kDllCap])(void) = {};
    int ndlls = 0;
    char loaded_paths[kLoadedCap][kPathMax];
    int nloaded = 0;
    LoadedPair pairs[kPairCap];
    int npairs = 0;
    // Lazy manifests.
    LazyManifest lazy[kLazyCap];
    int lazy_n = 0;
    int32_t lazy_entry_head[65536], lazy_entry_tail[65536];
    int32_t lazy_bundle_head[kCacheCap];
    int32_t lazy_page_head[kPages], lazy_page_tail[kPages];
    RangeLink lazy_links[kLazyLinkCap];
    int lazy_link_n = 0;
    int lazy_overflow = 0;
    // Region loading.
    uint32_t checked[kCheckedCap];
    int nchecked = 0;
    int last_file_found = 0;
    RangeCacheEntry range_cache[kRangeCacheSize];
    // Miss cache and its generations.
    uint32_t miss[kMissCacheSize][4];
    uint32_t lazy_watched_gen = 0;  // both start at 1
    uint32_t lazy_loader_gen = 0;
    // Image warm-up.
    WarmSlot warm[kCacheCap];
    int warm_enabled = 0;
    int capacity_warm_dropped = 0;
    uint64_t warm_not_before_ms = 0;
    // Counters.
    int valid_count = 0;
    uint64_t cand_overflow = 0;
    uint64_t pair_aliases = 0;
    uint32_t no_manifest = 0;
    uint64_t load_total_us = 0, load_max_us = 0, load_last_us = 0;
    uint32_t last_crc = 0;
    // Dispatch counters.
    uint64_t disp_native = 0, disp_interp = 0, would_run_native = 0, segment_native = 0, segment_alias_interp = 0;
    uint64_t native_calls_total = 0, gen_fastpath = 0, stale_blocked = 0, native_block_hits = 0, diffgate_interp = 0;
    int rehashes = 0, rehash_miss = 0, revalidations = 0, invalidations = 0;
    int selfmod = 0;
    uint32_t last_write_pc = 0, last_write_addr = 0, last_write_size = 0;
};

extern Loader L;

// overlay_loader.cpp
void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A refusal: kept as the last message and printed as one line on stderr, so that code left to the interpreter
// is never left there without a word.
void loader_refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line about refusals already counted one by one (a summary): printed and kept the same way, not counted.
void loader_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void advance_loader_gen();
// Object files run native code: only a regular file of this user, in folders of this user from the cache root
// down, none of them writable by group or others. Sets the message when it refuses.
bool object_file_trusted(const char* path);

// overlay_object.cpp
// Why the open file cannot be loaded safely (not a regular file, not a shared object of this machine, headers
// or a loadable segment outside the file), or null when it can.
const char* object_image_fault(int fd);
// Loads the object open at the descriptor under a name of its own.
void* dlopen_descriptor(int fd);
// Opens the file without blocking, checks its image and loads it through the same descriptor; null on refusal,
// with the message set when `report` (the warm-up thread stays quiet).
void* load_checked_object(const char* path, bool report);

// overlay_cache.cpp
void scan_cache_dir();
int cache_index_of(const char* path);
uint32_t folder_segment(const char* path);
bool ram_range(uint32_t start, uint32_t len);
bool path_is_loaded(const char* path);

// overlay_registry.cpp
int load_one_dll(const char* path, void* handle);
int cand_register(uint32_t phys, PsxGuestFn fn, const OverlayManifestEntry* rec, int dll, int tier);
int idx_find(uint32_t phys);
// Links item idx once into the list of every page (below 8 MiB) its ranges touch; false when the links ran out.
bool link_pages(const uint32_t* starts, const uint32_t* lens, int n, int idx, RangeLink* links, int* count, int cap,
                int32_t* head, int32_t* tail);
// The CRC recheck of a candidate whose page generations moved to `sum` (counted, the sum kept); its outcome moves
// the state and the counters through the two marks.
bool cand_recheck(Candidate& c, uint32_t sum);
void cand_mark_valid(Candidate& c);
void cand_mark_stale(Candidate& c);
void set_exact_bit(uint32_t phys);
uint32_t ranges_gen_sum(const uint32_t* starts, const uint32_t* lens, int n);
// CRC-32 of the ranges' RAM bytes in order; false when a range is not in RAM.
bool ranges_crc(const uint32_t* starts, const uint32_t* lens, int n, uint32_t* crc);
void warm_cancel(int ci);
void warm_queue_and_start();

// overlay_region.cpp
void lazy_reset();
bool lazy_index_dll(int ci, const OverlayManifestEntry* recs, int count);
int lazy_entry_known(uint32_t guest_addr);
// The start of the run of written 4 KiB pages that ends at the physical address's page: never below page 16 for
// an address from 0x10000 up to the overlay-region floor, nor below the floor's page above it.
uint32_t recovered_region(uint32_t phys);
int try_load_region(uint32_t seg, uint32_t phys);
int overlay_find_by_range(uint32_t seg, uint32_t phys);
int range_candidate_matches(int c, uint32_t seg, uint32_t phys);

// overlay_dispatch.cpp
void dispatch_reset();
// Runs a candidate's native function with the cycle-flush and execution-phase protocol of native overlay code:
// the outer object's pending cycles flushed first, its own flushed after.
void call_native(Candidate& c, CPUState* ctx);
// Shadow comparison: state back to its start; diff mode and address restriction from the environment; the
// exact-entry gate (-1 not due: run natively; 0 interpret; 1 compared, the interpreted run stands) and the
// covering-path gate (true: interpret).
void shadow_reset();
void shadow_configure(int diff_mode, uint32_t diff_addr);
int shadow_gate_exact(CPUState* ctx, int ci, uint32_t a);
bool shadow_gate_covering(int ci, uint32_t phys);
void miss_cache_clear();
// overlay_fingerprint.cpp: the ring emptied and the switch read again at its next use.
void fingerprint_reset();
void dispatch_set_hot_enabled(int on);
int overlay_native_blocked(uint32_t addr);

// overlay_dumps.cpp: appends formatted text to a dump while it fits; the running length is kept even when the
// text was cut.
__attribute__((format(printf, 4, 5))) void put(char* buf, int size, int* len, const char* fmt, ...);

// Netplay re-simulates frames now: nothing is loaded or indexed meanwhile (never without netplay).
inline bool netplay_resimulating() {
    const auto resimulating = g_overlay_savestate_hooks.netplay_is_resimulating;
    return resimulating && resimulating();
}

}  // namespace ovl
