/*
 * Builds GTE command words, turns case labels into test names, and restores the projection
 * settings around a GteTest, since those settings live outside its CPU context and would leak into
 * later tests.
 */
#include "gte_test_util.h"

#include <cctype>

#include "mods/mod_runtime.h"

namespace gte_test {

uint32_t command_word(uint32_t number, int sf, int lm, int mx, int v, int cv) {
    // Arguments are not masked, so one too large for its field spills into the next. Number 1 with
    // just sf set gives 0x4A080001.
    return 0x4A000000u | number | (uint32_t(sf) << 19) | (uint32_t(mx) << 17) | (uint32_t(v) << 15) |
           (uint32_t(cv) << 13) | (uint32_t(lm) << 10);
}

std::string case_name(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

void reset_projection_settings() {
    gte_set_display_aspect(0, 0);
    gte_set_fov_scale(1, 1);
    // A zeroed pose also clears the view offset.
    GteRenderPose pose{};
    gte_render_pose_set(&pose);
    gte_ws_set_far_threshold(900);
    gte_ws_set_suppress(0);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    // Reading is what resets these statistics.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gte_nclip_exact_set_enabled(1);
    gte_nclip_stats_reset();
    g_psx_projection_command = nullptr;
}

void GteTest::SetUp() { reset_projection_settings(); }
void GteTest::TearDown() { reset_projection_settings(); }

void GteTest::identity_rotation() {
    ctrl(0, 0x00001000);  // RT11 = 1.0, RT12 = 0
    ctrl(1, 0);           // RT13, RT21
    ctrl(2, 0x00001000);  // RT22 = 1.0, RT23 = 0
    ctrl(3, 0);           // RT31, RT32
    ctrl(4, 0x1000);      // RT33
    ctrl(5, 0);
    ctrl(6, 0);
    ctrl(7, 0);
}

}  // namespace gte_test
