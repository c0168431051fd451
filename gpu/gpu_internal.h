// State and helpers shared by the files of the GPU front end.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

// What the GP0 port does with the next word written to it. The savestate's GPU record stores these values.
enum class Gp0State : uint32_t {
    Command = 0,         // the word starts a command
    Collect = 1,         // the word is a parameter of the command being collected
    CpuToVram = 2,       // the word carries two pixels of a CPU-to-VRAM transfer
    MonoPolyline = 3,    // the word is a vertex (or the end marker) of a monochrome polyline
    ShadedPolyline = 4,  // the word is a colour or vertex (or the end marker) of a shaded polyline
};

// The register and command state that the GPU snapshot stores, in snapshot order. Field widths follow the
// console's registers; the snapshot writes each as the width listed in the snapshot file.
struct GpuRegisters {
    uint32_t texpage_x;
    uint32_t texpage_y;
    uint32_t semi_transparency;
    uint32_t texpage_colors;
    uint32_t dither_enabled;
    uint32_t draw_to_display;
    uint32_t texture_disable;
    uint32_t texture_window_value;
    uint32_t set_mask_bit;
    uint32_t check_mask_bit;
    uint32_t interlace_field;
    uint32_t reverse_flag;
    uint32_t draw_area_left;
    uint32_t draw_area_top;
    uint32_t draw_area_right;
    uint32_t draw_area_bottom;
    int32_t draw_offset_x;
    int32_t draw_offset_y;
    uint32_t hres1;
    uint32_t hres2;
    uint32_t vres;
    uint32_t video_mode;
    uint32_t display_depth;
    uint32_t vertical_interlace;
    uint32_t display_disabled;
    uint32_t irq1_flag;
    uint32_t dma_direction;
    uint32_t lcf;
    uint32_t display_area_x;
    uint32_t display_area_y;
    uint32_t h_display_x1;
    uint32_t h_display_x2;
    uint32_t v_display_y1;
    uint32_t v_display_y2;
    uint32_t gpuread_latch;
    Gp0State gp0_state;
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected;
    uint32_t gp0_words_needed;
    uint32_t gp0_next_source_addr;
    uint32_t gp0_cmd_source_addr;
    uint16_t polyline_color;  // bits 0-15 of the 24-bit colour
    int32_t polyline_prev_x;
    int32_t polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans;
    uint32_t polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t s_d24_upload_x1;
    uint32_t s_d24_present_hold;
    uint32_t s_d24_prev_disp_h;
    // Draw-mode bits 12 and 13: textured rectangles step U (X flip) or V (Y flip) downward. Not a field of
    // their own in the snapshot record: it carries them in bits 1 and 2 of the texture_disable word.
    uint32_t texture_rect_flip_x;
    uint32_t texture_rect_flip_y;
    // GP1 09h bit 0: the texture-disable bit of GP0 E1 and of polygon pages takes effect only while it is set.
    // Carried in bit 3 of the record's texture_disable word.
    uint32_t texture_disable_allowed;
    // Blue channels of the polyline colours (polyline_color and polyline_prev_c hold red and green). Carried
    // in bits 8-15 and 16-23 of the record's polyline_semi_trans word.
    uint8_t polyline_color_hi;
    uint8_t polyline_prev_c_hi;
};

namespace gpu {

extern GpuRegisters g_regs;
extern uint16_t vram[1024 * 512];
extern uint32_t gpustat_poll_count;
extern int s_power_on_video_mode;
extern int ws_fb_base[4];
extern int ws_fb_n;

// Per-frame statistics rolled at VBlank (drawing offset Y).
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

// gpu_registers.cpp
bool is_recent_display_base(int x);

// gp0_port.cpp
void gp0_port_reset();
void gp0_start_cpu_to_vram();
void gp0_start_vram_to_cpu();
inline uint16_t colour15(uint32_t c24) {
    return uint16_t(((c24 >> 3) & 0x1F) | ((c24 >> 11) & 0x1F) << 5 | ((c24 >> 19) & 0x1F) << 10);
}
inline int sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
// Decodes one vertex word by the X width rule.
void parse_vertex(uint32_t word, int* x, int* y);

// gp0_execute.cpp, gp0_commands.cpp, gp0_polygons.cpp
void gp0_execute_command();
void gp0_dispatch_command(uint32_t opcode);
void gp0_exec_polygon(uint32_t opcode);
void gp0_counters_reset_for_test();
void gp0_count_opcode(uint32_t opcode);
void gp0_count_draw();
uint32_t texpage_from_state();

// triangle_prep.cpp
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b);
int draw_area_out_bbox(const int* xs, const int* ys, int n);
int draw_area_wide_x_margin();
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys);
void prepare_texture_triangle(int i0, int i1, int i2);
uint32_t ws_bg2d_host_packet();
void prim_sx_extent(uint32_t opcode, int* min_x, int* max_x);

// gpu_diagnostics.cpp
void diag_open_a0_slot(int x, int y, int w, int h);
void diag_a0_word(uint32_t word);
void diag_a0_close();
void diag_open_c0_slot(int x, int y, int w, int h);
void diag_c0_word(uint32_t word, bool ended);
void diag_shaded_quad(const int* xs, const int* ys, const uint32_t* colours);
// An unknown or unimplemented command word is ignored, as the console ignores it; the first of each opcode is
// logged. `what` is "unknown" or "unimplemented".
void note_ignored_command(int port, uint32_t opcode, uint32_t word, const char* what);
extern uint64_t s_texcorr[5];
extern int s_texture_correction_enabled;
extern int s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;

// vblank_display.cpp
void display_reset_frame_stats();
void split_trace_reset();

}  // namespace gpu
