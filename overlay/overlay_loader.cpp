// The overlay loader as a whole: start-up with its settings, the eager load of BIOS-resident shards, rescans
// after a compile run, the resets after a restored state, the hand-over of objects the compiler publishes while
// the game runs, and the read-only views of the loader's state. Every problem is reported only through the
// loader's last message.
#include "overlay/overlay_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "diag/diag.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/abi.h"
#include "platform/env.h"

OverlaySavestateHooks g_overlay_savestate_hooks = {};

namespace ovl {

// The single loader state, used by the other files of the loader too. reset_tables brings it back
// to empty, and L.active gates rescans and published objects.
Loader L;

namespace {

// The canonical cache root is computed once, by whichever of the publish and emulation threads needs it first.
std::mutex s_root_lock;
// Meaningful only while s_root_canon_ok is true. Both are touched under s_root_lock, and
// canonical_root hands out a copy, so no caller keeps a pointer into this buffer.
char s_root_canon[kPathMax];
bool s_root_canon_ok = false;
// A candidates value of 0 means that no test sizes are set and reset_tables takes kFullLimits.
Limits s_test_limits{};

// An unset and an empty variable both count as absent. Base 0 accepts the C notations: "0x10"
// gives 16, "010" gives 8. Text without a leading number gives 0 but still counts as present.
uint32_t env_number(const char* name, bool* present) {
    const char* v = platform_env_string(name);
    *present = v && *v;
    return *present ? uint32_t(std::strtoul(v, nullptr, 0)) : 0;
}

void reset_tables() {
    const Limits lim = s_test_limits.candidates ? s_test_limits : kFullLimits;
    // Has to run before npairs is zeroed further down, or the loop would find no pairs and their
    // records would leak.
    for (int i = 0; i < L.npairs; ++i) std::free(L.pairs[i].records);
    L.lim = lim;
    L.active = 0;
    L.last_msg[0] = 0;
    L.refused = 0;
    L.load_freeze = 0;
    L.cache_n = 0;
    L.cand_n = 0;
    std::memset(L.idx, 0, sizeof L.idx);
    // memset works on bytes, so 0xFF leaves all bits set in each element, which is -1 for a signed
    // integer; idx above is cleared to zero instead.
    std::memset(L.range_page_head, 0xFF, sizeof L.range_page_head);
    std::memset(L.range_page_tail, 0xFF, sizeof L.range_page_tail);
    L.range_link_n = 0;
    L.range_overflow = 0;
    L.range_gen = 1;
    std::memset(L.dll_flush, 0, sizeof L.dll_flush);
    L.ndlls = 0;
    L.nloaded = 0;
    L.npairs = 0;
    lazy_reset();
    fingerprint_reset();
    L.nchecked = 0;
    L.last_file_found = 0;
    for (RangeCacheEntry& e : L.range_cache) e = {0, 0, -1};
    miss_cache_clear();
    // Generations start at 1, and advance_loader_gen also wraps to 1, so neither gives out 0 as a
    // current loader generation.
    L.lazy_watched_gen = 1;
    L.lazy_loader_gen = 1;
    for (WarmSlot& w : L.warm) {
        // The exchange takes the handle out of the slot in one atomic step, so a handle found here
        // is closed once and cannot be picked up from the slot afterwards.
        if (void* h = w.handle.exchange(nullptr)) ::dlclose(h);
        w.state.store(0);
    }
    L.warm_enabled = 1;
    L.capacity_warm_dropped = 0;
    L.valid_count = 0;
    L.cand_overflow = L.pair_aliases = 0;
    L.no_manifest = 0;
    L.load_total_us = L.load_max_us = L.load_last_us = 0;
    L.last_crc = 0;
    L.disp_native = L.disp_interp = L.would_run_native = L.segment_native = L.segment_alias_interp = 0;
    L.native_calls_total = L.gen_fastpath = L.stale_blocked = L.native_block_hits = L.diffgate_interp = 0;
    L.rehashes = L.rehash_miss = L.revalidations = L.invalidations = L.selfmod = 0;
    L.last_write_pc = L.last_write_addr = L.last_write_size = 0;
    dispatch_reset();
    shadow_reset();
    // The publish thread may be inside canonical_root at this moment. Clearing the flag is enough:
    // the old text is overwritten when the root is next computed, from the cache folder set by
    // then.
    std::lock_guard<std::mutex> lock(s_root_lock);
    s_root_canon_ok = false;
}

// Most settings only change something when their variable is set: reset_tables does not touch the
// interrupt policy, so an absent variable leaves the earlier value in place. The shadow comparison
// is the exception, being configured on every run.
void read_settings() {
    OverlayIrqPolicy& irq = *overlay_irq_policy();
    if (const char* v = platform_env_string("PSX_NATIVE_BLOCK"); v && *v) {
        const char* p = v;
        while (*p) {
            while (*p == '\t' || *p == ' ' || *p == ',') ++p;
            if (!*p) break;
            // The loop advances by separators and not by where the number ended, so "0x10;0x20" is
            // one token and adds only 0x10. A token that reads as 0, such as a word, is skipped,
            // so address 0 cannot be listed this way.
            const uint32_t value = uint32_t(std::strtoul(p, nullptr, 0));
            if (value) overlay_loader_native_block_add(value);
            while (*p && *p != '\t' && *p != ' ' && *p != ',') ++p;
        }
        const int n = overlay_loader_native_block_list(nullptr, 0);
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", v);
    }
    if (platform_env_flag("PSX_OVERLAY_NATIVE_OFF")) {
        overlay_loader_set_native_exec(0);
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    bool present = false;
    // Full suppression wins: when this flag is on, the rate limit variable is not even read.
    if (platform_env_flag("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else {
        uint32_t n = env_number("PSX_OVERLAY_IRQ_RATELIMIT", &present);
        if (present) {
            // In the policy a rate limit of 0 lets no check through, which would be full
            // suppression. A given 0 therefore becomes 1, where every check goes on; 4 would let
            // one check in four go on.
            if (n == 0) n = 1;
            overlay_loader_set_irq_suppress(1, n);
            loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
        }
    }
    const uint32_t budget = env_number("PSX_OVERLAY_IRQ_BUDGET", &present);
    if (present) {
        irq.budget_cycles = budget;
        // Back to the value the policy starts with, so that the new budget is not measured from an
        // earlier check.
        irq.last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", budget);
    }
    if (platform_env_flag("PSX_OVERLAY_IRQ_NO_CDROM")) {
        irq.cdrom_only = true;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (platform_env_flag("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        irq.defer_cdrom = true;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (platform_env_flag("PSX_OVERLAY_IRQ_POST_PUMP")) {
        irq.post_pump = true;
        irq.last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    const bool diff = platform_env_flag("PSX_OVERLAY_DIFF");
    if (diff) loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    const uint32_t diff_addr = env_number("PSX_OVERLAY_DIFF_ADDR", &present);
    if (present) loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", diff_addr);
    // Runs even when neither variable is set, which turns the comparison off. An address variable
    // of 0 is passed on exactly like an absent one.
    shadow_configure(diff ? 1 : 0, present ? diff_addr : 0);
}

// Goes through the scanned index, so scan_cache_dir must run first. Objects already loaded are
// skipped, which lets a rescan repeat this and pick up only new ones.
void load_bios_resident_shards() {
    int loaded = 0, candidates = 0;
    for (int i = 0; i < L.cache_n; ++i) {
        const CacheEntry& e = L.cache[i];
        // A shard is taken only when all its functions were indexed: with funcs 12 and indexed 11
        // it is passed over here.
        if (!e.bios_resident || e.funcs < 1 || e.indexed != e.funcs || e.suppressed || path_is_loaded(e.path)) continue;
        const int r = load_one_dll(e.path, nullptr);
        if (r > 0) {
            ++loaded;
            candidates += r;
        }
    }
    if (loaded) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, candidates);
}

// The buffer must hold kPathMax bytes, since the whole array is copied. A failure is not
// remembered: the next call tries again, so a cache folder created later is still found.
bool canonical_root(char* out) {
    std::lock_guard<std::mutex> lock(s_root_lock);
    if (!s_root_canon_ok) {
        if (!overlay_path_canonicalize(L.cache_dir, s_root_canon, sizeof s_root_canon)) {
            loader_log("publication rejected: cache root %s does not canonicalize", L.cache_dir);
            return false;
        }
        s_root_canon_ok = true;
    }
    std::memcpy(out, s_root_canon, sizeof s_root_canon);
    return true;
}

// A plain text comparison, so both paths must already be canonical. The character after the root
// must be a slash: root /a/cache holds /a/cache/x.so, but neither /a/cache2/x.so nor /a/cache
// itself. Root "/" shrinks to length 0 and holds every absolute path.
bool contained(const char* root, const char* path) {
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/') --n;
    return std::strncmp(path, root, n) == 0 && path[n] == '/';
}

// The owner must be the effective user, and neither group nor others may write: modes 0644 and
// 0755 pass, 0664 does not. A file owned by root fails when the program runs as another user.
bool mode_trusted(const struct stat& st) { return st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

}  // namespace

// Prints nothing. Each message replaces the one before, and a long one is cut to the size of
// L.last_msg.
void loader_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(L.last_msg, sizeof L.last_msg, fmt, ap);
    va_end(ap);
}

namespace {

void print_refusal(const char* fmt, va_list ap) {
    // The printed line is whole (it may name two long paths); the last message keeps its fixed size.
    char line[2048];
    std::vsnprintf(line, sizeof line, fmt, ap);
    // The search stops one byte short of the buffer's size, which leaves room for the terminator
    // written below.
    const size_t kept = strnlen(line, sizeof L.last_msg - 1);
    std::memcpy(L.last_msg, line, kept);
    L.last_msg[kept] = 0;
    std::fprintf(stderr, "overlay loader: %s\n", line);
}

}  // namespace

// Counts the refusal as well as printing it; the count appears in the counters line and makes
// overlay_loader_print_counters speak even when the loader never became active.
void loader_refuse(const char* fmt, ...) {
    ++L.refused;
    va_list ap;
    va_start(ap, fmt);
    print_refusal(fmt, ap);
    va_end(ap);
}

// Prints and keeps the message as loader_refuse does, but leaves the refusal count alone.
void loader_report(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_refusal(fmt, ap);
    va_end(ap);
}

// Moving the generation on makes remembered misses out of date without touching them. At the wrap
// the cache must really be emptied, because entries stamped long ago with 1 would otherwise match
// again.
void advance_loader_gen() {
    if (L.lazy_loader_gen == 0xFFFFFFFFu) {
        miss_cache_clear();
        L.lazy_loader_gen = 1;
    } else {
        ++L.lazy_loader_gen;
    }
}

// Symbolic links are resolved first, so the checks apply to the file finally reached and to the
// folders it really lies in. A failure is counted and printed through loader_refuse.
bool object_file_trusted(const char* path) {
    char file[PATH_MAX], root[PATH_MAX];
    struct stat st;
    const char* why = nullptr;
    std::string why_folder;
    if (!::realpath(path, file) || ::stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (!mode_trusted(st)) {
        why = "the file is owned by another user or writable by group or others";
    } else {
        // Every folder from the file's own up to the cache root (only its own when it lies outside the root).
        const bool in_root = ::realpath(L.cache_dir, root) && contained(root, file);
        // With root /c and file /c/g/a.so the loop checks /c/g, then /c, and stops. realpath gives
        // an absolute path, so a slash is always found and the walk ends at "/" at the latest.
        std::string folder = file;
        for (;;) {
            const size_t slash = folder.rfind('/');
            folder = slash == 0 ? "/" : folder.substr(0, slash);
            if (::stat(folder.c_str(), &st) != 0 || !mode_trusted(st)) {
                why_folder = "a folder on its path is owned by another user or writable by group or others: " + folder;
                // Points into why_folder, which is declared outside the loop so that the text
                // still exists when the refusal is printed.
                why = why_folder.c_str();
                break;
            }
            // Tested after the folder's own check, so the cache root itself is checked too.
            if (!in_root || folder == root || folder == "/") break;
        }
    }
    if (why) loader_refuse("refusing %s: %s -- its code stays interpreted", path, why);
    return why == nullptr;
}

}  // namespace ovl

using namespace ovl;

// Owns an open library handle on its way from the publish thread to the emulation thread. The path
// is the one read back from the checked descriptor.
struct OverlayPreparedDll {
    void* handle;
    char path[kPathMax];
};

extern "C" {

// L.active is 0 from reset_tables until the last line, so rescans and published objects are turned
// away while the index, the shards and the settings are still being set up.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    reset_tables();
    std::snprintf(L.cache_dir, sizeof L.cache_dir, "%s", cache_root ? cache_root : "");
    std::snprintf(L.game_id, sizeof L.game_id, "%s", game_id ? game_id : "");
    L.config_hash = config_hash;
    dispatch_set_hot_enabled(platform_env_flag("PSX_RUNTIME_PERF_DIAG"));
    // Shards share the cache with the overlays: one folder per game below it, named by the id as kept.
    ds_init(cache_root ? L.cache_dir : nullptr, game_id ? L.game_id : nullptr);
    overlay_loader_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    const char* warm = platform_env_string("PSX_OVERLAY_IMAGE_WARM");
    // Only the first character counts: "0", "no" and "N" switch the warm-up off, while "off" or an
    // empty value leaves it on. It must be decided before the queue is started below.
    L.warm_enabled = !(warm && (warm[0] == '0' || warm[0] == 'N' || warm[0] == 'n'));
    warm_queue_and_start();
    read_settings();
    L.active = 1;
}

// A call turned away here is not remembered; the caller has to ask again once loading is allowed.
void overlay_loader_rescan(void) {
    if (!L.active || L.load_freeze || netplay_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    L.nchecked = 0;
    // Addresses that missed before the scan may have an object now, so the remembered misses must
    // lapse after the index is renewed.
    advance_loader_gen();
}

void overlay_loader_clear_lazy_miss(void) {
    advance_loader_gen();
    L.nchecked = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
    // Moves each stamp half the 32-bit range away, for example from 5 to 0x80000005, so that one
    // taken before the restore does not pass for current. The candidates stay registered and
    // nothing is hashed here.
    for (int i = 0; i < L.cand_n; ++i) L.cand[i].val_gen += 0x80000000u;
}

// Use the canonical buffer only when the result is nonzero: it may already be filled when a later
// test fails. Besides lying below the cache root, the file name itself must parse as a cache name.
int published_path_valid(const char* path, char* canonical) {
    if (!path || !*path || !L.active) return 0;
    char root[kPathMax];
    if (!canonical_root(root)) return 0;
    if (!overlay_path_canonicalize(path, canonical, kPathMax)) return 0;
    if (!contained(root, canonical)) return 0;
    const char* slash = std::strrchr(canonical, '/');
    return psx_overlay_cache_name_parse(slash ? slash + 1 : canonical, nullptr, nullptr);
}

// Registers nothing, so the emulation thread's candidate tables stay untouched until the commit.
// Each failure releases the descriptor and the record and returns null.
OverlayPreparedDll* overlay_loader_prepare_published(const char* path) {
    char canonical[kPathMax];
    if (!published_path_valid(path, canonical)) return nullptr;
    auto* rec = new (std::nothrow) OverlayPreparedDll{};
    if (!rec) return nullptr;
    // O_NONBLOCK keeps the open from hanging on a named pipe before the regular-file test can
    // reject it; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(canonical, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    char again[kPathMax], root[kPathMax];
    // The object loaded is the one checked: it is opened, checked through its descriptor and loaded from it.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !overlay_path_canonicalize_handle(fd, again, sizeof again) || !canonical_root(root) ||
        !contained(root, again) || !object_file_trusted(again) || !mode_trusted(st)) {
        if (fd >= 0) ::close(fd);
        delete rec;
        return nullptr;
    }
    // Has to come before the load, because dlopen runs an object's initialisers before it returns.
    if (const char* why = object_image_fault(fd)) {
        loader_refuse("refusing %s: %s -- its code stays interpreted", again, why);
        if (fd >= 0) ::close(fd);
        delete rec;
        return nullptr;
    }
    std::snprintf(rec->path, sizeof rec->path, "%s", again);
    // The descriptor is needed only for the load: the mapping outlives it, so it is closed at once
    // on success and failure alike.
    rec->handle = dlopen_descriptor(fd);
    ::close(fd);
    if (!rec->handle) {
        loader_refuse("LoadLibrary(%s) failed: %s", rec->path, ::dlerror());
        delete rec;
        return nullptr;
    }
    return rec;
}

// Uses up the record whatever the outcome. The result is 0 when the object is dropped, otherwise
// what load_one_dll returned.
int overlay_loader_commit_published(OverlayPreparedDll* rec) {
    if (!rec) return 0;
    void* handle = rec->handle;
    rec->handle = nullptr;
    char canonical[kPathMax];
    int result = 0;
    // Time has passed since the preparation: loading may have been frozen, or the same path loaded
    // another way, so the conditions are tested again. A frozen loader drops the object instead of
    // keeping it for later.
    if (L.load_freeze || netplay_resimulating() || !published_path_valid(rec->path, canonical) ||
        path_is_loaded(canonical)) {
        if (handle) ::dlclose(handle);
    } else {
        // The handle passes to load_one_dll here and is not closed by this function, whatever the
        // result.
        result = load_one_dll(canonical, handle);
    }
    delete rec;
    return result;
}

// For a record that will not be committed. Only the library is closed; the file stays in the
// cache, where a rescan can find it.
void overlay_loader_discard_prepared(OverlayPreparedDll* rec) {
    if (!rec) return;
    if (rec->handle) ::dlclose(rec->handle);
    delete rec;
}

// Returns the new state as 0 or 1, not the previous one.
int overlay_loader_set_load_freeze(int on) { return L.load_freeze = on != 0; }
int overlay_loader_load_frozen(void) { return L.load_freeze; }
int overlay_loader_registered_count(void) { return L.valid_count; }
const char* overlay_loader_last_msg(void) { return L.last_msg; }
int overlay_loader_range_link_count(void) { return L.range_link_n; }
int overlay_loader_range_index_overflow(void) { return L.range_overflow; }
int overlay_loader_lazy_manifest_count(void) { return L.lazy_n; }
int overlay_loader_lazy_manifest_overflow(void) { return L.lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return L.cand_overflow; }
uint64_t overlay_loader_pair_aliases(void) { return L.pair_aliases; }

void overlay_loader_get_counters(int* loads, int* invalidations, int* missing_manifests, uint64_t* native_dispatches,
                                 uint64_t* interpreted_dispatches, uint64_t* stale_blocked, int* last_write_pc,
                                 int* last_write_address, int* last_write_size, uint32_t* load_count_copy,
                                 int* revalidations) {
    if (loads) *loads = L.ndlls;
    if (invalidations) *invalidations = L.invalidations;
    if (missing_manifests) *missing_manifests = int(L.no_manifest);
    if (native_dispatches) *native_dispatches = L.disp_native;
    if (interpreted_dispatches) *interpreted_dispatches = L.disp_interp;
    if (stale_blocked) *stale_blocked = L.stale_blocked;
    // An address with its top bit set comes out negative: 0x80010000 reads as -2147418112. Cast it
    // back to unsigned before printing it as hex.
    if (last_write_pc) *last_write_pc = int(L.last_write_pc);
    if (last_write_address) *last_write_address = int(L.last_write_addr);
    if (last_write_size) *last_write_size = int(L.last_write_size);
    if (load_count_copy) *load_count_copy = uint32_t(L.ndlls);
    if (revalidations) *revalidations = L.revalidations;
}

uint64_t overlay_loader_refused_count(void) { return L.refused; }

// Returns the length the full line needs, as snprintf does; a result of size or more means the
// text was cut.
int overlay_loader_counters_line(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    return std::snprintf(buf, size_t(size),
                         "overlay loader: loads=%d native=%llu interpreted=%llu stale=%llu refused=%llu", L.ndlls,
                         (unsigned long long)L.disp_native, (unsigned long long)L.disp_interp,
                         (unsigned long long)L.stale_blocked, (unsigned long long)L.refused);
}

void overlay_loader_print_counters(void) {
    // A run that never started the loader and refused nothing has nothing to say.
    if (!L.active && L.refused == 0 && L.ndlls == 0) return;
    // Room enough: the fixed text takes 59 characters, the int at most 11 and the four 64-bit
    // counts 20 each, 150 in all.
    char line[256];
    overlay_loader_counters_line(line, sizeof line);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void overlay_loader_get_reload_debug(int* valid_count, int* selfmod, int* candidates, int* dlls, uint32_t* last_crc,
                                     int* rehashes, int* rehash_miss, uint32_t* last_crc_again) {
    if (valid_count) *valid_count = L.valid_count;
    if (selfmod) *selfmod = L.selfmod;
    if (candidates) *candidates = L.cand_n;
    if (dlls) *dlls = L.ndlls;
    if (last_crc) *last_crc = L.last_crc;
    if (rehashes) *rehashes = L.rehashes;
    if (rehash_miss) *rehash_miss = L.rehash_miss;
    if (last_crc_again) *last_crc_again = L.last_crc;
}

void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last) {
    if (total) *total = L.load_total_us;
    if (max) *max = L.load_max_us;
    if (last) *last = L.load_last_us;
}

void overlay_loader_get_status(int* active, int* valid_count, unsigned* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions, int regions_max,
                               int* regions_count, uint32_t* last_crc, int* last_file_found) {
    if (active) *active = L.active;
    if (valid_count) *valid_count = L.valid_count;
    if (regions_checked) *regions_checked = unsigned(L.nchecked);
    if (cache_dir && cache_dir_size > 0) std::snprintf(cache_dir, size_t(cache_dir_size), "%s", L.cache_dir);
    if (game_id && game_id_size > 0) std::snprintf(game_id, size_t(game_id_size), "%s", L.game_id);
    // Copies the smaller of regions_max and L.nchecked: with 10 checked and room for 4 it writes
    // 4, while regions_checked still says 10. Without both pointers neither the list nor its count
    // is written.
    if (regions && regions_count) {
        int n = 0;
        for (; n < regions_max && n < L.nchecked; ++n) regions[n] = L.checked[n];
        *regions_count = n;
    }
    if (last_crc) *last_crc = L.last_crc;
    if (last_file_found) *last_file_found = L.last_file_found;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return L.last_crc;
}

void overlay_loader_reset_for_test(int candidates, int range_links, int lazy_records, int lazy_links, int cache) {
    // Must be set before reset_tables, which copies it into L.lim. It also outlasts a later
    // overlay_loader_init. Only candidates is tested, so the other four sizes are taken as given.
    s_test_limits = candidates > 0 ? Limits{candidates, range_links, lazy_records, lazy_links, cache} : Limits{};
    reset_tables();
    // The interrupt policy and its counters lie outside L, so reset_tables alone would leave them
    // as the last test set them.
    overlay_callbacks_reset_for_test();
}

}  // extern "C"
