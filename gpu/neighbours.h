// What the GPU front end calls in other subsystems that have no header of their own yet. Where the owning
// subsystem does not define a function yet, gpu/pending_neighbours.cpp holds a weak least form of it, so a
// real definition elsewhere replaces it without a link conflict.
#pragma once

#include <cstdint>

#include "core/core.h"

struct gr_backend_ops;

extern "C" {

// Geometry coprocessor (precision geometry).
int pgxp_set_enabled(int on);
int gte_precision_load_word(uint32_t address, uint32_t raw_word, int32_t* x, int32_t* y, uint16_t* depth);
int pgxp_get_precise_vertex(uint32_t address, uint32_t raw_word, int x, int y, int32_t* px, int32_t* py,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_count);
void pgxp_note_triangle_detail(const void* record);
// One frame-generation source recorded for a screen position.
struct FgSourceCandidate {
    uint32_t hash;
    uint32_t pc;
    int32_t view_x, view_y, view_z;
    uint32_t distance;
};
void gte_fg_source_set(int on);
int gte_fg_source_lookup(uint32_t vertex_word, FgSourceCandidate* out);

// Serial port, netplay.
int sio_hold_present_for_card(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);

// Presentation.
struct ColorLut;
struct ColorLutParams {
    int kind;
    double strength;
    int flags;
};
int screen_kind_from_name(const char* name, int* kind);
ColorLut* color_lut_create(const ColorLutParams* params);
int color_lut_is_passthrough(const ColorLut* table);
void color_lut_map555(const ColorLut* table, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
void color_lut_destroy(ColorLut* table);
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                           const int* xs, const int* ys);

// OpenGL renderer.
const gr_backend_ops* gl_backend_get(void);
int gl_renderer_texture_banks_supported(void);
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_note_wide_triangle_recovery(int flag);

// HD texture replacement.
void gpu_hd_textures_set_vram(uint16_t* vram);
int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* uv_rect, uint32_t texture_window,
                                  int semi);

// Mod runtime, text translation.
void mod_runtime_on_vblank(void);
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
int mod_texture_packet_precision(uint32_t source, float* weights, int32_t* precise);
void text_xlate_vram_upload(int x, int y, int w, int h);

}  // extern "C"
