// Stand-in definitions of the settings the host shell owns, for builds and tests that do not link the shell:
// the shell's own definitions take their place when it is linked (these are weak).
#include <cstdint>

#include "present/present.h"

#define ZP_SHELL_SETTING __attribute__((weak))

ZP_SHELL_SETTING int g_video_renderer = 1;
ZP_SHELL_SETTING int g_video_scale = 1;
ZP_SHELL_SETTING int g_video_internal_res = 0;
ZP_SHELL_SETTING int g_video_aa = 0;
ZP_SHELL_SETTING int g_video_fmv_filter = 0;
ZP_SHELL_SETTING int g_video_scanlines = 0;
ZP_SHELL_SETTING int g_auto_skip_fmv = 0;
ZP_SHELL_SETTING int g_video_aspect_num = 4;
ZP_SHELL_SETTING int g_video_aspect_den = 3;
ZP_SHELL_SETTING int g_video_ref_lines = 240;
ZP_SHELL_SETTING int g_video_ss_milli = 1000;
ZP_SHELL_SETTING int g_video_internal_res_env = 0;
ZP_SHELL_SETTING int g_video_dynres = 0;
ZP_SHELL_SETTING int g_video_dynres_env = -1;
ZP_SHELL_SETTING int g_video_dynres_min = 720;
ZP_SHELL_SETTING int g_video_dynres_min_env = 0;
ZP_SHELL_SETTING int g_video_requested_scale = 1;
ZP_SHELL_SETTING int g_rewind_enabled = 0;
ZP_SHELL_SETTING int g_hotkey_pad_rewind = 0;
ZP_SHELL_SETTING int g_hotkey_pad_save_state_menu = 0;
ZP_SHELL_SETTING int g_hotkey_pad_fast_forward = 0;
ZP_SHELL_SETTING int g_hotkey_pad_fast_forward_toggle = 0;
ZP_SHELL_SETTING int g_low_latency_input = 0;
ZP_SHELL_SETTING int g_render_thread = 0;
ZP_SHELL_SETTING int g_present_thread = 0;
ZP_SHELL_SETTING int g_frame_generation = 0;
ZP_SHELL_SETTING int g_frame_generation_method = 0;
ZP_SHELL_SETTING int g_video_vsync = 1;
ZP_SHELL_SETTING int g_frame_interpolation = 0;
ZP_SHELL_SETTING int g_frame_interpolation_fps = 0;
ZP_SHELL_SETTING int g_smooth_60fps = 0;
ZP_SHELL_SETTING int g_render_thread_frames = 2;
ZP_SHELL_SETTING int g_present_thread_slots = 3;
ZP_SHELL_SETTING int g_ws_engaged = 0;
ZP_SHELL_SETTING int g_ws_native_wide = 1;
ZP_SHELL_SETTING int savestate_menu_slot = 0;
ZP_SHELL_SETTING float g_video_scanline_strength = 0.5f;
ZP_SHELL_SETTING double g_fov_scale = 1.0;
ZP_SHELL_SETTING bool g_turbo_loads_enabled = 0;
ZP_SHELL_SETTING bool savestate_menu_open = 0;
ZP_SHELL_SETTING uint32_t g_ws_anchor_addr = 0;
ZP_SHELL_SETTING uint8_t g_ws_hud_sprt = 0;
