// State and helpers shared by the files of the software rasteriser.
#pragma once

#include <cstdint>

#include "gpu/dither.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"

// One surface a primitive is drawn into: VRAM, the high-resolution copy or a wide surface.
struct SwRasterTarget {
    uint16_t* pixels;
    int width;  // also the row stride
    int height;
    int scale;
    int clip_left, clip_top, clip_right, clip_bottom;  // inclusive
    bool is_vram;
};

extern "C" {}

namespace sw {

extern uint16_t* g_vram;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;  // 8-bit texture colour factors, 0x80 = 1.0
extern int g_raw_texture;
extern int g_dither;  // GP0 E1 bit 9: shaded and texture-blended polygons and lines are dithered
extern int g_texture_filter_req, g_texture_filter, g_faithful_authority;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;
// The native-wide surface being drawn and the wide view's mapping (sw_scanout.cpp's record).
struct WideView {
    uint16_t* surface = nullptr;  // the wide surface primitives also go to; null: none
    int surface_base = 0;         // its VRAM base x
    int width = 0, offset = 0;    // native width of the wide surfaces and the 4:3 frame's x inside them
    int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
};
namespace detail {
extern WideView g_wide_view;
}  // namespace detail
inline WideView& wide_view() { return detail::g_wide_view; }
extern int g_uv_lim[4];

// Frees every wide surface and forgets their bases (scale or width change).
void wide_release_all();

inline SwRasterTarget vram_target() {
    return SwRasterTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, true};
}
inline SwRasterTarget hires_target() {
    const int s = g_scale;
    return SwRasterTarget{
        g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1, false};
}
inline SwRasterTarget wide_target() {
    const int s = g_scale;
    return SwRasterTarget{wide_view().surface,
                          s * wide_view().width,
                          512 * s,
                          s,
                          s * wide_view().view_pad_left,
                          s * g_clip_y1,
                          s * (wide_view().width - wide_view().view_pad_right) - 1,
                          s * g_clip_y2 + s - 1,
                          false};
}
// Native x offset of the current wide surface's mapping.
inline int wide_shift() { return wide_view().view_shift + wide_view().offset - wide_view().surface_base; }

// Whether the backdrop stretch applies to the primitive being drawn (precise triangles excluded by callers).
bool backdrop_stretch_applies();
// Stretches one native x about the display centre; half away from zero.
int backdrop_stretch_x(int x);

inline void mark_dirty_row(int y) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(uint32_t(y));
}

inline int dither_offset(int x, int y) { return gpu_dither_offset(x, y); }
inline int reduce8(int c8, int offset) { return gpu_reduce8(c8, offset); }

// Native-pixel dither offset of a target pixel (a high-resolution pixel takes its native pixel's offset).
inline int dither_at(const SwRasterTarget& t, int x, int y) {
    const int s = t.scale < 1 ? 1 : t.scale;
    return dither_offset(x / s, y / s);
}

// One 5-bit texel channel times an 8-bit colour factor (0x80 = 1.0) as an 8-bit channel, saturating at 255.
inline int modulate8(int texel5, int factor8) {
    const int c = (texel5 * factor8) >> 4;
    return c > 255 ? 255 : c;
}

// The common pixel write rule for untextured colours (flat, shaded).
inline void put_pixel(const SwRasterTarget& t, int x, int y, uint16_t colour) {
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
    if (x < t.clip_left || x > t.clip_right || y < t.clip_top || y > t.clip_bottom) return;
    uint16_t* p = t.pixels + size_t(y) * size_t(t.width) + size_t(x);
    if (g_mask_check_bit && (*p & 0x8000)) return;
    uint16_t c = colour;
    if (g_semi_trans_enabled) c = blend_pixels(*p, c, g_semi_trans_mode);
    if (g_mask_set_bit) c |= 0x8000;
    *p = c;
    if (t.is_vram) mark_dirty_row(y);
}

// Writes one textured pixel. r, g, b are 8-bit colour factors (0x80 leaves the texel unchanged) or, with raw,
// ignored; a modulated texel is dithered when `dither` is set. The texel's own bit 15 (semi-transparent texel)
// is written with the pixel, OR'd with the force-mask bit, so that later draws with mask checking respect it.
inline void put_textured(const SwRasterTarget& t, int x, int y, uint16_t texel, int r, int g, int b, int raw,
                         bool dither = false) {
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
    if (x < t.clip_left || x > t.clip_right || y < t.clip_top || y > t.clip_bottom) return;
    if (texel == 0) return;
    uint16_t* p = t.pixels + size_t(y) * size_t(t.width) + size_t(x);
    if (g_mask_check_bit && (*p & 0x8000)) return;
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        const int d = dither ? dither_at(t, x, y) : 0;
        c = uint16_t(reduce8(modulate8(texel & 0x1F, r), d) | reduce8(modulate8((texel >> 5) & 0x1F, g), d) << 5 |
                     reduce8(modulate8((texel >> 10) & 0x1F, b), d) << 10);
    }
    if ((texel & 0x8000) && g_semi_trans_enabled) c = blend_pixels(*p, c, g_semi_trans_mode);
    c |= texel & 0x8000;
    if (g_mask_set_bit) c |= 0x8000;
    *p = c;
    if (t.is_vram) mark_dirty_row(y);
}

// Sampling offset of the bilinear filter for a target scale.
inline float filter_offset(int scale) { return scale <= 0 ? 0.484375f : 0.5f / float(scale) - 0.015625f; }

void set_uv_limits(int umin, int umax, int vmin, int vmax);
void tri_uv_limits(const int* xs, const int* ys, const int* us, const int* vs);
void rect_uv_limits(int u, int v, int w, int h);
void rect_scaled_uv_limits(int u0, int v0, int u1, int v1);

void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          int texpage);
void raster_textured_rect_scaled(const SwRasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage);

}  // namespace sw
