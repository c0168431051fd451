// Settings through which other subsystems shape GTE projections: the display aspect that widescreen
// squeezes by, the far threshold and sky-dome expansion, the FOV scale, and the render pose and view that
// mods set. Also the far-test statistics and the dome probe that help tune them.
#include <cstdio>
#include <cstring>
#include <numeric>

#include "diag/netplay_hooks.h"
#include "gte/gte_internal.h"

namespace Kelvardin::GTE {

namespace {

constexpr int kDomeProbeEntries = 48;

struct DomeProbeEntry {
    uint32_t site;
    uint32_t hits;
    uint32_t largest;
};

// min starts at the largest int so that the first test replaces it; tests tells whether min means
// anything yet.
struct SzStats {
    int32_t min;
    int32_t max;
    uint32_t tests;
    uint32_t far_results;
};

// Positional values: they must follow the field order of ProjectionSettings. All three ratios
// start at 1/1 and the far threshold at 900.
ProjectionSettings s_proj = {
    {0, 0, 0}, false, {}, 1, 1, 1, 1, false, 1, 1, 900, false, {}, 0,
};
SzStats s_sz_stats = {0x7FFFFFFF, 0, 0, 0};
bool s_dome_probe_on = false;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[kDomeProbeEntries] = {};
// Never cleared, so the message appears once per process rather than once per projection.
bool s_netplay_fov_warned = false;

// Matrix elements are fixed point with 4096 as one.
bool pose_rotation_is_identity(const GteRenderPose& p) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (p.rotation[r * 3 + c] != (r == c ? 4096 : 0)) return false;
    return true;
}

}  // namespace

// Returns the live settings, so a held reference sees later changes.
const ProjectionSettings& projection_settings() { return s_proj; }

uint32_t gte_h_scaled(uint32_t h) {
    // Equal terms mean no scaling, whatever their size; a zero H stays zero instead of being
    // raised to 1 below.
    if (s_proj.h_scale_num == s_proj.h_scale_den || h == 0) return h;
    if (netplay_hooks_active()) {
        if (!s_netplay_fov_warned) {
            s_netplay_fov_warned = true;
            std::fputs("kelvardin: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // Widened so that the product cannot overflow. H = 200 at 3/2 gives 300; results are kept in
    // 1..0xFFFF, so H = 1 at 1/2 gives 1, not 0.
    const uint64_t scaled = uint64_t{h} * s_proj.h_scale_num;
    if (scaled < s_proj.h_scale_den) return 1;
    const uint64_t q = scaled / s_proj.h_scale_den;
    return q > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(q);
}

bool projection_far_test(uint32_t sz3, bool count) {
    // Compared as 64-bit signed values so that a negative threshold works: every depth is then
    // far. The threshold itself counts as far.
    const bool far = static_cast<int64_t>(sz3) >= s_proj.far_threshold;
    if (count) {
        const int32_t z = static_cast<int32_t>(sz3);
        if (z < s_sz_stats.min) s_sz_stats.min = z;
        if (z > s_sz_stats.max) s_sz_stats.max = z;
        ++s_sz_stats.tests;
        if (far) ++s_sz_stats.far_results;
    }
    return far;
}

bool dome_probe_on() { return s_dome_probe_on; }
int32_t dome_probe_threshold() { return s_dome_probe_thr; }

// The probe is keyed by the projection's call site; nothing supplies one in this build, so every far
// projection counts against site 0.
void dome_probe_note(uint32_t sz3) {
    constexpr uint32_t site = 0;
    DomeProbeEntry* entry = nullptr;
    // Site 0 is a real key here, so a nonzero hit count marks an entry as used, not its site.
    for (auto& e : s_dome_probe)
        if (e.hits != 0 && e.site == site) {
            entry = &e;
            break;
        }
    if (!entry)
        for (auto& e : s_dome_probe)
            if (e.hits == 0) {
                entry = &e;
                break;
            }
    // A full table drops new sites without a count.
    if (!entry) return;
    entry->site = site;
    ++entry->hits;
    if (sz3 > entry->largest) entry->largest = sz3;
}

// The list is compared with the value that stands for the current call site; nothing supplies a call
// site in this build, so only an entry equal to that value matches.
bool is_dome_site_projection() {
    constexpr uint32_t current_site = 0x1FFFFFF8u;
    // The entries were cut to 29 bits when configured, so 0x9FFFFFF8 in the caller's list also
    // matches.
    for (int i = 0; i < s_proj.dome_site_count; ++i)
        if (s_proj.dome_sites[i] == current_site) return true;
    return false;
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

// Stores the horizontal factor 4h / 3w in lowest terms: 16 by 9 gives 36/48, so 3/4, and 4 by 3
// gives 1/1. Returns the denominator, or for a bad size resets to 1/1 and returns 1 if w is
// positive, else 0.
int gte_set_display_aspect(int w, int h) {
    if (w <= 0 || h <= 0) {
        s_proj.ws_xnum = s_proj.ws_xden = 1;
        return w > 0;
    }
    const int64_t a = 4 * int64_t{h}, b = 3 * int64_t{w};
    const int64_t g = std::gcd(a, b);
    s_proj.ws_xnum = a / g;
    s_proj.ws_xden = b / g;
    return static_cast<int>(s_proj.ws_xden);
}

int gte_set_fov_scale(int num, int den) {
    // One bad term resets both, which also keeps a zero denominator out of gte_h_scaled.
    if (num <= 0 || den <= 0) num = den = 1;
    s_proj.h_scale_num = static_cast<uint32_t>(num);
    s_proj.h_scale_den = static_cast<uint32_t>(den);
    return 1;
}

void gte_ws_set_far_threshold(int value) { s_proj.far_threshold = value; }
int gte_ws_get_far_threshold(void) { return s_proj.far_threshold; }

// Reading also resets, so each call reports the tests since the previous one, and two readers
// would split the counts. With no tests min is given as 0 instead of its start value.
void gte_ws_get_sz_stats(int* min_sz3, int* max_sz3, uint32_t* tests, uint32_t* far_results) {
    if (min_sz3) *min_sz3 = s_sz_stats.tests ? s_sz_stats.min : 0;
    if (max_sz3) *max_sz3 = s_sz_stats.max;
    if (tests) *tests = s_sz_stats.tests;
    if (far_results) *far_results = s_sz_stats.far_results;
    s_sz_stats = {0x7FFFFFFF, 0, 0, 0};
}

void gte_ws_set_suppress(int on) { s_proj.suppress = on != 0; }

int gte_ws_set_dome_expand(int on, int w, int h) {
    s_proj.dome_on = on != 0;
    // Only shapes wider than 4:3 expand; 4 by 3 gives 12 < 12 and falls to 1/1. The ratio is not
    // reduced: 16 by 9 is stored as 48/36.
    if (w > 0 && h > 0 && 4 * int64_t{h} < 3 * int64_t{w}) {
        s_proj.dome_num = 3 * int64_t{w};
        s_proj.dome_den = 4 * int64_t{h};
    } else {
        s_proj.dome_num = s_proj.dome_den = 1;
    }
    return static_cast<int>(s_proj.dome_num);
}

// Replaces the whole list with a copy, at most 32 entries. A null list or negative count empties
// it.
void gte_ws_configure_dome_sites(const uint32_t* sites, int n) {
    if (n < 0 || !sites) n = 0;
    if (n > 32) n = 32;
    for (int i = 0; i < n; ++i) s_proj.dome_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_proj.dome_site_count = n;
}

void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on != 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    // Switching on starts from an empty table, even if the probe was already on; switching off
    // keeps the counts for a later dump. A threshold of zero or less leaves the old one.
    if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Each output array may be null; the result is the number of entries, at most n.
int gte_dome_probe_dump(uint32_t* sites, uint32_t* hits, uint32_t* largest, int n) {
    int count = 0;
    for (const auto& e : s_dome_probe) {
        if (count >= n) break;
        if (e.hits == 0) continue;
        if (sites) sites[count] = e.site;
        if (hits) hits[count] = e.hits;
        if (largest) largest[count] = e.largest;
        ++count;
    }
    return count;
}

void gte_render_pose_set(const GteRenderPose* pose) {
    if (!pose) return;
    s_proj.pose = *pose;
    // A struct_size of 0 turns rotation off but still stores the pose and its view. An identity
    // matrix leaves rotation off as well.
    s_proj.rotate = pose->struct_size != 0 && !pose_rotation_is_identity(*pose);
    for (int k = 0; k < 3; ++k) s_proj.view[k] = pose->view[k];
}

void gte_render_pose_get(GteRenderPose* out) {
    if (out) *out = s_proj.pose;
}

void gte_render_view_set(const GteRenderView* view) {
    if (!view) return;
    // The view is held twice; writing both copies keeps gte_render_pose_get in step. The rotation
    // is untouched.
    s_proj.view[0] = s_proj.pose.view[0] = view->x;
    s_proj.view[1] = s_proj.pose.view[1] = view->y;
    s_proj.view[2] = s_proj.pose.view[2] = view->z;
}

void gte_render_view_get(GteRenderView* out) {
    if (!out) return;
    out->x = s_proj.view[0];
    out->y = s_proj.view[1];
    out->z = s_proj.view[2];
}

uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }

// Leaves a valid empty string where there is room for one, and reports length 0.
static int empty_dump(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
}

int gte_rtp_ring_dump_json(char* buffer, int size, int) { return empty_dump(buffer, size); }
int gte_latch_dump_json(char* buffer, int size, int) { return empty_dump(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, int size, int) { return empty_dump(buffer, size); }
int gte_fstat_dump_json(char* buffer, int size) { return empty_dump(buffer, size); }

}  // extern "C"
