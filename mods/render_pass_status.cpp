// The inactive state of render passes and stereo pairs: nothing attempted, no pair.
#include "mods/render_pass_status.h"

#include <cstring>

namespace {

// Admission status while no transaction can run: 0, nothing refusing.
constexpr uint32_t kNoTransactionStatus = 0;

int s_pass_force_refuse = 0;
char s_pass_dump_folder[400] = "";
int s_pass_dump_count = 0;
char s_stereo_dump_folder[400] = "";
int s_stereo_dump_count = 0;

void arm(char* folder, size_t size, int* count, const char* path, int n) {
    if (!path || !*path || n <= 0) {
        folder[0] = '\0';
        *count = 0;
        return;
    }
    std::strncpy(folder, path, size - 1);
    folder[size - 1] = '\0';
    *count = n;
}

}  // namespace

extern "C" {

void render_pass_get_stats(RenderPassStats* out) {
    if (out) *out = RenderPassStats{};
}
uint32_t psx_mod_render_pass_status(void) { return kNoTransactionStatus; }
uint32_t psx_mod_render_local_view_status(void) { return kNoTransactionStatus; }
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
    if (out) *out = GlPassPlanDiag{};
}
void gl_renderer_pass_diag(GlPassDiag* out) {
    if (out) *out = GlPassDiag{};
}
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    if (bytes) *bytes = 0;
    return 0;
}
uint64_t gl_renderer_pass_journaled(void) { return 0; }
uint64_t gl_renderer_pass_backups_reused(void) { return 0; }
void gl_renderer_pass_force_refuse(int on) { s_pass_force_refuse = on != 0; }
void gl_renderer_pass_dump_arm(const char* folder, int count) {
    arm(s_pass_dump_folder, sizeof s_pass_dump_folder, &s_pass_dump_count, folder, count);
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = RenderStereoStats{};
}
uint32_t psx_mod_render_stereo_status(void) { return kNoTransactionStatus; }
void gl_renderer_stereo_diag(GlStereoDiag* out) {
    if (out) *out = GlStereoDiag{};
}
int gl_renderer_stereo_capture_records(StereoCaptureRecord*, int) { return 0; }
void gl_renderer_stereo_dump_arm(const char* folder, int count) {
    arm(s_stereo_dump_folder, sizeof s_stereo_dump_folder, &s_stereo_dump_count, folder, count);
}

}  // extern "C"
