// Cull sites: the game's own 4:3 visibility tests at guest instructions named in game.toml, and the value
// functions that widen them by the X margin when the interpreter (or a compiled overlay) runs one. Also the two
// field-of-view functions that angle and view-cone tests use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "widescreen/widescreen_internal.h"
#include "gte/gte.h"

namespace ws {
namespace {

// Capacity of one list, for each kind separately. store_list prints a message before it cuts a
// longer input; the bias_lower setter cuts it silently.
constexpr int kListCap = 256;

// The first n entries are 29-bit addresses in ascending order. list_has searches by halving, so an
// unsorted entry could be missed.
struct SiteList {
    uint32_t sites[kListCap];
    int n;
};
// Each value is an index into s_lists, and kListKinds is the array's size, so it has to stay last.
enum ListKind {
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdgeXLoad,
    kListKinds
};
SiteList s_lists[kListKinds];
// 0 means not set: psx_ws_clip_edge_width then answers 320.
int ws_clip_edge_width = 0;

// expected is the instruction word that must stand at the address. Overlays can put different code
// at the same place, and a record applies only while both agree.
struct MaskedRejectSite {
    uint32_t address, expected, mask;
};
struct KeepSite {
    uint32_t address, expected;
    int32_t result;
};
// An operand of 0 scales rs and any other value scales rt. A half_extent of 0 or less leaves the
// value as it is.
struct ScaleSite {
    uint32_t address, expected;
    int32_t operand, half_extent;
};
struct WordSite {
    uint32_t address, expected;
};
MaskedRejectSite ws_masked_reject_sites[256];
int ws_masked_reject_n = 0;
KeepSite ws_cull_keep_sites[256];
int ws_cull_keep_n = 0;
ScaleSite ws_cull_scale_sites[256];
int ws_cull_scale_n = 0;
WordSite ws_angle_sites[256];
int ws_angle_n = 0;
WordSite ws_signed_bound_sites[64];
int ws_signed_bound_n = 0;
WordSite ws_nclip_sites[256];
// Parallel to ws_nclip_sites by index: 1 makes psx_ws_nclip_branch ask for the previous sign
// instead of the current one.
uint8_t ws_nclip_previous[256];
int ws_nclip_n = 0;

uint64_t ws_angle_calls = 0, ws_angle_43_identity = 0, ws_nclip_rescues = 0;
uint32_t ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

int clamp_count(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }
// Asked afresh on every call, so a change of margin takes effect without setting the sites again.
int margin() { return psx_ws_x_margin(); }

// Rounds a / b half away from zero (b > 0).
int64_t div_round(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

int32_t saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The mask drops the segment bits, so 0x80010000, 0xA0010000 and 0x00010000 all find the same
// entry.
bool list_has(ListKind k, uint32_t pc) {
    const SiteList& l = s_lists[k];
    pc &= 0x1FFFFFFFu;
    const uint32_t* end = l.sites + l.n;
    const uint32_t* at = std::lower_bound(l.sites, end, pc);
    return at != end && *at == pc;
}

// Replaces the whole list with a copy; null values or a negative count empty it. The cut comes
// before the sort, so an overlong input keeps its first 256 entries, not its lowest. Returns the
// count left after duplicates are dropped. The caller must run update_sites_live afterwards.
int store_list(ListKind k, const uint32_t* values, int n, const char* name) {
    SiteList& l = s_lists[k];
    if (!values || n < 0) n = 0;
    if (n > kListCap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     name, n, kListCap);
        n = kListCap;
    }
    for (int i = 0; i < n; ++i) l.sites[i] = values[i] & 0x1FFFFFFFu;
    std::sort(l.sites, l.sites + n);
    l.n = int(std::unique(l.sites, l.sites + n) - l.sites);
    return l.n;
}

// The tables keep the caller's order, so this is a linear scan, and the first record matching both
// address and word wins.
template <class Site>
const Site* find_record(const Site* table, int n, uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < n; ++i)
        if (table[i].address == pc && table[i].expected == word) return &table[i];
    return nullptr;
}

// Accepts BLTZ and BGEZ (opcode 1 with rt 0 or 1), BLEZ (6) and BGTZ (7). The linking forms have
// rt 16 or 17 and are refused. For example 0x04400003 gives op 1 and rt 0, a BLTZ.
bool is_nclip_branch_word(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 0x1F;
    return (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
}

}  // namespace

void mark_site_page(uint32_t address) {
    // Pages are 4 KB with one bit each in 64 words, which covers the first 8 MB. Address
    // 0x00012340 is page 18, so bit 18 of word 0. Higher addresses, such as ROM, have no bit and
    // are ignored.
    const uint32_t page = address >> 12;
    if (page < 2048) g_psx_ws_site_pages[page >> 5] |= 1u << (page & 31);
}

// Every table the interpreter asks about: while one is filled the interpreter's site questions are live. The
// pages of RAM that hold a listed site are marked, so that the interpreter may run the others without asking.
void update_sites_live() {
    bool any = ws_masked_reject_n || ws_cull_keep_n || ws_cull_scale_n || ws_angle_n || ws_signed_bound_n ||
               ws_nclip_n || psx_ws_is_local_viewport_width_site_count() > 0 || auto_sites_live() ||
               ws_aspect_cone_site_count() > 0;
    for (const SiteList& l : s_lists) any = any || l.n > 0;
    // The map is rebuilt from nothing because a page's bit may stand for several sites, so
    // removing one site can't simply clear it.
    std::fill_n(g_psx_ws_site_pages, 64, 0u);
    for (const SiteList& l : s_lists)
        for (int i = 0; i < l.n; ++i) mark_site_page(l.sites[i]);
    auto mark = [](const auto* table, int n) {
        for (int i = 0; i < n; ++i) mark_site_page(table[i].address);
    };
    mark(ws_masked_reject_sites, ws_masked_reject_n);
    mark(ws_cull_keep_sites, ws_cull_keep_n);
    mark(ws_cull_scale_sites, ws_cull_scale_n);
    mark(ws_angle_sites, ws_angle_n);
    mark(ws_signed_bound_sites, ws_signed_bound_n);
    mark(ws_nclip_sites, ws_nclip_n);
    // Sites kept in other files add their pages here. These calls must follow the fill above,
    // which would wipe their marks.
    local_viewport_mark_pages();
    aspect_cone_mark_pages();
    backdrop_mark_pages();
    // With automatic detection on, a site may turn up on a page that no list names, so the page
    // map can't be used to skip questions.
    g_psx_ws_site_pages_all = auto_detection_on();
    g_psx_ws_interp_sites_live = any;
}

}  // namespace ws

using namespace ws;

extern "C" {

// ---- setters ------------------------------------------------------------------------------------------------

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                    int nr) {
    // All three lists are replaced by each call, so a null array clears its list rather than
    // leaving it alone. One refresh after the last list is enough.
    store_list(kBias, bias, nb, "bias");
    store_list(kSlti, slti, ns, "slti");
    store_list(kRange, range, nr, "range");
    update_sites_live();
}

// Works like store_list but keeps duplicates, which do no harm to list_has: lower_bound stops at
// the first of them.
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int n) {
    SiteList& l = s_lists[kBiasLower];
    n = sites ? clamp_count(n, kListCap) : 0;
    for (int i = 0; i < n; ++i) l.sites[i] = sites[i] & 0x1FFFFFFFu;
    std::sort(l.sites, l.sites + n);
    l.n = n;
    update_sites_live();
}

// For the kinds that are set one list at a time; each generated setter replaces its list and
// refreshes the live flag and page map.
#define WS_LIST_SETTER(fn, kind, name)      \
    void fn(const uint32_t* sites, int n) { \
        store_list(kind, sites, n, name);   \
        update_sites_live();                \
    }
WS_LIST_SETTER(gpu_ws_set_slti_lower_cull_sites, kSltiLower, "slti_lower")
WS_LIST_SETTER(gpu_ws_set_negsub_cull_sites, kNegsub, "negsub")
WS_LIST_SETTER(gpu_ws_set_vxrange_cull_sites, kVxrange, "vxrange")
WS_LIST_SETTER(gpu_ws_set_depth_cull_sites, kDepth, "depth")
WS_LIST_SETTER(gpu_ws_set_plane_nx_sites, kPlaneNx, "plane_nx")
WS_LIST_SETTER(gpu_ws_set_xclip_load_sites, kXclipLoad, "xclip_load")
#undef WS_LIST_SETTER

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int n1, const uint32_t* bgez, int n2, const uint32_t* keep,
                                  int n3) {
    store_list(kBltz, bltz, n1, "bltz");
    store_list(kBgez, bgez, n2, "bgez");
    store_list(kBranchKeep, keep, n3, "branch_keep");
    update_sites_live();
}

int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int n, int width) {
    store_list(kClipEdgeXLoad, sites, n, "clip_edge_x_load");
    ws_clip_edge_width = width;
    update_sites_live();
    // Hands back the width as given, even 0, not the 320 that psx_ws_clip_edge_width would answer.
    return width;
}

int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int n) {
    if (n > 256) {
        // The loader never gives more; a plug-in that does is refused and the table kept.
        std::fprintf(stderr, "kelvardin: invalid masked reject site count %d\n", n);
        return 0;
    }
    // A missing array or a negative count empties the table and still returns 1; only too large a
    // count is refused.
    n = (addrs && expected && masks) ? clamp_count(n, 256) : 0;
    for (int i = 0; i < n; ++i) ws_masked_reject_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i], masks[i]};
    ws_masked_reject_n = n;
    update_sites_live();
    return 1;
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const int32_t* results, int n) {
    n = (addrs && expected && results) ? clamp_count(n, 256) : 0;
    // The result is reduced to 0 or 1 here, since it stands in for the outcome of a comparison.
    for (int i = 0; i < n; ++i) ws_cull_keep_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i], results[i] != 0};
    ws_cull_keep_n = n;
    update_sites_live();
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int n) {
    n = (addrs && expected && operands && half_extents) ? clamp_count(n, 256) : 0;
    for (int i = 0; i < n; ++i)
        ws_cull_scale_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i], operands[i], half_extents[i]};
    ws_cull_scale_n = n;
    update_sites_live();
}

void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
    n = (addrs && expected) ? clamp_count(n, 256) : 0;
    for (int i = 0; i < n; ++i) ws_angle_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i]};
    ws_angle_n = n;
    // The statistics restart with the table, so they never mix calls made under two different site
    // sets.
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    update_sites_live();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
    n = (addrs && expected) ? clamp_count(n, 64) : 0;
    for (int i = 0; i < n; ++i) ws_signed_bound_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i]};
    ws_signed_bound_n = n;
    update_sites_live();
}

// Either the whole table is accepted or nothing changes: every word is checked before the first is
// stored. A count of 0 needs no arrays and clears the table.
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
    if (n < 0 || n > 256 || (n > 0 && (!addrs || !expected))) {
        std::fprintf(stderr, "kelvardin: invalid native-wide NCLIP site count %d\n", n);
        return 0;
    }
    for (int i = 0; i < n; ++i)
        if (!is_nclip_branch_word(expected[i])) {
            std::fprintf(stderr, "kelvardin: native-wide NCLIP site 0x%08X: 0x%08X is not a sign branch\n", addrs[i],
                         expected[i]);
            return 0;
        }
    for (int i = 0; i < n; ++i) ws_nclip_sites[i] = {addrs[i] & 0x1FFFFFFFu, expected[i]};
    // The flags belong to positions in the old table and would land on unrelated sites in the new
    // one. Any previous-sign marks must therefore be set again after this call.
    std::fill(ws_nclip_previous, ws_nclip_previous + 256, uint8_t(0));
    ws_nclip_n = n;
    ws_nclip_rescues = 0;
    update_sites_live();
    return 1;
}

// Marks a site that is already in the table, so it has to be called after
// psx_mod_set_native_wide_nclip_sites. Returns 0 when no site has this address and word.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t expected) {
    for (int i = 0; i < ws_nclip_n; ++i)
        if (ws_nclip_sites[i].address == (addr & 0x1FFFFFFFu) && ws_nclip_sites[i].expected == expected) {
            ws_nclip_previous[i] = 1;
            return 1;
        }
    std::fprintf(stderr, "kelvardin: no native-wide NCLIP site 0x%08X with word 0x%08X\n", addr, expected);
    return 0;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return ws_nclip_rescues; }

void ws_reset_sites_for_test(void) {
    for (SiteList& l : s_lists) l.n = 0;
    ws_clip_edge_width = 0;
    // Zero counts are enough, as no lookup reads a record past its count. The stale previous flags
    // are cleared when NCLIP sites are next set.
    ws_masked_reject_n = ws_cull_keep_n = ws_cull_scale_n = ws_angle_n = ws_signed_bound_n = ws_nclip_n = 0;
    ws_angle_calls = ws_angle_43_identity = ws_nclip_rescues = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    reset_auto_sites();
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    // Comes last so that the live flag and page map are computed from the emptied tables.
    update_sites_live();
}

// ---- lookups ------------------------------------------------------------------------------------------------

int psx_ws_is_cull_bias_site(uint32_t pc) { return list_has(kBias, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return list_has(kSlti, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return list_has(kRange, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return list_has(kBiasLower, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return list_has(kSltiLower, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return list_has(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return list_has(kVxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return list_has(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return list_has(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return list_has(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return list_has(kBltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return list_has(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return list_has(kBranchKeep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return list_has(kClipEdgeXLoad, pc); }
int psx_ws_clip_edge_width(void) { return ws_clip_edge_width ? ws_clip_edge_width : 320; }

// Unlike the list lookups above, this compares the instruction word as well as the address.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    return find_record(ws_signed_bound_sites, ws_signed_bound_n, pc, word) != nullptr;
}

// ---- value functions ------------------------------------------------------------------------------------------

// SLTI's immediate is sign-extended, as the instruction does: a negative immediate is a negative bound.
int psx_ws_cull_slti(int x, uint32_t imm16) { return x < int(int16_t(imm16 & 0xFFFF)) + margin(); }
// Moves a left bound outwards: with a margin of 40, an immediate of -16 tests x < -56.
int psx_ws_cull_slti_lower(int x, uint32_t word) { return x < int(int16_t(word & 0xFFFF)) - margin(); }
// One unsigned comparison tests both sides, since a negative sum wraps to a huge value. The range
// [0, imm) becomes [-m, imm + m). With m 40 and imm 320 the limit is 400: x = -30 gives 10 and
// passes, x = -41 wraps and fails, and x = 360 gives 400 and fails.
int psx_ws_cull_sltiu(int x, uint32_t imm16) {
    const int m = margin();
    return uint32_t(int(int16_t(x & 0xFFFF)) + m) < uint32_t(int(int16_t(imm16 & 0xFFFF)) + 2 * m);
}
// The same widened range, but the sum is cut to 16 bits rather than x being sign-extended first.
// With m 40, x = -41 becomes 65535 and fails a limit of 400.
int psx_ws_cull_vxrange(int x, uint32_t word) {
    const int m = margin();
    return uint32_t(uint16_t(x + m)) < uint32_t(int(int16_t(word & 0xFFFF)) + 2 * m);
}
// With a margin of 40, x = -40 still counts as not negative here and in psx_ws_cull_bgez, so the
// two stay exact opposites for any margin of 0 or more.
int psx_ws_cull_bltz(int x) { return x < -margin(); }
int psx_ws_cull_bgez(int x) { return x >= -std::max(margin(), 0); }

// Multiplies by the configured aspect over 4:3. At 16:9 a bound of 300 becomes 300 * 48 / 36 =
// 400.
int psx_ws_depth_bound(int v) {
    if (margin() <= 0 || ws_cfg_den <= 0) return v;
    return int(div_round(int64_t(v) * ws_cfg_num * 3, int64_t(ws_cfg_den) * 4));
}

// Shrinks the value where psx_ws_depth_bound grows it: at 16:9, 4096 becomes 4096 * 36 / 48 =
// 3072. When a local viewport layout is in force, its own ratio of half to presented width is used
// instead of the configured aspect.
int psx_ws_plane_nx(int v) {
    if (margin() <= 0) return v;
    int half = 0, present = 0;
    if (ws_local_viewport_layout(nullptr, &half, &present, nullptr) && present > 0)
        return int(div_round(int64_t(v) * half, present));
    const int64_t divisor = int64_t(ws_cfg_num) * 3;
    if (divisor <= 0) return v;
    return int(div_round(int64_t(v) * ws_cfg_den * 4, divisor));
}

// The largest int, which no x can exceed.
int psx_ws_xclip_bound(int v) { return margin() > 0 ? 2147483647 : v; }

// Only the two exact screen edges move. With width 320 and a margin of 40, 0 becomes -40 and 320
// becomes 360, while 100 is an ordinary coordinate and passes through.
int psx_ws_clip_edge_x(int v, int width) {
    const int m = margin();
    if (m <= 0) return v;
    if (v == 0) return -m;
    if (v == width) return width + m;
    return v;
}

// The sign tells which side the bound is on, so -160 becomes -200 at a margin of 40 and 160
// becomes 200. Zero has no side and stays.
int psx_ws_screen_x_bound(int v) {
    const int m = margin();
    return v < 0 ? v - m : (v > 0 ? v + m : 0);
}

// Scales by the widened width over 320, truncating toward zero: with a margin of 40, 160 becomes
// 400 * 160 / 320 = 200.
int psx_ws_player_x_bound(int v) {
    const int m = margin();
    return m > 0 ? int((int64_t(320) + 2 * m) * v / 320) : v;
}

// With a margin, only the reject bits under the mask still count: a reject of 3 holds under mask 2
// but not under mask 4. Without one, any set bit rejects.
int psx_ws_masked_reject(uint32_t reject, uint32_t mask) { return margin() > 0 ? (reject & mask) != 0 : reject != 0; }
int psx_ws_cull_keep_result(int orig, int forced) { return margin() > 0 ? forced != 0 : orig; }

// Grows v by (half + m) / half: with half 160 and a margin of 40, 1000 becomes 1250. The product
// is taken in 64 bits and the result saturated, so a large v can't wrap and change sign.
int psx_ws_cull_scale(int v, int half) {
    const int m = margin();
    if (half <= 0 || m <= 0) return v;
    return saturate(int64_t(v) * (int64_t(half) + m) / half);
}

// Angles are in 4096ths of a turn. The tangent is what grows with the screen's half width of 160,
// so the angle is widened through it: 512 (45 degrees) with m 40 gives atan(1.25), or 584.
int psx_ws_widen_angle_q12(int angle, int m) {
    if (m <= 0) return angle;
    if (angle == 0) return 0;
    // 1024 is a right angle, where the tangent has no finite value, so 1023 is the ceiling. The
    // unsigned cast sends negative angles there too.
    if (uint32_t(angle) > 1023) return 1023;
    const double theta = double(angle) * 2.0 * M_PI / 4096.0;
    const long r = std::lround(std::atan(std::tan(theta) * (m + 160) / 160.0) * 4096.0 / (2.0 * M_PI));
    return int(std::clamp<long>(r, 1, 1023));
}

// Tests the point p, relative to the viewer, against a view along f, a direction whose length is
// 4096. The vertical limit stays as it was and only the sideways limit widens. With f = (4096, 0,
// 0), cos_q10 = 512 and m = 40, a point 1000 ahead may lie about 1732 up or down and 2165 to
// either side.
int psx_ws_aspect_cone_contains(int px, int py, int pz, int fx, int fy, int fz, int cos_q10, int m) {
    if (cos_q10 < 1 || cos_q10 > 1023 || m < 0) return 0;
    const double o = std::hypot(double(fx), double(fy));
    // Looking straight up or down leaves no horizontal heading, so sideways can't be told from
    // vertical.
    if (o < 1.0) return 0;
    const double d = (double(px) * fx + double(py) * fy + double(pz) * fz) / 4096.0;
    if (d <= 0) return 0;
    const double c = cos_q10 / 1024.0;
    // The tangent of the half angle, derived from its cosine; multiplied by the depth d it gives
    // the unwidened limit at that distance.
    const double t = std::sqrt((1.0 - c * c) / (c * c));
    // The offset along the view's own vertical axis, which tilts with f.
    const double u = (double(fz) * (double(fx) * px + double(fy) * py) - o * o * pz) / (4096.0 * o);
    if (std::fabs(u) > d * t) return 0;
    const double s = std::fabs((double(px) * fy - double(py) * fx) / o);
    return s <= (m + 160) / 160.0 * d * t;
}

int psx_ws_angle_widen(int angle) {
    ++ws_angle_calls;
    const int m = margin();
    if (m <= 0) {
        ++ws_angle_43_identity;
        return angle;
    }
    const int r = psx_ws_widen_angle_q12(angle, m);
    ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, uint32_t(angle));
    ws_angle_max_widened = std::max(ws_angle_max_widened, uint32_t(r));
    return r;
}

// Decides a listed branch again from the GTE's native-wide sign. The interpreter's own decision
// stands when there is no margin, precise NCLIP is off, the site isn't listed or the sign isn't
// known. taken must be 0 or 1, as it is compared with the new decision.
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int value, int taken) {
    if (margin() <= 0 || !gpu_ws_precise_nclip_enabled()) return taken;
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < ws_nclip_n; ++i) {
        if (ws_nclip_sites[i].address != pc || ws_nclip_sites[i].expected != word) continue;
        int sign = 0;
        const int known = ws_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(value, &sign)
                                               : gte_nclip_native_wide_sign(value, &sign);
        if (!known) return taken;
        // Applies the branch's own condition to the new sign: a sign of 0 takes BLEZ and BGEZ but
        // not BGTZ or BLTZ.
        const uint32_t op = word >> 26;
        int now;
        if (op == 7)
            now = sign > 0;
        else if (op == 6)
            now = sign <= 0;
        else
            now = ((word >> 16) & 1) ? sign >= 0 : sign < 0;
        // Counts only the decisions that were reversed, not every visit to a site.
        if (now != taken) ++ws_nclip_rescues;
        return now;
    }
    return taken;
}

// ---- the interpreter's combined lookups ----------------------------------------------------------------------

int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int value, int taken) {
    const MaskedRejectSite* s = find_record(ws_masked_reject_sites, ws_masked_reject_n, pc, word);
    return s ? psx_ws_masked_reject(uint32_t(value), s->mask) : taken;
}

// Returns 1 when the site is listed, and only then writes *out; on 0 the caller keeps its own
// result. The scale and angle lookups below answer in the same way.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int computed, int* out) {
    const KeepSite* s = find_record(ws_cull_keep_sites, ws_cull_keep_n, pc, word);
    if (!s) return 0;
    if (out) *out = psx_ws_cull_keep_result(computed, s->result);
    return 1;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, int rs, int rt, int* out) {
    const ScaleSite* s = find_record(ws_cull_scale_sites, ws_cull_scale_n, pc, word);
    if (!s) return 0;
    if (s->operand == 0)
        rs = psx_ws_cull_scale(rs, s->half_extent);
    else
        rt = psx_ws_cull_scale(rt, s->half_extent);
    // Function code 0x2A is SLT, a signed comparison; any other word is compared unsigned. With rs
    // = -1 and rt = 10 the signed answer is 1 and the unsigned one 0.
    if (out) *out = (word & 0x3F) == 0x2A ? rs < rt : uint32_t(rs) < uint32_t(rt);
    return 1;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, int* out) {
    if (!find_record(ws_angle_sites, ws_angle_n, pc, word)) return 0;
    // The angle is the instruction's own sign-extended immediate: the word 0x24020200 carries 512.
    if (out) *out = psx_ws_angle_widen(int16_t(word & 0xFFFF));
    return 1;
}

void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened) {
    if (calls) *calls = ws_angle_calls;
    if (identity) *identity = ws_angle_43_identity;
    if (max_vanilla) *max_vanilla = ws_angle_max_vanilla;
    if (max_widened) *max_widened = ws_angle_max_widened;
}

}  // extern "C"
