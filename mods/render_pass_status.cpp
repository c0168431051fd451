// The inactive state of render passes and stereo pairs: nothing attempted, no pair.
#include "mods/render_pass_status.h"

namespace {

// Admission status while no transaction can run: 0, nothing refusing.
constexpr uint32_t kNoTransactionStatus = 0;

}  // namespace

extern "C" {

void render_pass_get_stats(RenderPassStats* out) {
    if (out) *out = RenderPassStats{};
}
uint32_t psx_mod_render_pass_status(void) { return kNoTransactionStatus; }
uint32_t psx_mod_render_local_view_status(void) { return kNoTransactionStatus; }
void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = RenderStereoStats{};
}
uint32_t psx_mod_render_stereo_status(void) { return kNoTransactionStatus; }

}  // extern "C"
