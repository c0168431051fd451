/* A plug-in's view of the VR interface in a build without an OpenXR runtime, built as a package's author builds
 * one: plain C against the plug-in header alone, every entry resolved from the program that loads it. Its one
 * exported function calls the entries in a fixed order and lists what they answered.
 */
#include <string.h>

#include "psx_mod_plugin.h"

#define VR_PROBE_EXPORT __attribute__((visibility("default")))

/* Fills out (room for n values) and answers how many it wrote. */
VR_PROBE_EXPORT int vr_probe(uint64_t* out, int n) {
    OpenXrInputSnapshot input;
    OpenXrHands hands;
    int k = 0;
    if (n < 16) return 0;
    memset(&input, 0, sizeof input);
    memset(&hands, 0, sizeof hands);
    out[k++] = sizeof input;
    out[k++] = sizeof hands;
    out[k++] = (uint64_t)psx_mod_openxr_enable(1);
    out[k++] = (uint64_t)psx_mod_openxr_enable(0);
    input.struct_size = 95;
    out[k++] = (uint64_t)psx_mod_openxr_input(&input);
    input.struct_size = 96;
    out[k++] = (uint64_t)psx_mod_openxr_input(&input);
    out[k++] = input.sequence;
    out[k++] = (uint64_t)psx_mod_openxr_input(&input);
    out[k++] = input.sequence;
    hands.struct_size = 240;
    out[k++] = (uint64_t)psx_mod_openxr_hands(&hands);
    out[k++] = hands.age_ms;
    out[k++] = psx_mod_openxr_recenter() - hands.sequence;
    out[k++] = (uint64_t)psx_mod_openxr_begin(512, 240);
    out[k++] = (uint64_t)psx_mod_openxr_view();
    out[k++] = (uint64_t)psx_mod_openxr_end(1);
    out[k++] = (uint64_t)psx_mod_openxr_native_surface(2.0, 1.5, 100.0);
    return k;
}
