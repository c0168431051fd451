// Software rasteriser: the "software" back end of the renderer interface. It draws every primitive into the
// 1024 x 512 16-bit VRAM image, into a high-resolution copy at the internal scale and into the current
// native-wide surface. The OpenGL back end also calls it directly as its CPU-side authority.
#pragma once

#include <cstdint>

extern "C" {

// Backdrop stretch settings of the widescreen engine, read on every wide-surface draw.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// ---- sw_state.cpp: state, scale and setters ---------------------------------------------------------------
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
int sw_set_texture_filter(int request);
int sw_texture_filter(void);
void sw_set_semi_transparency(int on, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_dither(int enabled);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count(void);
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);
uint16_t blend_pixels(uint16_t background, uint16_t foreground, int mode);

// ---- sw_triangles.cpp: triangles (gouraud and shaded-textured colours are 24-bit 0xBBGGRR) ------------------
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, int texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      int texpage, int raw);

// ---- sw_rects.cpp: rectangles, lines, fills, copies and VRAM transfers -------------------------------------
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  int texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
void sw_fill_rect(int x, int y, int w, int h, uint16_t value);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// ---- sw_scanout.cpp: scanout and native-wide surfaces -------------------------------------------------------
int sw_render_display(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int base_x, int y, int h, uint16_t value);
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t value, int flags);
int sw_render_wide_display(uint32_t* dst, int pitch_bytes, int base_x, int y, int h);
int sw_wide_dump_full(uint32_t* dst, int capacity, int* width, int* height, int base_x);

// ---- sw_texel.cpp: texel fetch -------------------------------------------------------------------------------
uint16_t texel_fetch(int u, int v, int texpage, int clut_x, int clut_y);
uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y);

}  // extern "C"
