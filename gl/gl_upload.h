// Uploads of CPU writes, the pack into the 1x image and the 24-bit display policy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/gl_coherence.h"
#include "gl/gl_functions.h"

namespace glr {

// ---- gl_upload.cpp: uploads, pack, 24-bit display policy ---------------------------------------------------------------
// The state gl_upload.cpp keeps for the files of its facility: one record, reached through upload_state().
struct UploadState {
    GlDirtyRect up_rects[16] = {};
    // Set when textured draws that sample the 1x integer surface were issued since the last upload flush.
    bool raw_read_queued = false;
    int up_nrects = 0;
};
namespace detail {
extern UploadState g_upload_state;
}  // namespace detail
inline UploadState& upload_state() { return detail::g_upload_state; }

void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_reset();
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void depth24_upload_policy();
void depth24_mark_scanout_band();
void depth24_forget_band();
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride_bytes, int capacity_pixels,
                         uint32_t* out_w, uint32_t* out_h);
void blit_rect_two_pass(GLuint prog_pass_loc, int x0, int y0, int x1, int y1);
void upload_vertices(GLuint vbo, const void* data, size_t bytes);
// Binds the scaled surface for a blit-program draw from `source` on unit 0 (scissor on, blending off).
void begin_blit_into_hr(GLuint source);

}  // namespace glr
