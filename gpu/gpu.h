// GPU front end as the bus, the DMA controller and the VBlank scheduler reach it.
#pragma once

#include <cstdint>

extern "C" {

uint32_t gpu_read_gpuread(void);
// The CPU-to-VRAM upload in progress, if any: its rectangle and how many of its pixels (row-major from the
// top-left) the front end has written into the VRAM image so far. Returns 0 when no upload is open.
int gpu_open_upload(int* x, int* y, int* w, int* h, int* written);
uint32_t gpu_read_gpustat(void);
// GPUSTAT as a read would give it, without counting the read: for tools that look without touching.
uint32_t gpu_peek_gpustat(void);
// Whether the next GPUSTAT read is the counted one that raises the polling VBlank stand-in (PSX_POLLHACK_VBLANK).
int gpu_gpustat_read_raises(void);
// How many GPUSTAT reads can be made before one raises that stand-in (UINT64_MAX: none ever does), and n such
// reads made at once as reading would make them (the exact forward of polling loops).
uint64_t gpu_gpustat_reads_before_raise(void);
void gpu_gpustat_reads_made(uint64_t n);
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_flush_present(void);

// ---- gpu_registers.cpp: registers, GPUSTAT, GPUREAD, GP1 ---------------------------------------------------
extern uint64_t g_pollhack_vblank_count;
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
uint16_t* gpu_get_vram(void);
void gpu_get_draw_area(int32_t* rec);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// Test hook: forget the cached PSX_POLLHACK_VBLANK answer so it is read again.
void gpu_pollhack_reload_env_for_test(void);

// ---- gp0_port.cpp: GP0 words, polylines and VRAM transfers ------------------------------------------------
int gpu_gp0_command_word_count(uint32_t opcode);
void gpu_gp0_ring_set_frozen(int frozen);
uint32_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
int gpu_gp0_ring_dump_frame(uint32_t frame, char* buffer, int size);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
uint32_t gpu_gp0_ring_max_words(void);

// ---- vblank_display.cpp: VBlank, display information and display pixels -------------------------------------
struct GpuDisplayInfo {
    int32_t display_x;
    int32_t display_y;
    int32_t width;
    int32_t height;
    int32_t frame_height;
    int32_t top_line;
    int32_t top_padding;
    int32_t screen_offset_y;
    int32_t depth24;
    int32_t disabled;
};
void gpu_set_vblank_callback(void (*fn)(void));
void gpu_vblank_release_present_flush_guard(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_get_display_info(GpuDisplayInfo* info);
int gpu_display_is_depth24(void);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// The configured screen-colour model of 15-bit pictures: 0 raw, 1 crt, 2 composite, 3 trinitron (other values
// give raw); PSX_SCREEN, when it names a model, wins over it.
void gpu_set_screen_kind(int kind);
int gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
int gpu_depth24_rgb_limit(int x, int count);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);

// ---- vram_dirty.cpp: VRAM dirty-row tracking -------------------------------------------------------------------
extern int g_psx_vram_dirty_tracking;
int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);

// ---- gpu_diagnostics.cpp: statistics, histories and switches ----------------------------------------------
void gpu_texture_correction_set(int on);
// Switches precise tracking on or off from what needs it; answers whether it runs.
int gpu_pgxp_rederive_enable(void);
int gpu_texture_correction_enabled(void);
int gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e);
void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(const void** out);
int psx_mod_texture_banks_supported(void);
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1, int* count);
int gpu_get_a0_extra(int i, uint32_t* func, int32_t* sp, int32_t* ra, int32_t* s1, uint32_t* stack);
int gpu_get_a0_src(int i, int32_t* s2, int32_t* a0, int32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* func, int32_t* sp, int32_t* s1, uint32_t* word0,
                       uint32_t* word1, int* count);
uint32_t gpu_get_c0_frame(int i);
uint32_t gpu_get_opcode_count(uint32_t op);
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);
// How many times a command word the GPU does not know was ignored: port 0 is GP0 (opcode = bits 24-31),
// port 1 is GP1 (command = bits 24-29). The first of each is logged on stderr.
uint32_t gpu_ignored_command_count_for_test(int port, uint32_t opcode);

// ---- gpu_snapshot.cpp: snapshot section, pass checkpoints and state hash -------------------------------------
struct GpuSnapCursor {
    uint8_t* next;
    uint8_t* end;
    uint32_t count;
};
uint32_t gpu_snapshot_bytes(void);
int gpu_snapshot_write(uint8_t* dst);
int gpu_snapshot_read(const uint8_t* src, uint32_t len);
// Whether gpu_snapshot_read would accept the record; changes nothing.
int gpu_snapshot_validate(const uint8_t* src, uint32_t len);
// The register record as one text line for a co-simulation diff: no caller in this system.
void gpu_cosim_dump(char* buf, int size);
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);

}  // extern "C"
