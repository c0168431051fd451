// Video, audio and pad-hotkey values of the start-up: the game configuration's values, the user settings
// (settings.toml) over them, the environment over both, and the renderer choice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/game_config.h"
#include "config/settings_records.h"

// The values the presentation, input and savestate paths read.
// The user asked for a GPU renderer by option or setting (the game's default is no such request).
extern bool g_video_renderer_explicit;
extern int g_video_renderer, g_video_scale, g_video_internal_res, g_video_dynres, g_video_dynres_min;
extern int g_video_win_w, g_video_aa, g_video_post_aa, g_video_texfilter, g_video_fmv_filter;
extern int g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode;
extern int g_video_screen, g_video_scanlines;
extern float g_video_scanline_strength, g_video_bloom;
// The user post-effect preset of the configuration (UTF-8; empty: none).
extern std::string g_video_post_shader;
extern double g_fov_scale;
extern int g_auto_skip_fmv, g_fullscreen, g_video_aspect_num, g_video_aspect_den, g_video_ref_lines;
extern int g_video_ss_milli, g_video_internal_res_env, g_video_dynres_env, g_video_dynres_min_env;
extern int g_video_requested_scale, g_video_scale_applies;
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern int g_low_latency_input, g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method;
extern int g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_smooth_60fps;
// The subsystems' records as the files and the environment gave them (each handed over at start-up).
extern KelvardinV4::SettingRecords g_setting_records;
extern int g_render_thread_frames, g_present_thread_slots, g_ws_engaged;
extern bool g_turbo_loads_enabled;

// Launch values the settings may change (the later start-up reads them).
struct SettingsLocals {
    std::string bios_path;
    bool bios_given = false;
    bool disc_given = false;  // --disc was on the command line
    std::filesystem::path settings_disc_path;
    int disc_index = 1;
    std::filesystem::path memcard_dir, card1_path, card2_path;
    int card1_enabled = 1, card2_enabled = 1;
    std::string language = "en";
    std::string p1_device = "keyboard", p2_device = "none";
    int p1_pad_mode = 1, p2_pad_mode = 1;
    int base_deadzone = -1, p1_deadzone = 3277, p2_deadzone = 3277;
    int fast_boot = 0, bios_hle = 0;
};

// The game configuration's video and audio preferences into the values above (the settings table's rows).
void video_settings_from_game(const KelvardinV4::RuntimeConfig& rt);
// A pad hotkey code as accepted: 0, 1..26, 100..111 or above 1000; anything else gives the replacement.
int pad_hotkey_code(int code, int replacement);
// settings.toml beside the executable over the game's values (a file with a syntax error is moved aside to
// "settings.toml.bad" and ignored; each value a key cannot take is named on stderr), then the mod-owned legacy
// switches and the environment overrides.
void apply_user_settings(const std::filesystem::path& settings_file, const std::vector<std::filesystem::path>& roster,
                         int game_players, bool offer_vulkan, bool lock_mode, int game_p1_mode, int game_p2_mode,
                         const std::filesystem::path& exe_dir, SettingsLocals& locals);
// Renderer back end, full-screen choice, the GPU's power-on state and screen-colour model, the video environment,
// the OpenGL renderer's settings record and the status lines.
void apply_renderer_settings(bool netplay_requested);
