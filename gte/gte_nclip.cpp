// NCLIP, the winding of the three screen positions in the GTE, and what the widescreen engine needs to
// re-decide back-face culling for triangles that the 4:3 projection squashed against a screen edge: the
// precise sign of the last two NCLIPs, whether they were horizontally saturated, and statistics per branch
// site and per function.
#include <cstring>

#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace Kelvardin::GTE {

namespace {

// Tied to the hash in table_slot, whose shift by 24 yields 0..255; another size needs another
// shift.
constexpr int kTableSize = 256;

// One NCLIP result. The sign, saturation and generation count only while precise_valid is set.
struct NclipRecord {
    // The value given to MAC0, including any geometry correction. Later queries compare it with
    // the caller's MAC0 to find out whether they mean this record.
    int32_t native_mac0;
    int precise_sign;
    bool precise_valid;
    bool h_saturated;
    uint32_t generation;
};

// The records shift from last to previous on each NCLIP. The two tables use key 0 for a free slot,
// so zeroed memory is an empty table.
struct NclipState {
    NclipRecord last;
    NclipRecord previous;
    uint64_t precise_hits;
    uint64_t fallbacks;
    uint64_t disagreements;
    GteNclipSiteStat sites[kTableSize];
    uint64_t sites_dropped;
    GteNclipFuncStat funcs[kTableSize];
    uint64_t funcs_dropped;
    bool exact_enabled;
};

NclipState s_nclip = [] {
    NclipState s{};
    s.exact_enabled = true;
    return s;
}();

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }

// Open addressing by a multiplicative hash of the key; a full table counts a drop and returns null.
template <typename Entry>
Entry* table_slot(Entry (&table)[kTableSize], uint64_t& dropped, uint32_t key) {
    const uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (int probe = 0; probe < kTableSize; ++probe) {
        Entry& e = table[(start + probe) % kTableSize];
        // Entries are never removed singly, only by clearing the whole table, so the first free
        // slot proves that the key is absent.
        if (e.key == key) return &e;
        if (e.key == 0) {
            e.key = key;
            return &e;
        }
    }
    ++dropped;
    return nullptr;
}

// Copies in slot order, not by count or age. With null items it only counts the used slots, up to
// n.
template <typename Entry>
int copy_used(const Entry (&table)[kTableSize], Entry* items, int n) {
    int count = 0;
    for (const Entry& e : table) {
        if (count >= n) break;
        if (e.key == 0) continue;
        if (items) items[count] = e;
        ++count;
    }
    return count;
}

// Precise results are recorded and given out only outside a replay and a speculative run.
inline bool brackets_clear() { return !replay_sandbox() && !speculative_open(); }

inline int32_t sxy_x(const GTEState& s, int k) { return s.sxy[k][0]; }
inline int32_t sxy_y(const GTEState& s, int k) { return s.sxy[k][1]; }
inline uint32_t sxy_word(const GTEState& s, int k) {
    // The casts to 16 bits keep a negative x from spreading into the y half: x = -1, y = 2 gives
    // 0x0002FFFF.
    return static_cast<uint16_t>(s.sxy[k][0]) | (uint32_t{static_cast<uint16_t>(s.sxy[k][1])} << 16);
}

// Whether every precise vertex agrees with its integer position and at least one of them was pushed
// against the left or right screen-edge clamp.
bool horizontally_saturated(const GTEState& s, const int32_t x[3], const int32_t y[3]) {
    const uint32_t h = gte_h_scaled(s.h);
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        // SZ1..SZ3 pair with SXY0..SXY2, hence the offset of one.
        const uint32_t depth = s.sz[k + 1];
        // Rejects a vertex at zero depth or one whose scaled projection distance is more than
        // twice its depth.
        if (depth == 0 || depth * 2 < h) return false;
        const int32_t xi = x[k] >> 16;
        if (xi < -4095 || xi > 4095) return false;
        // Y must match exactly, so a vertex clamped vertically disqualifies the triangle.
        if ((y[k] >> 16) != sxy_y(s, k)) return false;
        const int32_t sx = sxy_x(s, k);
        // Only a precise x from 1024.0 upward counts as clamped. A value of 1023.5 has the whole
        // part 1023, equals the integer position and passes as an ordinary match.
        if (sx == 1023 && x[k] >= 1024 * 65536) {
            any = true;
        } else if (sx == -1024 && x[k] < -1024 * 65536) {
            any = true;
        } else if (xi != sx) {
            return false;
        }
    }
    return any;
}

}  // namespace

void nclip_invalidate_precise() {
    s_nclip.last.precise_valid = false;
    s_nclip.previous.precise_valid = false;
}

void gte_nclip(GTEState& s) {
    s.flag = 0;
    const int64_t sx0 = s.sxy[0][0], sy0 = s.sxy[0][1];
    const int64_t sx1 = s.sxy[1][0], sy1 = s.sxy[1][1];
    const int64_t sx2 = s.sxy[2][0], sy2 = s.sxy[2][1];
    // Twice the signed area: (0,0), (10,0), (0,10) gives 10 * (10 - 0) = 100, and swapping two
    // vertices flips the sign.
    const int64_t m = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    // FLAG follows the integer product alone; the correction below changes MAC0 but not the
    // overflow bits.
    mac0_check(s, m);
    int32_t candidate = static_cast<int32_t>(m);
    const bool clear = brackets_clear();

    // Geometry correction: the precise winding decides when it disagrees with the integer one.
    const auto shadow_diff_active = g_overlay_hooks.shadow_diff_active;
    if (gte_geometry_correction_enabled() && clear && !(shadow_diff_active && shadow_diff_active())) {
        int64_t p = 0;
        // A precise result of zero decides nothing, while an integer zero does give way to a
        // nonzero precise sign.
        if (pgxp_gte_nclip_precise(sxy_word(s, 0), sxy_word(s, 1), sxy_word(s, 2), &p) && p != 0 &&
            sign_of(p) != sign_of(candidate)) {
            const int culling = pgxp_culling();
            if (culling) {
                // Negating as unsigned also holds for the most negative 64-bit value, where a
                // signed negation would overflow.
                const uint64_t magnitude = p < 0 ? 0 - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
                // Drops 32 fraction bits with rounding, then keeps the magnitude in 1..0x7FFFFFFF
                // so that the sign survives: a magnitude of 0x180000000 becomes 2, and a magnitude
                // of 5 becomes 1 instead of 0.
                uint64_t q = (magnitude + 0x80000000u) >> 32;
                if (q < 1) q = 1;
                if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
                candidate = static_cast<int32_t>(p < 0 ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
            }
            pgxp_note_nclip(1, culling);
        }
    }

    const bool previous_valid = s_nclip.last.precise_valid;
    s_nclip.previous = s_nclip.last;
    // An NCLIP inside a replay or speculative run clears the validity of both records, so no later
    // query pairs a MAC0 with a sign from before the bracket.
    s_nclip.previous.precise_valid = clear && previous_valid;
    s_nclip.last.native_mac0 = candidate;
    s_nclip.last.precise_valid = false;
    s_nclip.last.h_saturated = false;

    const auto precise_nclip = g_gte_gpu_port.ws_precise_nclip_enabled;
    const bool precise_wanted = precise_nclip && precise_nclip() != 0;
    if (precise_wanted && clear) {
        int32_t x[3], y[3];
        bool all = true;
        // All three vertices need a precise position; the loop stops at the first one without it
        // and the record stays invalid.
        for (int k = 0; k < 3 && all; ++k)
            all = pgxp_get_gte_sxy_checked(uint32_t(k), sxy_word(s, k), 1, &x[k], &y[k]) != 0;
        if (all) {
            ++s_nclip.precise_hits;
            // The same winding taken relative to vertex 0, in 16.16 coordinates. The triangle
            // above gives 10 * 10 in whole pixels, so the sign convention matches MAC0.
            const int64_t w =
                (int64_t{y[1]} - y[0]) * (int64_t{x[0]} - x[2]) + (int64_t{y[2]} - y[0]) * (int64_t{x[1]} - x[0]);
            s_nclip.last.precise_sign = sign_of(w);
            s_nclip.last.precise_valid = true;
            s_nclip.last.generation = geometry_generation();
            s_nclip.last.h_saturated = horizontally_saturated(s, x, y);
            // An integer zero against a nonzero precise winding also counts as a disagreement; a
            // precise zero never does.
            const bool disagree = (candidate >= 0 && w < 0) || (candidate <= 0 && w > 0);
            if (disagree) ++s_nclip.disagreements;

            const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1u;
            if (GteNclipFuncStat* f = table_slot(s_nclip.funcs, s_nclip.funcs_dropped, key)) {
                ++f->evaluations;
                if (disagree) ++f->disagreements;
                // Looks at the integer coordinates on both axes, so it is wider than h_saturated
                // and also counts vertices that merely land on a limit.
                bool edge = false;
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 2; ++a)
                        if (s.sxy[k][a] == -1024 || s.sxy[k][a] == 1023) edge = true;
                if (edge) ++f->saturated;
                f->last_frame = static_cast<uint32_t>(s_frame_count);
            }
        } else {
            ++s_nclip.fallbacks;
        }
    }

    s.mac[0] = candidate;
    flag_finish(s);
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

namespace {

// Answers only when a horizontally clamped triangle, the caller's MAC0 and the current generation
// all fit the record. On 0 the caller's sign is left unwritten.
int native_wide_sign(const NclipRecord& r, int32_t mac0, int* sign) {
    if (!r.precise_valid || !r.h_saturated || r.native_mac0 != mac0 || r.generation != geometry_generation() ||
        !brackets_clear())
        return 0;
    if (sign) *sign = r.precise_sign;
    return 1;
}

}  // namespace

extern "C" {

// Gives the precise sign if the last NCLIP produced this very MAC0, else the integer sign. Unlike
// the wide queries it does not ask for saturation, and inside a replay or speculative run it still
// answers but counts nothing.
int gte_nclip_exact_sign(int32_t mac0, uint32_t site) {
    const int integer_sign = sign_of(mac0);
    int result = integer_sign;
    bool used = false;
    if (s_nclip.exact_enabled && s_nclip.last.precise_valid && mac0 == s_nclip.last.native_mac0) {
        result = s_nclip.last.precise_sign;
        used = true;
    }
    if (brackets_clear()) {
        // Key 0 marks a free slot, so site 0 is kept under key 1.
        if (GteNclipSiteStat* e = table_slot(s_nclip.sites, s_nclip.sites_dropped, site ? site : 1u)) {
            ++e->evaluations;
            // Calls made while the exact sign is switched off land here too.
            if (!used)
                ++e->fallbacks;
            else if (result != integer_sign)
                ++e->changed;
            e->last_frame = static_cast<uint32_t>(s_frame_count);
        }
    }
    return result;
}

int gte_nclip_native_wide_sign(int32_t mac0, int* sign) { return native_wide_sign(s_nclip.last, mac0, sign); }

// For a caller that still holds the MAC0 of the NCLIP before the latest one.
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign) {
    return native_wide_sign(s_nclip.previous, mac0, sign);
}

// Affects gte_nclip_exact_sign alone; recording and the wide queries go on.
void gte_nclip_exact_set_enabled(int on) { s_nclip.exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return s_nclip.exact_enabled ? 1 : 0; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nclip.precise_hits;
    if (fallbacks) *fallbacks = s_nclip.fallbacks;
    if (disagreements) *disagreements = s_nclip.disagreements;
}

int gte_nclip_func_stats(GteNclipFuncStat* items, int n) { return copy_used(s_nclip.funcs, items, n); }
int gte_nclip_site_stats(GteNclipSiteStat* items, int n) { return copy_used(s_nclip.sites, items, n); }

// Empties the tables and their drop counters. The totals from gte_nclip_precise_stats, the two
// records and the switch are kept.
void gte_nclip_stats_reset(void) {
    std::memset(s_nclip.sites, 0, sizeof s_nclip.sites);
    std::memset(s_nclip.funcs, 0, sizeof s_nclip.funcs);
    s_nclip.sites_dropped = 0;
    s_nclip.funcs_dropped = 0;
}

}  // extern "C"
