// The settings plug-ins own, at their neutral values until a plug-in sets one.
#include "mods/mod_owned_settings.h"

#include <cstring>

#include "mods/mod_api_setters.h"

extern "C" {

int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int32_t g_mod_texfilter = -1;

namespace {
int s_internal_resolution_request = 0;
char s_bezel_path[1024] = {};
}  // namespace

void psx_mod_internal_resolution_reset(void) { s_internal_resolution_request = 0; }
int psx_mod_internal_resolution_request(void) { return s_internal_resolution_request; }

int psx_mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_internal_resolution_request = int(lines);
    return 1;
}

}  // extern "C"
