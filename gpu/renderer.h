// Renderer interface: every drawing and VRAM operation of the GPU front end goes through the gr_ functions,
// which forward to the selected back end's table of operations.
#pragma once

#include <cstdint>

extern "C" {

// One renderer back end. Slots marked optional may be null; every other slot must be filled.
// 15-bit colours are 5:5:5 with red in the low bits; 24-bit colours are 0xBBGGRR as in GP0 words.
struct gr_backend_ops {
    // Printed by gr_set_backend when the table is selected, so it must be a valid string.
    const char* name;
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int mode);
    int (*texture_filter)(void);
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_bit, int check_bit);
    void (*set_texture_window)(uint32_t value);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);                                   // optional
    // valid and q arrive exactly as the caller gave them, so a table that divides by q has to deal
    // with zero or negative values itself.
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // optional
    void (*set_dither)(int enabled);                                            // optional
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    // With hd_texture_note present and a session active, this runs between a kind 3 and a kind 4
    // note.
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                  uint32_t c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, int clut_x, int clut_y, int texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                          int clut_y, int texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
    // u1, v1 are exclusive ends and may be below u0, v0, in which case the texture runs backwards.
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                      int clut_y, int texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint32_t colour);                  // 24-bit colour
    void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 24-bit colours
    int (*render_display)(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
    int (*render_display_hires)(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t value);
    uint16_t (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* pixels);
    void (*set_draw_area)(int left, int top, int right, int bottom);
    // Has to report the area in force, with right and bottom inclusive: the interface clips each
    // draw to it before telling the HD session, and a wrong answer would leave overwritten regions
    // unreported.
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(int width, int offset);                                            // optional
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);               // optional
    void (*wide_set_target)(int base_x);                                                      // optional
    void (*wide_disable_target)(void);                                                        // optional
    void (*wide_clear)(int base_x, int y, int h, uint16_t colour);                            // optional
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t colour, int flags);         // optional
    // Filling this slot is what makes gr_wide_supported report true; the other wide slots are not
    // looked at.
    int (*render_wide_display)(uint32_t* dst, int pitch_bytes, int base_x, int y, int h);     // optional
    int (*wide_dump_full)(uint32_t* dst, int capacity, int* width, int* height, int base_x);  // optional
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);                      // optional
    // Takes the place of the session hooks for region changes. Kind 0 is a region overwritten, 1
    // an upload written, 2 an upload about to start, each as x, y, w, h in a to d. Kind 3 comes
    // before a copy, with destination and size in a to d and the source in e, f; kind 4 follows
    // the copy with all zeros. Sent only while a session is active.
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);              // optional
    // Receives 1 before an upload's pixels arrive and 0 after they are stored.
    void (*vram_upload_open)(int open);                                                       // optional
};

// The table in force at start-up and whenever a requested back end is unavailable.
extern const gr_backend_ops SW_BACKEND;

// ---- renderer.cpp: selection -----------------------------------------------------------------------------
void gr_set_backend(int kind);
// The kind in force: 0 software, 1 OpenGL, 2 Vulkan. After a fallback it differs from the last
// request.
int gr_backend(void);
// Does nothing unless OpenGL is in force; then it fetches the table again and keeps the old one if
// none is offered.
void gr_refresh_backend(void);
int gr_wide_supported(void);
const gr_backend_ops* gr_current_ops_for_test(void);
// Test hook: makes `ops` the current table (null restores the software table) without any message.
void gr_install_backend_for_test(const gr_backend_ops* ops, int effective_kind);

// ---- renderer.cpp: forwarders ------------------------------------------------------------------------------
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int mode);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Call it again before each perspective triangle: the interface forgets its own copy of the flag
// after every triangle draw.
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_set_dither(int enabled);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, int texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      int texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  int texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
// Pixels the drawing commands (fills, copies, triangles, rectangles, lines) have asked of the renderer since
// start-up, each counted at its unclipped size: the GPU work the guest has handed over, whatever back end draws it.
uint64_t gr_draw_work(void);
// The pitch is in bytes although dst points to 32-bit pixels: tightly packed rows 320 wide need
// 1280.
int gr_render_display(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
// Neither opens nor closes the upload window, and adds nothing to gr_draw_work.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels);
// An upload is this call, then gr_vram_upload_commit with the pixels; the commit stores them and
// closes the window.
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
// Moves the back end's upload window alone: nothing is stored and the HD session is not told.
void gr_vram_upload_set_open(int open);
// right and bottom are inclusive, so all of a 1024 by 512 VRAM is 0, 0, 1023, 511.
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_set_draw_offset(int x, int y);
// The wide calls are dropped quietly if the back end lacks the slot.
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour, int flags);
// Returns 0 and leaves dst untouched if the back end has no wide display.
int gr_render_wide_display(uint32_t* dst, int pitch_bytes, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t* dst, int capacity, int* width, int* height, int base_x);

// ---- renderer.cpp: the Vulkan entry points of this build (no Vulkan back end exists) ----------------------
const gr_backend_ops* vk_backend_get(void);
// Writes an empty JSON array and returns its length, 2, or returns 0 if buffer is null or size is
// below 3.
int vk_perf_json(char* buffer, int size);
void vk_renderer_sync_cpu(void);

}  // extern "C"
