// Region loading: every scan indexes the records of all manifests in the cache, so that before any object is
// loaded the loader knows which object holds code for an address and which RAM bytes it was compiled from. A
// missed address loads the best object whose code matches live RAM there. Also the lookup of a registered
// candidate whose ranges cover an address, for entries in the middle of a function.
#include <algorithm>
#include <cstring>

#include "bus/bus.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"

namespace ovl {

namespace {

// Keeps every manifest record on three kinds of chain, by entry address, by RAM page and by cache
// object, and uses them to pick an object to load when an address is missed. Indexing has to
// follow a reset, which empties the chains. A load request walks the entry chain and, if needed,
// the page chain, checks records against live RAM, ranks the objects that fit and hands the winner
// to the registry. The range lookup works on candidates already registered and remembers its
// answers in a small cache. Both sides skip the CRC while the generation sum of a record's pages
// stands still.
uint32_t hash16(uint32_t phys) { return (phys * 31153u) & 0xFFFFu; }

// The verdict is kept with the generation sum it was reached at, and holds until that sum moves. A
// fresh record has state 255, so its first check always goes through, even if the sum happens to
// be 0.
bool lazy_man_matches(LazyManifest& m) {
    const OverlayManifestEntry& r = m.rec;
    if (!man_structurally_valid(&r)) {
        m.match_state = 1;
        return false;
    }
    const uint32_t sum = ranges_gen_sum(r.range_start, r.range_len, r.nranges);
    if (m.match_state == 1 && sum == m.val_gen) return false;
    if (m.match_state == 0 && sum == m.val_gen) return true;
    uint32_t crc = 0;
    // Stored before the CRC is taken, so that a failure is remembered as well and not recomputed
    // on each miss.
    m.val_gen = sum;
    if (!ranges_crc(r.range_start, r.range_len, r.nranges, &crc)) {
        L.last_crc = 0;
        m.match_state = 1;
        return false;
    }
    L.last_crc = crc;
    if (crc != r.crc) {
        m.match_state = 1;
        return false;
    }
    uint32_t starts[16];
    for (int i = 0; i < r.nranges; ++i) starts[i] = r.range_start[i] & 0x1FFFFFFFu;
    // A matching CRC is not enough: the ranges must also pass this check, which is given physical
    // starts.
    const bool ok = ranges_delay_slots_hashed(starts, r.range_len, uint32_t(r.nranges)) != 0;
    m.match_state = ok ? 0 : 1;
    return ok;
}

bool eligible(int ci) {
    if (ci < 0 || ci >= L.cache_n) return false;
    CacheEntry& e = L.cache[ci];
    if (e.failed || e.suppressed) return false;
    // The path lookup is repeated only after the number of loaded objects has changed.
    if (e.loaded_stamp != L.nloaded) {
        e.loaded = path_is_loaded(e.path) ? 1 : 0;
        e.loaded_stamp = L.nloaded;
    }
    return !e.loaded;
}

bool bundle_complete(int ci) {
    const CacheEntry& e = L.cache[ci];
    // An object whose indexing was cut short by a full table has fewer indexed records than
    // functions and never counts as complete.
    if (e.funcs <= 0 || e.indexed != e.funcs) return false;
    int walked = 0;
    for (int i = L.lazy_bundle_head[ci]; i >= 0 && walked < e.funcs; i = L.lazy[i].next_bundle, ++walked)
        if (!lazy_man_matches(L.lazy[i])) return false;
    return walked == e.funcs;
}

// The better of two cache objects: the higher tier, then the later write, then the greater path.
bool preferred(int a, int b) {
    // A negative index means nothing has been chosen yet, so the first object wins.
    if (b < 0) return true;
    const CacheEntry &x = L.cache[a], &y = L.cache[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.write_time != y.write_time) return x.write_time > y.write_time;
    // The path settles full ties, so the choice does not depend on chain order.
    return std::strcmp(x.path, y.path) > 0;
}

}  // namespace

uint32_t recovered_region(uint32_t a) {
    uint32_t base = a & ~0xFFFu, p = a >> 12;
    uint32_t lowest = 0;
    if (a >= 0x10000u) {
        const uint32_t f = g_overlay_region_floor >> 12;
        lowest = p >= f ? f : 16;
    }
    // The address's own page is taken without a test. With 0x23456, pages 0x22 and 0x21 written,
    // page 0x20 not, and the floor above the address, the result is 0x21000.
    while (p > lowest) {
        const uint32_t q = p - 1;
        if (!((dirty_ram_get_bitmap_word(q >> 5) >> (q & 31)) & 1u)) break;
        base -= 0x1000;
        --p;
    }
    return base;
}

void lazy_reset() {
    L.lazy_n = 0;
    L.lazy_link_n = 0;
    L.lazy_overflow = 0;
    // Filling with 0xFF bytes makes every link -1, the end of a chain. The per-object indexed
    // counts are not touched here; if they are not zeroed before indexing again, they no longer
    // equal the function counts.
    std::memset(L.lazy_entry_head, 0xFF, sizeof L.lazy_entry_head);
    std::memset(L.lazy_entry_tail, 0xFF, sizeof L.lazy_entry_tail);
    std::memset(L.lazy_bundle_head, 0xFF, sizeof L.lazy_bundle_head);
    std::memset(L.lazy_page_head, 0xFF, sizeof L.lazy_page_head);
    std::memset(L.lazy_page_tail, 0xFF, sizeof L.lazy_page_tail);
    std::memset(L.exact_bitmap, 0, sizeof L.exact_bitmap);
}

// Returns false as soon as a table is full. Records added up to then stay indexed and usable one
// by one.
bool lazy_index_dll(int ci, const OverlayManifestEntry* recs, int count) {
    for (int k = 0; k < count; ++k) {
        const OverlayManifestEntry& r = recs[k];
        if (!r.valid || r.nranges < 1) continue;
        set_exact_bit(r.entry & 0x1FFFFFFFu);
        if (L.lazy_n >= L.lim.lazy_records) {
            L.lazy_overflow = 1;
            return false;
        }
        const int i = L.lazy_n++;
        LazyManifest& m = L.lazy[i];
        m.ci = ci;
        m.rec = r;
        m.val_gen = 0;
        m.match_state = 255;
        m.next_bundle = L.lazy_bundle_head[ci];
        L.lazy_bundle_head[ci] = i;
        ++L.cache[ci].indexed;
        // Only the low 16 bits of the address affect the bucket, so 0x80010040 and 0x80020040
        // share a chain and every walk must compare the entry itself.
        const uint32_t h = hash16(r.entry & 0x1FFFFFFFu);
        m.next_entry = L.lazy_entry_head[h];
        L.lazy_entry_head[h] = i;
        if (L.lazy_entry_tail[h] < 0) L.lazy_entry_tail[h] = i;
        const int n = r.nranges < 16 ? r.nranges : 16;
        for (int q = 0; q < n; ++q)
            if (ram_range(r.range_start[q], r.range_len[q]))
                overlay_watch_set_range(r.range_start[q] & g_psx_ram_mask, r.range_len[q]);
        if (!link_pages(r.range_start, r.range_len, n, i, L.lazy_links, &L.lazy_link_n, L.lim.lazy_links,
                        L.lazy_page_head, L.lazy_page_tail)) {
            L.lazy_overflow = 1;
            return false;
        }
    }
    return true;
}

int lazy_entry_known(uint32_t guest_addr) {
    // The full virtual address is compared: an entry known at 0x80010000 is not reported for
    // 0xA0010000.
    for (int i = L.lazy_entry_head[hash16(guest_addr & 0x1FFFFFFFu)]; i >= 0; i = L.lazy[i].next_entry)
        if (L.lazy[i].rec.entry == guest_addr) return 1;
    return 0;
}

int try_load_region(uint32_t seg, uint32_t a) {
    if (L.load_freeze || netplay_resimulating()) return 0;
    const uint32_t base = recovered_region(a);
    bool listed = false;
    for (int i = 0; i < L.nchecked; ++i) listed |= L.checked[i] == base;
    if (!listed && L.nchecked < kCheckedCap) L.checked[L.nchecked++] = base;
    // An object that fails to load is marked and drops out of the next round, so one round per
    // cache object is enough to reach every alternative.
    const int attempts = L.cache_n > 0 ? L.cache_n : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int single = -1, bundle = -1;
        for (int i = L.lazy_entry_head[hash16(a)]; i >= 0; i = L.lazy[i].next_entry) {
            LazyManifest& m = L.lazy[i];
            if ((m.rec.entry & 0x1FFFFFFFu) != a || i >= L.lazy_n || !eligible(m.ci) ||
                (m.rec.entry & 0xE0000000u) != seg || !lazy_man_matches(m))
                continue;
            // Two winners are tracked: the best object whose region is the recovered base, needing
            // only this record to match, and the best object whose records all match, whatever its
            // region.
            if (L.cache[m.ci].region == base && preferred(m.ci, single)) single = m.ci;
            if (bundle_complete(m.ci) && preferred(m.ci, bundle)) bundle = m.ci;
        }
        // No entry matched in this region, so look for a function that contains the address in its
        // middle. The bound keeps the page index inside the table.
        if (single < 0 && a < 0x800000u) {
            for (int link = L.lazy_page_head[a >> 12]; link >= 0; link = L.lazy_links[link].next) {
                const int i = L.lazy_links[link].idx;
                if (i < 0 || i >= L.lazy_n) continue;
                LazyManifest& m = L.lazy[i];
                if ((m.rec.entry & 0x1FFFFFFFu) == a || !eligible(m.ci) || L.cache[m.ci].region != base ||
                    (m.rec.entry & 0xE0000000u) != seg)
                    continue;
                bool covers = false;
                for (int q = 0; q < m.rec.nranges && q < 16; ++q) {
                    const uint32_t s = m.rec.range_start[q] & 0x1FFFFFFFu;
                    if (s <= a && a < s + m.rec.range_len[q]) {
                        covers = true;
                        break;
                    }
                }
                if (!covers || !lazy_man_matches(m)) continue;
                if (preferred(m.ci, single)) single = m.ci;
                if (bundle_complete(m.ci) && preferred(m.ci, bundle)) bundle = m.ci;
            }
        }
        if (single < 0 && bundle < 0) return 0;
        int chosen = bundle >= 0 ? bundle : single;
        // A complete object wins ties; the single match is taken only when its tier is strictly
        // higher.
        if (single >= 0 && bundle >= 0 && L.cache[single].tier > L.cache[bundle].tier) chosen = single;
        if (!eligible(chosen) || L.cache[chosen].funcs <= 0) continue;
        int32_t queued = 1;
        // Withdraws a queued warm-up before loading here; any other state is left as it is.
        L.warm[chosen].state.compare_exchange_strong(queued, 3);
        L.last_file_found = 1;
        const int r = load_one_dll(L.cache[chosen].path, nullptr);
        if (r <= 0) L.cache[chosen].failed = 1;
        // The load above was given no handle, so an image the warm-up thread has finished is
        // cancelled.
        if (L.warm[chosen].state.load() == 2) warm_cancel(chosen);
        if (r > 0) return 1;
    }
    return 0;
}

int range_candidate_matches(int ci, uint32_t seg, uint32_t a) {
    Candidate& c = L.cand[ci];
    if (c.state == kBlacklisted || c.seg != seg || c.nranges <= 0) return 0;
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r) {
        inside |= c.range_start[r] <= a && a < c.range_start[r] + c.range_len[r];
        lowest = std::min(lowest, c.range_start[r]);
    }
    // Only a function entered at its lowest address qualifies. With ranges at 0x10000 and 0x10080,
    // address 0x10084 is served if the entry is 0x10000, but not if it is 0x10080.
    if (!inside || c.addr != lowest) return 0;
    const uint32_t sum = ranges_gen_sum(c.range_start, c.range_len, c.nranges);
    // RAM that has not moved since the last failed check would fail again; a moved sum leads to
    // the recheck below.
    if (c.state == kUnvalidated && sum == c.val_gen) return 0;
    if (c.state == kValidated && sum == c.val_gen) {
        ++L.gen_fastpath;
        return 1;
    }
    if (cand_recheck(c, sum)) {
        cand_mark_valid(c);
        return 1;
    }
    cand_mark_stale(c);
    return 0;
}

int overlay_find_by_range(uint32_t seg, uint32_t a) {
    if (!L.active || a > 0x7FFFFFu) return -1;
    const uint32_t key = seg | a;
    RangeCacheEntry& slot = L.range_cache[(key * 14769u) & 0x3FFFu];
    // A remembered hit is still checked against RAM. A remembered miss is never used, since a
    // write may have made a candidate match without changing the range generation.
    if (slot.gen == L.range_gen && slot.key == key && slot.result >= 0 && range_candidate_matches(slot.result, seg, a))
        return slot.result;
    int best = -1;
    auto consider = [&](int c) {
        if (!range_candidate_matches(c, seg, a)) return;
        // The higher tier wins, then the higher index, so the order of the links does not matter.
        if (best < 0 || L.cand[c].tier > L.cand[best].tier || (L.cand[c].tier == L.cand[best].tier && c > best))
            best = c;
    };
    // Once the links have run out the page lists are incomplete, so every candidate is tried.
    if (L.range_overflow) {
        for (int c = 0; c < L.cand_n; ++c) consider(c);
    } else {
        for (int link = L.range_page_head[a >> 12]; link >= 0; link = L.range_links[link].next)
            consider(L.range_links[link].idx);
    }
    slot = {key, L.range_gen, best};
    return best;
}

}  // namespace ovl
