// JSON dumps of the candidate table and of what the loader knows about one address, for the debug server: each
// formats into the caller's buffer, stops adding entries when little room is left, and returns the length.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "psx_runtime.h"

namespace ovl {

namespace {

// The checksum of what RAM holds now, and whether it equals the recorded one.
struct Live {
    uint32_t crc;
    int match;
};

Live live_crc(const uint32_t* starts, const uint32_t* lens, int n, uint32_t expected) {
    uint32_t crc = 0;
    const bool readable = ranges_crc(starts, lens, n, &crc);
    // Unreadable ranges show a checksum of 0 and no match, even if the expected value is itself 0.
    return {readable ? crc : 0u, readable && crc == expected};
}

// Loaded-object paths are compared as the cache writes them on any host: case aside, either slash.
bool same_path(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // above 127 can have.
        char x = char(std::tolower(static_cast<unsigned char>(*a))),
             y = char(std::tolower(static_cast<unsigned char>(*b)));
        if (x == '\\') x = '/';
        if (y == '\\') y = '/';
        if (x != y) return false;
        // Both characters are equal at this point, so a zero means both paths ended together.
        if (!x) return true;
    }
}

bool loaded_any_form(const char* path) {
    for (int i = 0; i < L.nloaded; ++i)
        if (same_path(L.loaded_paths[i], path)) return true;
    return false;
}

}  // namespace

// Appends formatted text at *len and moves *len on. vsnprintf returns the length the whole text
// needs, so a cut-off text pushes *len past `size`: at 90 of 100, a 30-character text writes 9
// characters and a terminator and leaves *len at 120.
void put(char* buf, int size, int* len, const char* fmt, ...) {
    // Once the buffer is full, further text is dropped; going on would turn a negative remainder
    // into a huge size_t.
    if (*len < 0 || *len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, size_t(size - *len), fmt, ap);
    va_end(ap);
    if (n > 0) *len += n;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

int overlay_loader_dump_candidates(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    put(buf, size, &len, "[");
    for (int i = 0; i < L.cand_n && len + 160 < size; ++i) {
        const Candidate& c = L.cand[i];
        // Worked out from RAM for each dump without changing the candidate's state, so `match` can
        // differ from what `state` says until dispatch next checks it. Equal `val_gen` and `gen`
        // mean the ranges have not been written since the stored verdict.
        const Live live = live_crc(c.range_start, c.range_len, c.nranges, c.crc);
        put(buf, size, &len,
            "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
            "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
            i ? "," : "", c.addr, c.state, c.nranges, c.crc, live.crc, live.match, c.val_gen,
            ranges_gen_sum(c.range_start, c.range_len, c.nranges), c.dll, c.diff_passes);
    }
    put(buf, size, &len, "]");
    return len;
}

int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    int len = 0;
    // The loop skips candidates, so the index can't tell whether a comma is needed, as it does in
    // the full dump.
    bool first = true;
    put(buf, size, &len, "[");
    for (int i = 0; i < L.cand_n && len + 180 < size; ++i) {
        const Candidate& c = L.cand[i];
        // Only the physical address is compared, so candidates of every segment are listed, with
        // `seg` to tell them apart.
        if (c.addr != phys) continue;
        const Live live = live_crc(c.range_start, c.range_len, c.nranges, c.crc);
        put(buf, size, &len,
            "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
            "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
            "\"device_touch\":%d}",
            first ? "" : ",", i, c.addr, c.seg, c.state, c.nranges, c.crc, live.crc, live.match, c.val_gen,
            ranges_gen_sum(c.range_start, c.range_len, c.nranges), c.dll, c.diff_passes, c.device_touch);
        first = false;
    }
    put(buf, size, &len, "]");
    return len;
}

// Lists the manifest records for an entry that may not be loaded yet, each with its cache file and
// a check against RAM. The recovered region is given even when no record matches.
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    int len = 0;
    put(buf, size, &len, "{\"recovered_region\":\"0x%08X\",\"entries\":[", recovered_region(phys));
    bool first = true;
    for (int i = 0; i < L.lazy_n && len + 320 < size; ++i) {
        const LazyManifest& m = L.lazy[i];
        // Here the full address counts, segment included: asking for 0x80010000 does not list an
        // entry recorded as 0x00010000.
        if (m.rec.entry != addr) continue;
        const OverlayManifestEntry& r = m.rec;
        // A record without a valid cache index is still listed, with an empty file name and zeros
        // for the cache fields.
        const CacheEntry* e = m.ci >= 0 && m.ci < L.cache_n ? &L.cache[m.ci] : nullptr;
        const char* file = e ? e->path : "";
        // Only the part after the last slash is shown, which keeps entries short; the loaded check
        // below uses the full path.
        if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
        const Live live = live_crc(r.range_start, r.range_len, r.nranges, r.crc);
        bool contains = (r.entry & 0x1FFFFFFFu) == phys;
        for (int k = 0; k < r.nranges && !contains; ++k) {
            const uint32_t s = r.range_start[k] & 0x1FFFFFFFu;
            contains = s <= phys && phys < s + r.range_len[k];
        }
        put(buf, size, &len,
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            first ? "" : ",", i, m.ci, e ? e->region : 0u, r.entry, file, e ? e->funcs : 0, e ? e->indexed : 0,
            e && loaded_any_form(e->path) ? 1 : 0, r.crc, live.crc, live.match, contains ? 1 : 0);
        first = false;
    }
    put(buf, size, &len, "]}");
    return len;
}

}  // extern "C"
