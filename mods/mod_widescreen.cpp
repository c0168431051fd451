// The widescreen settings mods own: plug-ins set them through the mod interface while they activate, and the
// host shell puts every one back to its default after each mod-plan installation, before plug-ins activate.
#include "widescreen/widescreen.h"
#include "mods/mod_runtime.h"

extern "C" {

int psx_mod_set_adaptive_backdrop_preload(int on) { return gpu_ws_set_adaptive_backdrop_preload(on); }

void mod_runtime_reset_widescreen_settings(void) {
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    // Only a plug-in lists the native-wide NCLIP sites: a launch whose plan no longer names it must not keep them.
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
}

}  // extern "C"
