// Draw matching of the name-keyed pack: which replacements apply to the texels a draw samples, and where. A
// replacement applies when the VRAM under the draw came from what it replaces: a tracked upload whose hash names
// it, or a page rectangle whose current hash names it, with the palette its name carries.
#include <algorithm>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace named_texture {

// Turns the draw's texel window into a rectangle of VRAM words, or returns false for a query that
// cannot be matched. With depth 0, page_x 64 and u from 5 to 18, the words run from 64 + 1 to 64 +
// 4, so x is 65 and w is 4.
bool query_rect(const HdTextureDrawQuery& q, Rect& out) {
    if (!q.vram || q.vram_words < kVramWords || q.depth > 2 || q.u_min > q.u_max || q.v_min > q.v_max) return false;
    // A page reaching past column 1023 is never sampled here, so nothing of the pack reads beyond VRAM's edge.
    const uint32_t page_width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
    // Pages start on 64-word columns and in one of two rows. A depth 2 page is 256 words wide, so
    // page_x 768 is the last that fits; 832 would end at 1088.
    if (q.page_x % 64 != 0 || q.page_x >= 1024 || (q.page_y != 0 && q.page_y != 256) || q.page_x + page_width > 1024)
        return false;
    const uint32_t s = q.depth == 0 ? 2 : q.depth == 1 ? 1 : 0;
    // Both ends are shifted before subtracting, so a partly sampled word counts whole: at depth 0,
    // u from 3 to 4 touches words 0 and 1 and gives w = 2.
    const Rect r{q.page_x + (uint32_t(q.u_min) >> s), q.page_y + uint32_t(q.v_min),
                 (uint32_t(q.u_max) >> s) - (uint32_t(q.u_min) >> s) + 1, uint32_t(q.v_max) - q.v_min + 1};
    if (r.x + r.w > 1024 || r.y + r.h > 512) return false;
    out = r;
    return true;
}

namespace {

// Counts parts left after duplicates are merged; the candidate limit below counts them before
// merging.
constexpr size_t kPartLimit = 64;
constexpr size_t kCandidateLimit = 256;
// Counts calls of Collector::test that reach an entry, including those whose palette then fails,
// because hashing the palette is the costly step.
constexpr uint32_t kExaminedLimit = 4096;
constexpr uint32_t kGroupLimit = 4096;
// Equals four full VRAM images of 1024 x 512 x 2 bytes. Rectangles answered from the hash cache
// cost nothing.
constexpr uint64_t kHashedBytesLimit = 4194304;
constexpr size_t kMatchCacheLimit = 256;

// Gathers the raw candidates of one draw under fixed limits. It holds references, so it must not
// outlive the pack or the query. Once over_budget is set, test refuses further entries and
// match_fresh gives up instead of returning a partial list.
struct Collector {
    NamedTexturePack& pack;
    const HdTextureDrawQuery& q;
    uint32_t t;
    std::vector<NamedTextureMatch> candidates;
    uint32_t examined = 0;
    bool over_budget = false;

    // Hashes the palette as it stands in VRAM now and compares it with the one in the key. Direct
    // colour (depth 2) has no palette, so its key must carry 0.
    bool palette_matches(const NamedTextureKey& key) const {
        if (q.depth == 2) return key.palette_hash == 0;
        const uint32_t n = q.depth == 0 ? 16 : 256;
        // These bounds keep the read below inside VRAM, and they reject a range that the depth
        // cannot index.
        if (key.palette_min > key.palette_max || key.palette_max >= n || q.clut_x % 16 != 0 || q.clut_x > 1023 ||
            q.clut_y > 511)
            return false;
        uint32_t count;
        // A full range is shortened at VRAM's right edge: a 256-entry palette at clut_x 1008
        // hashes 16 words. A partial range that would cross the edge is refused instead.
        if (key.palette_min == 0 && key.palette_max == n - 1) {
            count = std::min(n, 1024u - q.clut_x);
        } else {
            if (q.clut_x + key.palette_max > 1023) return false;
            // The range is inclusive, so entries 3 to 10 make 8 words.
            count = uint32_t(key.palette_max) - key.palette_min + 1;
        }
        // The words start at the CLUT's first entry whatever the range's minimum: the names are made that way.
        return named_texture_hash_words_le(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, count) == key.palette_hash;
    }

    // Examines entry index e; false once collection must stop.
    bool test(uint64_t e, int32_t ox, int32_t oy, const Rect& d) {
        if (over_budget) return false;
        // The limits are checked before the entry is looked at, so with 256 candidates held the
        // next call stops the search even if its entry would not have matched.
        if (candidates.size() >= kCandidateLimit || ++examined > kExaminedLimit) {
            over_budget = true;
            return false;
        }
        const Entry& entry = pack.entries[size_t(e)];
        const NamedTextureKey& key = entry.key;
        // A wrong palette or an empty overlap returns true: the entry is skipped and the search
        // goes on.
        if (!palette_matches(key)) return true;
        // Distance in words from the page's corner to the live rectangle. It is negative when an
        // upload starts left of or above the page, hence the signed arithmetic.
        const int32_t dx = int32_t(d.x) - q.page_x, dy = int32_t(d.y) - q.page_y;
        // The part is the overlap of three texel ranges: the VRAM still live, the replaced
        // rectangle and the sampled window. At depth 0 with dx 2 and d.w 8 the live range is 8 to
        // 40; with ox 0, width 32 and u from 10 to 63, the part runs from 10 to 32, 22 texels
        // wide.
        const int32_t x0 = std::max({dx * int32_t(t), ox, int32_t(q.u_min)});
        const int32_t x1 =
            std::min({(dx + int32_t(d.w)) * int32_t(t), ox + int32_t(key.rect_width), int32_t(q.u_max) + 1});
        const int32_t y0 = std::max({dy, oy, int32_t(q.v_min)});
        const int32_t y1 = std::min({dy + int32_t(d.h), oy + int32_t(key.rect_height), int32_t(q.v_max) + 1});
        if (x1 <= x0 || y1 <= y0) return true;
        NamedTextureMatch m{};
        m.key = key;
        // Ids are the index plus one; match_fresh subtracts it again to reach the entry.
        m.entry_id = e + 1;
        // The pointer borrows the entry's own string, so matches, cached ones included, are valid
        // only while that entry's path stays in place unchanged.
        m.path = entry.path.c_str();
        // The origin is the whole replaced rectangle and may lie partly outside the page, while
        // dest is clipped. Their difference tells where in the replacement the part begins.
        m.origin_x = ox, m.origin_y = oy;
        m.origin_w = key.rect_width, m.origin_h = key.rect_height;
        m.dest_x = x0, m.dest_y = y0;
        m.dest_w = uint16_t(x1 - x0), m.dest_h = uint16_t(y1 - y0);
        candidates.push_back(m);
        return true;
    }
};

// Returns the hash of a page rectangle, from the cache if present. Cached hashes hold because
// invalidate_piece drops those that a write overlaps; the VRAM pointer is compared too, so two
// images do not share hashes.
uint64_t page_hash(NamedTexturePack& pack, const HdTextureDrawQuery& q, const Rect& r, uint64_t& hashed_bytes) {
    for (const RectHash& h : pack.rect_hashes)
        if (h.vram == q.vram && h.x == r.x && h.y == r.y && h.w == r.w && h.h == r.h) return h.hash;
    // Charged before hashing and tested by the caller afterwards, so the last rectangle may
    // overshoot the budget.
    hashed_bytes += uint64_t(r.w) * r.h * 2;
    const uint64_t hash = named_texture_hash_rect(q.vram, size_t(q.vram_words), uint16_t(r.x), uint16_t(r.y),
                                                  uint16_t(r.w), uint16_t(r.h));
    // A limit of 0 turns the cache off; otherwise the oldest hash makes room.
    if (pack.hash_cache_entries_limit > 0) {
        if (pack.rect_hashes.size() >= pack.hash_cache_entries_limit) pack.rect_hashes.erase(pack.rect_hashes.begin());
        pack.rect_hashes.push_back(RectHash{r.x, r.y, r.w, r.h, hash, q.vram});
    }
    return hash;
}

// Tells whether two matches put the same replaced texels in the same place. The semi-transparency
// flag and entry id are left out on purpose of the merge in match_fresh, which chooses between
// such variants.
bool same_part(const NamedTextureMatch& a, const NamedTextureMatch& b) {
    return a.key.texpage == b.key.texpage && a.key.format == b.key.format && a.key.texture_hash == b.key.texture_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
           a.origin_w == b.origin_w && a.origin_h == b.origin_h && a.dest_x == b.dest_x && a.dest_y == b.dest_y &&
           a.dest_w == b.dest_w && a.dest_h == b.dest_h;
}

// Texpage parts first, then larger replaced textures, so that later (drawn over) parts are the smaller uploads.
bool part_before(const NamedTextureMatch& a, const NamedTextureMatch& b) {
    if (a.key.texpage != b.key.texpage) return a.key.texpage > b.key.texpage;
    const uint32_t area_a = uint32_t(a.origin_w) * a.origin_h, area_b = uint32_t(b.origin_w) * b.origin_h;
    if (area_a != area_b) return area_a > area_b;
    // The remaining comparisons break ties, so the drawing order does not depend on the order in
    // which candidates were found.
    if (a.entry_id != b.entry_id) return a.entry_id < b.entry_id;
    if (a.dest_y != b.dest_y) return a.dest_y < b.dest_y;
    return a.dest_x < b.dest_x;
}

// Computes the answer without the match cache: 1 with sorted parts, 0 for none, 2 when a kept part
// is ambiguous, -1 when a limit is exceeded. Parts are left in kept only with 1. qr must be what
// query_rect gave for q.
int32_t match_fresh(NamedTexturePack& pack, const HdTextureDrawQuery& q, const Rect& qr, uint32_t st,
                    std::vector<NamedTextureMatch>& kept) {
    Collector c{pack, q, q.depth == 0 ? 4u : q.depth == 1 ? 2u : 1u, {}, 0, false};
    const uint32_t t = c.t;
    for (Upload& u : pack.uploads) {
        if (c.over_budget) break;
        if (!overlaps(u.rect, qr)) continue;
        Source& s = *u.source;
        // Set even if no replacement is listed. It stops track_upload from merging a later strip
        // into an upload that has already been sampled.
        s.used = 1;
        auto listed = pack.upload_index[q.depth].find(s.hash);
        if (listed == pack.upload_index[q.depth].end()) continue;
        for (uint64_t e : listed->second) {
            const NamedTextureKey& key = pack.entries[size_t(e)].key;
            // The hash covers the words but not their shape: 64 x 32 and 32 x 64 uploads of the
            // same word sequence hash alike, so the size must be compared as well.
            if (key.width != s.rect.w || key.height != s.rect.h) continue;
            const Rect used{key.x / t + s.rect.x, key.y + s.rect.y, key.rect_width / t, key.rect_height};
            if (!overlaps(used, qr)) continue;
            // Measured from the source's corner, not the live piece's, so a cut upload keeps its
            // alignment. With the source at 96, the page at 64, t = 4 and key.x = 8, ox is 32 * 4
            // + 8 = 136.
            const int32_t ox = (int32_t(s.rect.x) - q.page_x) * int32_t(t) + key.x;
            const int32_t oy = int32_t(s.rect.y) + key.y - q.page_y;
            if (!c.test(e, ox, oy, u.rect)) break;
        }
    }
    uint32_t groups = 0;
    uint64_t hashed = 0;
    for (const auto& [packed, g] : pack.page_index[q.depth]) {
        if (c.over_budget) break;
        const Rect r{q.page_x + g.x / t, q.page_y + g.y, g.w / t, g.h};
        if (!overlaps(r, qr)) continue;
        if (++groups > kGroupLimit) {
            c.over_budget = true;
            break;
        }
        // Group positions are relative to the draw's page, in texels across. A rectangle past
        // VRAM's edge is not read.
        const uint64_t hash = r.x + r.w <= 1024 && r.y + r.h <= 512 ? page_hash(pack, q, r, hashed) : 0;
        if (hashed > kHashedBytesLimit) {
            c.over_budget = true;
            break;
        }
        auto listed = g.by_hash.find(hash);
        if (listed == g.by_hash.end()) continue;
        for (uint64_t e : listed->second)
            if (!c.test(e, int32_t(g.x), int32_t(g.y), r)) break;
    }
    if (c.over_budget) {
        if (!pack.budget_noted) {
            note(pack, "page candidate geometry/hash budget exceeded");
            pack.budget_noted = true;
        }
        return -1;
    }
    // Merges duplicates, such as a plain and a semi-transparent variant of one texture. The first
    // found stays unless a later one fits the draw's flag and the kept one does not.
    for (const NamedTextureMatch& m : c.candidates) {
        auto same =
            std::find_if(kept.begin(), kept.end(), [&m](const NamedTextureMatch& k) { return same_part(k, m); });
        if (same == kept.end())
            kept.push_back(m);
        else if (m.key.semitransparent == st && same->key.semitransparent != st)
            *same = m;
    }
    if (kept.size() > kPartLimit) {
        kept.clear();
        return -1;
    }
    // Checked after merging, so an ambiguous entry that lost its place to a better variant does
    // not spoil the draw.
    for (const NamedTextureMatch& m : kept)
        if (pack.entries[size_t(m.entry_id - 1)].ambiguous) {
            kept.clear();
            return 2;
        }
    if (kept.empty()) return 0;
    std::sort(kept.begin(), kept.end(), part_before);
    return 1;
}

// Compares the query but not VRAM's contents; cached answers stay right only because tracked
// writes remove them.
bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
    return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth &&
           a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_min == b.u_min && a.u_max == b.u_max &&
           a.v_min == b.v_min && a.v_max == b.v_max;
}

}  // namespace

}  // namespace named_texture

extern "C" {

// Answers from the cache or computes and caches the parts, then copies them out. An unusable query
// yields 0, nothing applies, while bad arguments, a small buffer or an exception yield -1 with a
// count of 0.
int named_texture_pack_match_parts(NamedTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                   NamedTextureMatch* out, size_t capacity, size_t* count) {
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!out && capacity > 0)) return -1;
    named_texture::Rect qr;
    if (!named_texture::query_rect(*query, qr)) return 0;
    const uint32_t st = semi_transparent ? 1 : 0;
    try {
        const named_texture::MatchCache* answer = nullptr;
        for (const auto& m : pack->match_cache)
            if (m.semitransparent == st && named_texture::same_query(m.query, *query)) {
                answer = &m;
                break;
            }
        if (!answer) {
            named_texture::MatchCache fresh;
            fresh.query = *query;
            fresh.semitransparent = st;
            // Failures and ambiguous answers are cached too, so a draw that exceeds the budget
            // does not repeat the search until the entry is dropped.
            fresh.result = named_texture::match_fresh(*pack, *query, qr, st, fresh.matches);
            if (pack->match_cache.size() >= named_texture::kMatchCacheLimit)
                pack->match_cache.erase(pack->match_cache.begin());
            pack->match_cache.push_back(std::move(fresh));
            answer = &pack->match_cache.back();
        }
        // The answer stays cached, so a retry with a larger buffer skips the search.
        if (answer->matches.size() > capacity) return -1;
        std::copy(answer->matches.begin(), answer->matches.end(), out);
        *count = answer->matches.size();
        return answer->result;
    } catch (...) {
        *count = 0;
        return -1;
    }
}

}  // extern "C"
