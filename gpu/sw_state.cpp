// Software rasteriser state: setters, internal scale with the high-resolution copy, the blend formulas, the
// backdrop stretch of the wide surface and the back-end table.
#include <cmath>
#include <cstdlib>

#include "gpu/renderer.h"
#include "gpu/sw_internal.h"
#include "gpu/wide_hooks.h"

extern "C" {
// Keeps the draw state of the software rasteriser in plain globals that the setters write and that
// the triangle and texel code read at draw time. The back-end table at the end exposes the setters
// and drawing routines as function pointers. VRAM must be bound through init or rebind before a
// texel is fetched. Precise positions and perspective weights serve one triangle: they are set
// just before it, and the triangle code clears their valid flags once it is consumed. Faithful
// authority overrides the enhancements by holding their effective flags at zero while the
// requested filter is remembered.
int g_ws_bd_stretch_on = 1;
// Stretch factor in percent, so 150 means 1.5; a value below 1 selects the factor derived from the
// view in backdrop_stretch_x.
int g_ws_bd_stretch_pct = 0;
}

namespace sw {

uint16_t* g_vram = nullptr;
// Inclusive on all four sides; the defaults cover the whole 1024 by 512 VRAM.
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 128, g_mod_g = 128, g_mod_b = 128;
int g_raw_texture = 0;
int g_dither = 0;
// The requested filter is kept apart from the effective one, so that leaving faithful authority
// can restore the request.
int g_texture_filter_req = 0, g_texture_filter = 0, g_faithful_authority = 0;
int g_precise_valid = 0;
// Positions in 16.16 fixed point, so 10.5 is stored as 688128; the triangle code multiplies them
// by the scale before rounding to pixels.
int32_t g_precise_x16[3] = {}, g_precise_y16[3] = {};
int g_perspective_valid = 0;
float g_perspective_q[3] = {};
// Stays within 1..4, and is above 1 only while g_hr holds a buffer of the matching size.
int g_scale = 1;
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
// Inclusive texel limits in the order u low, v low, u high, v high; the bilinear fetch indexes
// them in that order.
int g_uv_lim[4] = {0, 0, 255, 255};
namespace {
int g_perspective_triangles = 0;
}

// The last condition keeps the unstretched width, width minus twice the offset, above zero.
// backdrop_stretch_x divides by that width without a test of its own, so call it only when this
// returns true.
bool backdrop_stretch_applies() {
    return g_ws_bd_stretch_on != 0 && wide_view().width > 0 && g_gpu_wide_hooks.psx_ws_prim_in_backdrop() != 0 &&
           2 * wide_view().offset < wide_view().width;
}

// Scales x about the centre of the unstretched part of the surface. With width 400, offset 40,
// surface base 0 and no percentage, n is 320, the centre 160 and the factor 1.25, so x = 0 maps to
// -40 and x = 320 to 360, which fills the view on both sides.
int backdrop_stretch_x(int x) {
    const float n = float(wide_view().width - 2 * wide_view().offset);
    const float c = float(wide_view().surface_base) + n * 0.5f;
    const float k = g_ws_bd_stretch_pct >= 1 ? float(g_ws_bd_stretch_pct) / 100.0f : float(wide_view().width) / n;
    const float v = (float(x) - c) * k + c;
    // The conversion to int truncates toward zero, so the half is added away from zero to round
    // negative positions like positive ones.
    return int(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

}  // namespace sw

using namespace sw;

extern "C" {

// Stores the caller's pointer without copying or allocating. The scale, the high-resolution buffer
// and faithful authority keep their values across this call.
void sw_renderer_init(uint16_t* vram) {
    g_vram = vram;
    g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
    g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
    g_mask_set_bit = 0, g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 128;
    g_raw_texture = 0;
    g_dither = 0;
    g_texture_filter = 0;
    g_texture_filter_req = 0;
    g_uv_lim[0] = g_uv_lim[1] = 0, g_uv_lim[2] = g_uv_lim[3] = 255;
}

// Only the pointer changes, so all draw state survives; the new buffer must also hold 1024 by 512
// halfwords.
void sw_renderer_rebind_vram(uint16_t* vram) { g_vram = vram; }

// The old copy is freed on every call, even when the scale is unchanged, so its pixels are lost
// and the new buffer starts zeroed, not filled from VRAM.
void sw_renderer_set_scale(int scale) {
    // Out-of-range requests are pulled into 1..4: 0 gives 1 and 7 gives 4.
    int s = scale < 2 ? 1 : (scale > 4 ? 4 : scale);
    std::free(g_hr);
    g_hr = nullptr;
    wide_release_all();
    g_scale = s;
    if (s >= 2) {
        g_hr_w = 1024 * s;
        g_hr_h = 512 * s;
        g_hr = static_cast<uint16_t*>(std::calloc(size_t(g_hr_w) * size_t(g_hr_h), sizeof(uint16_t)));
        if (!g_hr) g_scale = 1;
    }
    // Scale 1 and a failed allocation both end here, so g_scale and the dimensions agree with the
    // absence of a buffer.
    if (!g_hr) {
        g_scale = 1;
        g_hr_w = 1024;
        g_hr_h = 512;
    }
}

int sw_renderer_scale(void) { return g_scale; }

// Drops precise and perspective data already queued for the next triangle, as the later setters
// only guard new data. Returns the filter now in effect.
int sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0;
    g_texture_filter = on ? 0 : g_texture_filter_req;
    if (on) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
    }
    return g_texture_filter;
}

int sw_faithful_authority(void) { return g_faithful_authority; }

// A request made under faithful authority is recorded but stays inactive. The result is the
// request, not the effective filter that sw_texture_filter reports.
int sw_set_texture_filter(int request) {
    g_texture_filter_req = request != 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
    return g_texture_filter_req;
}

int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int on, int mode) {
    g_semi_trans_enabled = on;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

// Four packed 5-bit fields, each in units of 8 texels: 0x403 sets the x mask to 3 and the x offset
// to 1.
void sw_set_texture_window(uint32_t value) {
    g_tw_mask_x = uint8_t(value & 0x1F);
    g_tw_mask_y = uint8_t((value >> 5) & 0x1F);
    g_tw_off_x = uint8_t((value >> 10) & 0x1F);
    g_tw_off_y = uint8_t((value >> 15) & 0x1F);
}

// Used by the plain textured triangle; the shaded one takes its colours from the vertices and its
// raw flag as an argument. 128 leaves a texel unchanged.
void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = uint8_t(r & 0xFF);
    g_mod_g = uint8_t(g & 0xFF);
    g_mod_b = uint8_t(b & 0xFF);
    g_raw_texture = raw;
}

void sw_set_dither(int enabled) { g_dither = enabled != 0; }

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_precise_x16[0] = x0, g_precise_y16[0] = y0;
    g_precise_x16[1] = x1, g_precise_y16[1] = y1;
    g_precise_x16[2] = x2, g_precise_y16[2] = y2;
    g_precise_valid = valid && !g_faithful_authority;
}

// The rasteriser divides by the interpolated weight, so a single zero or negative weight rejects
// the set. The counter rises before faithful authority is considered and so includes sets it
// suppresses.
int sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
    const bool positive = q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    if (valid && positive) ++g_perspective_triangles;
    g_perspective_valid = valid && positive && !g_faithful_authority;
    return g_perspective_valid;
}

int sw_perspective_triangle_count(void) { return g_perspective_triangles; }

// Each edge is clamped on its own, so a right edge of 1500 becomes 1023; reversed edges are not
// swapped.
void sw_set_draw_area(int left, int top, int right, int bottom) {
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    g_clip_x1 = clamp(left, 1023);
    g_clip_x2 = clamp(right, 1023);
    g_clip_y1 = clamp(top, 511);
    g_clip_y2 = clamp(bottom, 511);
}

void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (left) *left = g_clip_x1;
    if (top) *top = g_clip_y1;
    if (right) *right = g_clip_x2;
    if (bottom) *bottom = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

// Works on each 5-bit channel separately and leaves bit 15 clear for the caller to set. For
// background 20 and foreground 16, modes 0 to 3 give 18, 31, 4 and 24.
uint16_t blend_pixels(uint16_t background, uint16_t foreground, int mode) {
    uint16_t out = 0;
    for (int shift = 0; shift <= 10; shift += 5) {
        const int b = (background >> shift) & 0x1F;
        const int f = (foreground >> shift) & 0x1F;
        int c;
        switch (mode & 3) {
        case 0: c = (b + f) >> 1; break;
        case 1: c = b + f > 31 ? 31 : b + f; break;
        case 2: c = b - f < 0 ? 0 : b - f; break;
        default: c = b + (f >> 2) > 31 ? 31 : b + (f >> 2); break;
        }
        out = uint16_t(out | (c << shift));
    }
    return out;
}

}  // extern "C"

namespace {
// Adapters that discard the setters' int results for the table.
void sw_set_texture_filter_slot(int mode) { sw_set_texture_filter(mode); }
void sw_set_perspective_slot(int valid, float q0, float q1, float q2) {
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
}  // namespace

// The extern specifier matters: a const object at namespace scope would otherwise be local to its
// translation unit. Null slots mark operations this back end does not provide.
extern "C" const gr_backend_ops SW_BACKEND = {
    .name = "software",
    .init = sw_renderer_init,
    .set_scale = sw_renderer_set_scale,
    .scale = sw_renderer_scale,
    .set_texture_filter = sw_set_texture_filter_slot,
    .texture_filter = sw_texture_filter,
    .set_semi_transparency = sw_set_semi_transparency,
    .set_mask_bits = sw_set_mask_bits,
    .set_texture_window = sw_set_texture_window,
    .set_color_modulation = sw_set_color_modulation,
    .set_precise_triangle = sw_set_precise_triangle,
    .set_perspective_triangle = sw_set_perspective_slot,
    .set_dither = sw_set_dither,
    .fill_rect = sw_fill_rect,
    .copy_rect = sw_copy_rect,
    .draw_flat_triangle = sw_draw_flat_triangle,
    .draw_gouraud_triangle = sw_draw_gouraud_triangle,
    .draw_textured_triangle = sw_draw_textured_triangle,
    .draw_shaded_textured_triangle = sw_draw_shaded_textured_triangle,
    .draw_flat_rect = sw_draw_flat_rect,
    .draw_textured_rect = sw_draw_textured_rect,
    .draw_textured_rect_scaled = sw_draw_textured_rect_scaled,
    .draw_line = sw_draw_line,
    .draw_shaded_line = sw_draw_shaded_line,
    .render_display = sw_render_display,
    .render_display_hires = sw_render_display_hires,
    .vram_write = sw_vram_write,
    .vram_read = sw_vram_read,
    .vram_transfer_in = sw_vram_transfer_in,
    .vram_transfer_out = sw_vram_transfer_out,
    .set_draw_area = sw_set_draw_area,
    .get_draw_area = sw_get_draw_area,
    .set_draw_offset = sw_set_draw_offset,
    .wide_configure = sw_wide_configure,
    .wide_set_view = sw_wide_set_view,
    .wide_set_target = sw_wide_set_target,
    .wide_disable_target = sw_wide_disable_target,
    .wide_clear = sw_wide_clear,
    .wide_clear_margins = sw_wide_clear_margins,
    .render_wide_display = sw_render_wide_display,
    .wide_dump_full = sw_wide_dump_full,
    .set_depth_triangle = nullptr,
    .hd_texture_note = nullptr,
    .vram_upload_open = nullptr,
};
