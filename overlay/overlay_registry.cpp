// Loading one overlay object and registering its functions as candidates: the checks of the object against
// its manifest in their fixed order, the walk of its dynamic symbol table, the candidate table with its
// exact-entry index, bitmap and page index, the loaded paths and pairs, and the image warm-up thread that maps
// small objects ahead of their first use.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "diag/hash.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/abi.h"

namespace ovl {

namespace {

// The warm-up worker's tally: objects it loaded, and requests queued but not yet taken.
std::atomic<uint64_t> s_warm_loaded{0};
// Signed, since it is raised per queued slot and lowered once the worker has dealt with the item,
// whether that item was loaded, failed or found cancelled.
std::atomic<int64_t> s_warm_pending{0};

// sizeof also counts the terminating NUL, hence the minus one: for ".so" the length is 3.
constexpr size_t kExtLen = sizeof kPlatformSharedLibExtension - 1;

// The name points into the object's own string table, so an Export is usable only while that
// object stays mapped.
struct Export {
    const char* name;
    void* address;
};

// The defined symbols of a loaded object's dynamic symbol table, read through its link map. False when the
// object has no dynamic symbol table.
bool dynamic_exports(void* handle, std::vector<Export>* out) {
    // RTLD_DI_LINKMAP yields the loader's record of the object, which gives both the load base
    // (l_addr) and the dynamic section (l_ld) used below.
    link_map* lm = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_ld) return false;
    // The loader relocates these entries in place on most targets; an unrelocated one is below the load base.
    auto fix = [lm](ElfW(Addr) p) { return p < lm->l_addr ? p + lm->l_addr : p; };
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    const uint32_t* hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
    // The dynamic section carries no length; DT_NULL is its terminator.
    for (const ElfW(Dyn)* d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym)*>(fix(d->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = reinterpret_cast<const char*>(fix(d->d_un.d_ptr)); break;
        case DT_HASH: hash = reinterpret_cast<const uint32_t*>(fix(d->d_un.d_ptr)); break;
        case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t*>(fix(d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (!symtab || !strtab) return false;
    // The dynamic section has no entry for the number of symbols, so the count has to be derived
    // from one of the two hash tables.
    uint32_t count = 0;
    if (hash) {
        count = hash[1];  // nchain: one per symbol
    } else if (gnu_hash) {
        // The GNU table starts with four 32-bit words, then the bloom filter in address-sized
        // words, then buckets and chains. With 2 bloom words on a 64-bit target the buckets begin
        // at word 4 + 2 * 2 = 8.
        const uint32_t nbuckets = gnu_hash[0], symoffset = gnu_hash[1], bloom_words = gnu_hash[2];
        const uint32_t* buckets = gnu_hash + 4 + bloom_words * (sizeof(ElfW(Addr)) / 4);
        const uint32_t* chain = buckets + nbuckets;
        uint32_t last = 0;
        // Each bucket holds the lowest symbol index of its chain, so the highest bucket value
        // leads to the chain that ends the symbol table.
        for (uint32_t b = 0; b < nbuckets; ++b) last = std::max(last, buckets[b]);
        // Empty buckets hold 0. If no bucket reaches symoffset, nothing is hashed and only the
        // symbols in front of symoffset exist.
        if (last < symoffset) {
            count = symoffset;
        } else {
            while (!(chain[last - symoffset] & 1u)) ++last;
            // The low bit of a chain word marks the end of its chain. With symoffset 10, a highest
            // bucket of 40 and a chain of three, the walk passes 40 and 41, stops at 42, and the
            // count is 43.
            count = last + 1;
        }
    } else {
        return false;
    }
    // Index 0 is the reserved null symbol of ELF.
    for (uint32_t i = 1; i < count; ++i) {
        const ElfW(Sym)& s = symtab[i];
        // SHN_UNDEF entries are imports: they have a name but no address in this object.
        if (s.st_shndx == SHN_UNDEF || s.st_name == 0) continue;
        out->push_back({strtab + s.st_name, reinterpret_cast<void*>(lm->l_addr + s.st_value)});
    }
    return true;
}

// Returns the tier and stores the cache index in *ci, negative when the path is not indexed. An
// indexed path takes the tier of its entry; otherwise the path's components decide, compared
// without regard to case.
int folder_tier(const char* path, int* ci) {
    *ci = cache_index_of(path);
    if (*ci >= 0) return L.cache[*ci].tier;
    const std::string p = path;
    int tier = 0;
    size_t at = 0;
    // The bound is inclusive so that an empty last component still ends the loop cleanly: at then
    // becomes size + 1.
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        // "gcc" wins wherever it stands, while "tcc" counts only as long as nothing was found.
        // Thus "a/tcc/gcc/x" and "a/gcc/tcc/x" both give 2.
        if (strcasecmp(part.c_str(), "gcc") == 0)
            tier = 2;
        else if (tier == 0 && strcasecmp(part.c_str(), "tcc") == 0)
            tier = 1;
        at = end + 1;
    }
    return tier;
}

// Entries must match in full, but range starts are compared without their top three bits:
// 0x80010000 and 0x00010000 differ by 0x80000000, which the mask removes, so they count as equal.
bool records_equal(const OverlayManifestEntry& a, const OverlayManifestEntry& b) {
    if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid || a.nranges != b.nranges) return false;
    for (int r = 0; r < a.nranges && r < 16; ++r)
        if (a.range_len[r] != b.range_len[r] || ((a.range_start[r] ^ b.range_start[r]) & 0x1FFFFFFFu)) return false;
    return true;
}

// Finds a pair already registered in full, comparing the records one by one in manifest order and
// not relying on the id alone. A provenance of -1 never matches, and loaded_pair_commit does not
// store one either.
int loaded_pair_find(int tier, int provenance, uint64_t pair_id, const OverlayManifestEntry* recs, int count) {
    if (provenance == -1) return -1;
    for (int p = 0; p < L.npairs; ++p) {
        const LoadedPair& lp = L.pairs[p];
        if (lp.tier != tier || lp.provenance != provenance || lp.pair_id != pair_id || lp.count != count) continue;
        bool same = true;
        for (int i = 0; i < count && same; ++i) same = records_equal(lp.records[i], recs[i]);
        if (same) return p;
    }
    return -1;
}

// Remembers a fully registered pair. When the table is full or memory runs out it gives up
// silently; the candidates stay registered, but a later duplicate will not be recognised.
void loaded_pair_commit(int tier, int provenance, uint64_t pair_id, const OverlayManifestEntry* recs, int count) {
    if (provenance == -1 || count <= 0 || L.npairs >= kPairCap ||
        loaded_pair_find(tier, provenance, pair_id, recs, count) >= 0)
        return;
    // A private copy is needed because load_one_dll frees its records before returning.
    auto* copy = static_cast<OverlayManifestEntry*>(std::malloc(sizeof(OverlayManifestEntry) * size_t(count)));
    if (!copy) return;
    std::memcpy(copy, recs, sizeof(OverlayManifestEntry) * size_t(count));
    L.pairs[L.npairs++] = {pair_id, copy, count, tier, provenance};
}

// The exchange hands the handle to exactly one caller, so it is closed once. State 0 makes the
// slot available for queueing again.
void release_warm(int ci) {
    void* h = L.warm[ci].handle.exchange(nullptr);
    L.warm[ci].state.store(0);
    if (h) ::dlclose(h);
}

// Returns 1 when the entry must not be loaded because its functions would not all fit. With a
// limit of 4096, 4090 candidates in use and a count of 8, only 6 slots remain and the entry is
// suppressed.
int cache_entry_suppress_for_shortfall(int ci, int count) {
    if (count <= 0 || ci < 0 || ci >= L.cache_n) return 0;
    CacheEntry& e = L.cache[ci];
    // Suppression is permanent for the entry, so a repeated request is neither logged nor counted
    // again.
    if (e.suppressed) return 1;
    if (count <= L.lim.candidates - L.cand_n) return 0;
    // While slots remain, smaller objects may still fit, so just this entry's warm-up is dropped.
    // The first shortfall with a completely full table cancels the warm-up of every indexed
    // object, once.
    if (L.cand_n < L.lim.candidates || L.capacity_warm_dropped) {
        warm_cancel(ci);
    } else {
        for (int i = 0; i < L.cache_n; ++i) warm_cancel(i);
        L.capacity_warm_dropped = 1;
    }
    e.suppressed = 1;
    L.cand_overflow += uint64_t(count);
    loader_refuse(
        "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
        "coverage is falling back to the interpreter",
        L.lim.candidates, e.path, count, L.lim.candidates - L.cand_n);
    return 1;
}

}  // namespace

// The bitmap has one bit per aligned word of the low 8 MB; other addresses are left out. For
// 0x10004 the word is 0x10004 >> 7 = 0x200 and the bit is 0x4001 & 31 = 1.
void set_exact_bit(uint32_t phys) {
    if ((phys & 0x1F800003u) == 0) L.exact_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
}

// Linear probing in a table of 65536 slots where key 0 means empty. For 0x10004 the probe starts
// at slot 59076; addresses 64 KB apart start at the same slot and move on to the next ones.
// Returns -1 at the first empty slot or after a full round.
int idx_find(uint32_t phys) {
    uint32_t slot = (phys * 31153u) & 0xFFFFu;
    for (int n = 0; n < 65536; ++n, slot = (slot + 1) & 0xFFFFu) {
        if (L.idx[slot].key == phys) return int(slot);
        if (L.idx[slot].key == 0) return -1;
    }
    return -1;
}

// Adds up the page generations of the ranges that lie in RAM and skips the rest. The result is a
// change stamp kept in val_gen; it may wrap, so it has no meaning as a magnitude.
uint32_t ranges_gen_sum(const uint32_t* starts, const uint32_t* lens, int n) {
    uint32_t sum = 0;
    for (int r = 0; r < n; ++r)
        if (ram_range(starts[r], lens[r])) sum += overlay_watch_pagegen_sum(starts[r] & g_psx_ram_mask, lens[r]);
    return sum;
}

// One CRC runs through all ranges in the given order, as if their bytes were contiguous, so
// reordering ranges changes it. A range outside RAM fails the whole call and leaves *crc
// unwritten.
bool ranges_crc(const uint32_t* starts, const uint32_t* lens, int n, uint32_t* crc) {
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t c = 0xFFFFFFFFu;
    for (int r = 0; r < n; ++r) {
        if (!ram_range(starts[r], lens[r])) return false;
        c = crc32_update(c, ram + ((starts[r] & 0x1FFFFFFFu) & g_psx_ram_mask), lens[r]);
    }
    *crc = ~c;
    return true;
}

// Appends idx to the list of every 4 KB page its ranges touch, which keeps each list in
// registration order. On false the links made so far remain in place, so the caller has to treat
// the index as incomplete.
bool link_pages(const uint32_t* starts, const uint32_t* lens, int n, int idx, RangeLink* links, int* count, int cap,
                int32_t* head, int32_t* tail) {
    // Two ranges of one candidate may share a page; this set keeps the candidate from being linked
    // there twice.
    uint32_t seen[kPages / 32] = {};
    for (int r = 0; r < n; ++r) {
        const uint32_t s = starts[r] & 0x1FFFFFFFu;
        if (s > 0x7FFFFFu) continue;
        // The last byte decides the last page. A range at 0x10FF0 of length 0x20 ends at 0x1100F
        // and therefore covers pages 0x10 and 0x11.
        const uint32_t last = std::min<uint32_t>((s + lens[r] - 1) >> 12, kPages - 1);
        for (uint32_t p = s >> 12; p <= last; ++p) {
            if (seen[p >> 5] & (1u << (p & 31))) continue;
            if (*count >= cap) return false;
            seen[p >> 5] |= 1u << (p & 31);
            const int link = (*count)++;
            links[link] = {idx, -1};
            if (tail[p] >= 0)
                links[tail[p]].next = link;
            else
                head[p] = link;
            tail[p] = link;
        }
    }
    return true;
}

// Hashes the candidate's bytes again and reports whether they match. The stamp is stored even on a
// mismatch, as it tells which generation was examined, not that it was good. The state itself is
// changed by cand_mark_valid and cand_mark_stale.
bool cand_recheck(Candidate& c, uint32_t sum) {
    ++L.rehashes;
    c.val_gen = sum;
    uint32_t crc = 0;
    const bool readable = ranges_crc(c.range_start, c.range_len, c.nranges, &crc);
    L.last_crc = readable ? crc : 0;
    return readable && crc == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, uint32_t(c.nranges));
}

// The early return keeps valid_count equal to the number of validated candidates when a valid one
// is confirmed again.
void cand_mark_valid(Candidate& c) {
    if (c.state == kValidated) return;
    c.state = kValidated;
    ++L.valid_count;
}

// Every call counts as a miss and a blocked run, but an invalidation is counted, and valid_count
// lowered, only when the candidate was valid before.
void cand_mark_stale(Candidate& c) {
    ++L.rehash_miss;
    if (c.state == kValidated) {
        ++L.invalidations;
        if (L.valid_count > 0) --L.valid_count;
    }
    c.state = kUnvalidated;
    ++L.stale_blocked;
}

// Returns 1 when a candidate was added, 0 when the table is full or the record is malformed. Code
// that does not match RAM at this moment is still added, as unvalidated, so a later recheck can
// enable it.
int cand_register(uint32_t phys, PsxGuestFn fn, const OverlayManifestEntry* rec, int dll, int tier) {
    if (L.cand_n >= L.lim.candidates) {
        ++L.cand_overflow;
        return 0;
    }
    if (!man_structurally_valid(rec)) return 0;
    const int index = L.cand_n;
    Candidate& c = L.cand[index];
    c = Candidate{};
    c.addr = phys;
    // The address is split: for entry 0x80012340 seg keeps 0x80000000, while addr holds the
    // physical 0x00012340 that the index is keyed by.
    c.seg = rec->entry & 0xE0000000u;
    c.fn = fn;
    c.dll = dll;
    c.tier = uint8_t(tier);
    // The candidate's range arrays are filled up to this number, so it is clamped to the 16 ranges
    // handled here.
    c.nranges = rec->nranges > 16 ? 16 : rec->nranges;
    for (int r = 0; r < c.nranges; ++r) {
        c.range_start[r] = rec->range_start[r] & 0x1FFFFFFFu;
        c.range_len[r] = rec->range_len[r];
        // The watch is set before the generation sum and the CRC are taken, so the ranges are
        // already being watched when their baseline is recorded.
        if (ram_range(c.range_start[r], c.range_len[r]))
            overlay_watch_set_range(c.range_start[r] & g_psx_ram_mask, c.range_len[r]);
    }
    c.crc = rec->crc;
    c.next = -1;
    c.val_gen = ranges_gen_sum(c.range_start, c.range_len, c.nranges);
    uint32_t crc = 0;
    const bool matches = ranges_crc(c.range_start, c.range_len, c.nranges, &crc) && crc == c.crc &&
                         ranges_delay_slots_hashed(c.range_start, c.range_len, uint32_t(c.nranges));
    c.state = matches ? kValidated : kUnvalidated;
    ++L.cand_n;
    // The exact-entry chain: highest tier first, the newest first within a tier.
    uint32_t slot = (phys * 31153u) & 0xFFFFu;
    // Stays -1 only if all 65536 index slots hold other addresses; the candidate is then reachable
    // through its pages but not through the exact-entry index.
    int found = -1;
    for (int n = 0; n < 65536; ++n, slot = (slot + 1) & 0xFFFFu) {
        if (L.idx[slot].key == phys || L.idx[slot].key == 0) {
            found = int(slot);
            break;
        }
    }
    // The head has a higher tier, so the new candidate goes behind all higher ones. Adding a tier
    // 1 to a chain of 2, 2, 1, 0 stops at the second 2 and gives 2, 2, new 1, 1, 0.
    if (found >= 0 && L.idx[found].key == phys && L.cand[L.idx[found].first].tier > c.tier) {
        int at = L.idx[found].first;
        while (L.cand[at].next >= 0 && L.cand[L.cand[at].next].tier > c.tier) at = L.cand[at].next;
        c.next = L.cand[at].next;
        L.cand[at].next = index;
    } else if (found >= 0) {
        // The new candidate becomes the head, in front of an existing chain of the same or a lower
        // tier, or as the sole member of a slot claimed just now.
        c.next = L.idx[found].key == phys ? L.idx[found].first : -1;
        L.idx[found].key = phys;
        L.idx[found].first = index;
    }
    set_exact_bit(phys);
    // After the first overflow the flag stays set and no further links are attempted, because the
    // page index can no longer be complete.
    if (!L.range_overflow && !link_pages(c.range_start, c.range_len, c.nranges, index, L.range_links, &L.range_link_n,
                                         L.lim.range_links, L.range_page_head, L.range_page_tail))
        L.range_overflow = 1;
    // Zero is skipped when the counter wraps, so range_gen never returns to it.
    if (++L.range_gen == 0) L.range_gen = 1;
    if (c.state == kValidated) ++L.valid_count;
    return 1;
}

// Returns the number of candidates registered, 0 when the object is refused, or -1 when it
// duplicates a loaded pair. A handle passed in belongs to this function from then on: it is closed
// on every path except a successful registration.
int load_one_dll(const char* path, void* handle) {
    // Clearing the handle after closing it makes a second refusal harmless.
    auto refuse = [&handle](int result) {
        if (handle) ::dlclose(handle);
        handle = nullptr;
        return result;
    };
    if (L.nloaded >= kLoadedCap) {
        loader_refuse("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                      "MAX_LOADED_DLLS.",
                      kLoadedCap, path);
        return refuse(0);
    }
    int ci = -1;
    const int tier = folder_tier(path, &ci);
    const auto started = std::chrono::steady_clock::now();
    std::string dll_path = path;
    if (dll_path.size() > 799) dll_path.resize(799);
    std::string man = dll_path;
    // The manifest sits beside the object under the same stem: "x.so" is described by "x.ranges".
    if (man.size() >= kExtLen && man.compare(man.size() - kExtLen, kExtLen, kPlatformSharedLibExtension) == 0)
        man = man.substr(0, man.size() - kExtLen) + ".ranges";
    int count = 0, has_pair = 0, provenance = 0;
    uint64_t pair_id = 0;
    uint32_t seg = 0;
    // The records are heap memory owned here, so each early return below has to free them.
    OverlayManifestEntry* recs = parse_manifest(man.c_str(), &count, &pair_id, &has_pair, &provenance, &seg);
    if (!recs || count <= 0) {
        std::free(recs);
        loader_refuse("no/empty manifest %s — DLL left to interpreter", man.c_str());
        return refuse(0);
    }
    // The manifest decides which guest code the object's functions stand for: it must be as trustworthy as the
    // object itself.
    if (!object_file_trusted(man.c_str())) {
        std::free(recs);
        return refuse(0);
    }
    // The id is computed again from the region and CRC in the file name together with the records,
    // so renaming the object or changing a record breaks the match.
    if (has_pair) {
        const char* slash = std::strrchr(path, '/');
        uint32_t region = 0, name_crc = 0;
        if (!psx_overlay_cache_name_parse(slash ? slash + 1 : path, &region, &name_crc) ||
            overlay_manifest_pair_id(region, name_crc, recs, count) != pair_id) {
            std::free(recs);
            loader_refuse("manifest %s does not match its pair id (edited or not made for this object) -- DLL left to "
                          "interpreter",
                          man.c_str());
            return refuse(0);
        }
    }
    const uint32_t fseg = folder_segment(path);
    if (seg != fseg) {
        std::free(recs);
        loader_refuse("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                      man.c_str(), seg, fseg);
        return refuse(0);
    }
    // Settles lack of space before the object is loaded. A pair that is already registered is let
    // through, since it needs no new slots.
    if (has_pair && ci >= 0 && loaded_pair_find(tier, provenance, pair_id, recs, count) < 0) {
        int refused = 0;
        if (L.cand_n < L.lim.candidates) {
            refused = cache_entry_suppress_for_shortfall(ci, count);
        } else if (L.cache[ci].suppressed) {
            std::free(recs);
            return refuse(0);
        } else {
            // No slot is left here. The index's own function count is used, with 1 as the minimum,
            // so that the shortfall test is certain to trigger.
            const int n = L.cache[ci].indexed ? L.cache[ci].indexed : L.cache[ci].funcs;
            refused = cache_entry_suppress_for_shortfall(ci, n > 0 ? n : 1);
        }
        if (refused) {
            std::free(recs);
            return refuse(0);
        }
    }
    int result = 0;
    // The steps that need the object run in a lambda so that each refusal can simply return and
    // still reach the timing and the free below.
    [&] {
        if (!handle) {
            if (!object_file_trusted(path)) return;
            handle = load_checked_object(path, true);
            if (!handle) return;
        }
        // The ABI word is tested before any other export is called, as the remaining signatures
        // can be relied on only under a matching ABI. A missing export counts as 0.
        auto abi = reinterpret_cast<uint32_t (*)(void)>(::dlsym(handle, "overlay_abi"));
        const uint32_t word = abi ? abi() : 0;
        if (word != kAbiWord) {
            loader_refuse("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                          path, word, kAbiWord);
            return void(refuse(0));
        }
        auto pid = reinterpret_cast<uint64_t (*)(void)>(::dlsym(handle, "overlay_pair_id"));
        // Manifest and object must both carry a pair id or both lack one, and the two values must
        // agree.
        if ((has_pair != 0) != (pid != nullptr) || (pid && pid() != pair_id)) {
            loader_refuse("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
                          "progress)",
                          path);
            return void(refuse(0));
        }
        auto init = reinterpret_cast<void (*)(const void*)>(::dlsym(handle, "overlay_init"));
        if (!init) {
            loader_refuse("no overlay_init in %s", path);
            return void(refuse(0));
        }
        // Every record needs its export before overlay_init runs, so an incomplete object is
        // rejected as a whole. A name such as "func_80012340" has 13 characters and fits the
        // buffer with its NUL.
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
            if (!::dlsym(handle, name)) {
                loader_refuse("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
                return void(refuse(0));
            }
        }
        auto flush = reinterpret_cast<void (*)(void)>(::dlsym(handle, "overlay_flush_cycles"));
        if (!flush) {
            loader_refuse("no ABI-v11 cycle flush export in %s", path);
            return void(refuse(0));
        }
        // The object passed its checks but adds nothing new, so it is unloaded. The result of -1
        // still gets its path recorded below, without using up an owner slot.
        if (has_pair && loaded_pair_find(tier, provenance, pair_id, recs, count) >= 0) {
            ++L.pair_aliases;
            loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
            refuse(0);
            result = -1;
            return;
        }
        if (L.ndlls >= kDllCap) {
            loader_refuse("overlay DLL owner table full for %s", path);
            return void(refuse(0));
        }
        // All or nothing: an object is not registered in part when the table cannot take all of
        // its records.
        if (count > L.lim.candidates - L.cand_n) {
            L.cand_overflow += uint64_t(count);
            loader_refuse("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                          "native coverage is falling back to the interpreter",
                          L.lim.candidates, path, count);
            return void(refuse(0));
        }
        std::vector<Export> exports;
        if (!dynamic_exports(handle, &exports)) {
            loader_refuse("no export dir in %s", path);
            return void(refuse(0));
        }
        // The object receives its callbacks after the last refusal test and before any of its
        // functions becomes a candidate.
        init(overlay_loader_callbacks());
        const int dll = L.ndlls;
        // The owner slot is filled before candidates refer to it by number, but ndlls is raised at
        // the very end, so a failed load leaves the slot for the next object.
        L.dll_flush[dll] = flush;
        const uint64_t overflow_before = L.cand_overflow;
        int registered = 0;
        for (const Export& x : exports) {
            // Only "func_" followed by eight characters qualifies, 13 in all; the test on *end
            // below then rejects names with a non-hex tail.
            if (std::strncmp(x.name, "func_", 5) != 0 || std::strlen(x.name) != 13) continue;
            char* end = nullptr;
            const uint32_t value = uint32_t(std::strtoul(x.name + 5, &end, 16));
            if (value == 0 || *end) continue;
            const OverlayManifestEntry* rec = nullptr;
            for (int i = 0; i < count && !rec; ++i)
                if (recs[i].entry == value) rec = &recs[i];
            if (rec && rec->nranges > 0)
                registered +=
                    cand_register(value & 0x1FFFFFFFu, reinterpret_cast<PsxGuestFn>(x.address), rec, dll, tier);
            else
                ++L.no_manifest;
        }
        // Only a complete set is remembered, because a later duplicate is dropped on the strength
        // of it.
        if (has_pair && registered == count) loaded_pair_commit(tier, provenance, pair_id, recs, count);
        if (L.cand_overflow == overflow_before)
            loader_log("loaded %s -> %d candidates (%u no-manifest)", path, registered, L.no_manifest);
        else
            loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       L.lim.candidates, path, registered, (unsigned long long)(L.cand_overflow - overflow_before));
        if (registered == 0) {
            L.dll_flush[dll] = nullptr;
            refuse(0);
            return;
        }
        handle = nullptr;  // kept loaded for the rest of the process
        result = registered;
    }();
    // The time spans the manifest checks as well as the load, and is also recorded for objects
    // refused inside the lambda.
    const uint64_t us = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    L.load_total_us += us;
    L.load_last_us = us;
    if (us > L.load_max_us) L.load_max_us = us;
    std::free(recs);
    // A duplicate, with -1, is entered as a loaded path too; only a positive result takes the
    // owner slot.
    if (result != 0) {
        advance_loader_gen();
        std::snprintf(L.loaded_paths[L.nloaded++], kPathMax, "%s", path);
        if (result > 0) ++L.ndlls;
    }
    return result;
}

// Slot states are 0 idle, 1 queued, 2 mapped, 3 cancelled and -1 failed. A queued slot is just
// marked, and the worker drops its own handle if it was already loading; a mapped one is released
// here.
void warm_cancel(int ci) {
    if (ci < 0 || ci >= kCacheCap) return;
    // A failed exchange writes the actual state into this variable, which is what the test for 2
    // relies on.
    int32_t queued = 1;
    if (L.warm[ci].state.compare_exchange_strong(queued, 3)) return;
    if (queued == 2) release_warm(ci);
}

namespace {

// Carries its own copy of the path, so the worker does not read the cache table.
struct WarmItem {
    int ci;
    std::string path;
};

uint64_t now_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void overlay_image_warm_main(std::vector<WarmItem> job) {
    // On Linux, 0 as the process id applies the nice value to the calling thread alone.
    setpriority(PRIO_PROCESS, 0, 10);  // below the emulation thread
    const uint64_t start = L.warm_not_before_ms;
    // The clock is read again after each sleep, so waking early just leads to another wait.
    for (uint64_t t = now_ms(); t < start; t = now_ms())
        std::this_thread::sleep_for(std::chrono::milliseconds(start - t));
    for (const WarmItem& item : job) {
        WarmSlot& slot = L.warm[item.ci];
        if (slot.state.load() == 1) {
            void* h = load_checked_object(item.path.c_str(), false);
            // The handle is stored before the state becomes 2, so whoever sees 2 also finds the
            // handle.
            slot.handle.store(h);
            int32_t queued = 1;
            if (slot.state.compare_exchange_strong(queued, h ? 2 : -1)) {
                if (h) ++s_warm_loaded;
            } else {
                // The slot was cancelled while the object was loading. warm_cancel left the handle
                // alone, so the worker closes it and returns the slot to idle.
                slot.handle.store(nullptr);
                if (h) ::dlclose(h);
                slot.state.store(0);
            }
        }
        --s_warm_pending;
    }
}

}  // namespace

void warm_queue_and_start() {
    // Set before the thread starts, as the worker reads it first; mapping begins five seconds from
    // now at the earliest.
    L.warm_not_before_ms = now_ms() + 5000;
    // A full candidate table makes warming pointless, because nothing mapped ahead could be
    // registered.
    if (!L.warm_enabled || L.capacity_warm_dropped || L.cand_n > L.lim.candidates - 1) return;
    std::vector<WarmItem> job;
    for (int i = 0; i < L.cache_n; ++i) {
        const CacheEntry& e = L.cache[i];
        if (e.region != 0x00010000u || e.suppressed || e.funcs < 1 || e.funcs > 8) continue;
        // Only files that pass the same trust test as a real load are mapped ahead.
        if (!object_file_trusted(e.path)) continue;
        // Only an idle slot is claimed; one that is queued, mapped, failed or cancelled keeps its
        // state and is not queued twice.
        int32_t idle = 0;
        if (!L.warm[i].state.compare_exchange_strong(idle, 1)) continue;
        job.push_back({i, e.path});
        ++s_warm_pending;
    }
    if (job.empty()) return;
    try {
        std::thread(overlay_image_warm_main, std::move(job)).detach();
    } catch (...) {
        // Without a thread nobody would serve the queue, so slots still queued go back to idle and
        // leave the pending count.
        for (int i = 0; i < L.cache_n; ++i) {
            int32_t queued = 1;
            if (L.warm[i].state.compare_exchange_strong(queued, 0)) --s_warm_pending;
        }
    }
}

}  // namespace ovl

// Either pointer may be null. The two counters are read one after the other, so they need not
// belong to the same instant.
void overlay_loader_image_warm_counts(long* loaded, long* pending) {
    if (loaded) *loaded = long(ovl::s_warm_loaded.load());
    if (pending) *pending = long(ovl::s_warm_pending.load());
}
