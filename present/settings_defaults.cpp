// The settings the present path reads, with the values the program starts with. They live here, beside their
// readers; the host shell sets them from its settings file, the environment and the command line.
#include <cstdint>

#include "present/present.h"

int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_internal_res = 0;
int g_video_aa = 1;
int g_video_fmv_filter = 0;
int g_video_scanlines = 0;
int g_auto_skip_fmv = 0;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_video_ref_lines = 240;
int g_video_ss_milli = 1000;
int g_video_internal_res_env = 0;
int g_video_dynres = 0;
int g_video_dynres_env = -1;
int g_video_dynres_min = 720;
int g_video_dynres_min_env = 0;
int g_video_requested_scale = 1;
int g_rewind_enabled = 0;
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_hotkey_pad_fast_forward = 1528;
int g_hotkey_pad_fast_forward_toggle = 0;
int g_low_latency_input = 1;
int g_render_thread = 0;
int g_present_thread = 0;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_video_vsync = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_smooth_60fps = 0;
int g_render_thread_frames = 2;
int g_present_thread_slots = 3;
int g_ws_engaged = 0;
int g_ws_native_wide = 0;
int savestate_menu_slot = 0;
float g_video_scanline_strength = 0.5f;
double g_fov_scale = 1.0;
bool g_turbo_loads_enabled = false;
bool savestate_menu_open = false;
uint32_t g_ws_anchor_addr = 0;
uint8_t g_ws_hud_sprt = 0;
