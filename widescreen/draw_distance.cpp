// Draw-distance clamp sites: guest instructions that read a draw-distance register, limited to a maximum
// while a mod switches clamping on. The interpreter asks before each instruction while the clamp is live.
#include <algorithm>
#include <cstdio>

#include "widescreen/widescreen.h"

namespace {

PSXDrawDistanceClampSite s_sites[256];
int s_site_count = 0;
int g_psx_draw_distance_clamp = 0;

void update_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0; }

}  // namespace

extern "C" {

int g_psx_draw_distance_clamp_live = 0;

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int n) {
    if (!sites || n <= 0) n = 0;
    if (n > 256) {
        std::fprintf(stderr, "kelvardin: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", n, 256);
        n = 256;
    }
    for (int i = 0; i < n; ++i) {
        s_sites[i] = sites[i];
        s_sites[i].pc &= 0x1FFFFFFFu;
    }
    std::stable_sort(s_sites, s_sites + n,
                     [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.pc < b.pc; });
    s_site_count = n;
    update_live();
    return n;
}

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    const PSXDrawDistanceClampSite* begin = s_sites;
    const PSXDrawDistanceClampSite* end = s_sites + s_site_count;
    const PSXDrawDistanceClampSite* at =
        std::lower_bound(begin, end, pc, [](const PSXDrawDistanceClampSite& s, uint32_t v) { return s.pc < v; });
    return at != end && at->pc == pc && at->instruction == word ? at : nullptr;
}

void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on != 0;
    update_live();
}

}  // extern "C"
