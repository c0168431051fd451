#include "shell/video_settings.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "platform/env.h"
#include "present/present.h"
#include "gpu/renderer.h"
#include "shell/disc_select.h"
#include "shell/game_handover.h"
#include "shell/gl_start.h"
#include "platform/host_paths.h"
#include "shell/launcher_settings.h"
#include "shell/runtime_files.h"
#include "sio/host_input.h"
#include "sio/sio.h"
#include "config/game_config.h"
#include "config/settings_table.h"
#include "config/user_settings.h"
#include "config/pref_parsers.h"

namespace fs = std::filesystem;

bool g_video_renderer_explicit = false;
int g_video_win_w = 0, g_video_post_aa = 0, g_video_texfilter = 0;
int g_video_geometry_correction = 0, g_video_perspective_texturing = 0, g_video_pgxp_cpu_mode = 0;
int g_video_screen = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int g_fullscreen = 0;
int g_video_scale_applies = 0;
int g_rewind_depth = 50, g_rewind_interval = 15;
KelvardinV4::SettingRecords g_setting_records;
float g_video_pgxp_tolerance = 0.5f;
int g_video_pgxp_position_fallback = 1, g_video_pgxp_tolerance_set = 0, g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0, g_video_pgxp_mod_only = 0;

namespace {

const char* env(const char* name) { return platform_env_string(name); }

// The whole text as a finite decimal number (trailing blanks allowed): no hexadecimal form, no inf or nan.
bool parse_double(const char* text, double* out) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c)
        if (!std::strchr("0123456789+-.eE \t\n\r", *c)) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end) return false;
    *out = v;
    return std::isfinite(v);
}

// Moves the file to the first free name of settings.toml.bad, settings.toml.bad.2, ... without ever replacing
// one: each is a copy the user was told is kept. The name taken, or empty when none could be.
fs::path rename_aside_without_replacing(const fs::path& file) {
    for (int n = 1; n <= 999; ++n) {
        const fs::path to = file.string() + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno != EEXIST) return {};
    }
    return {};
}

void move_broken_settings_aside(const fs::path& settings_file) {
    const fs::path bad = rename_aside_without_replacing(settings_file);
    std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    text += bad.empty() ? "The broken file was left at:\n" + settings_file.string()
                        : "The broken file was preserved as:\n" + bad.string();
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    launcher_warning("Settings file ignored", text);
}

void report_unreadable_settings(const fs::path& settings_file, const std::string& problem) {
    launcher_warning("Settings file ignored", "settings.toml " + problem +
                                                  ", so no settings were read from it this run. It was left as it "
                                                  "is:\n" +
                                                  settings_file.string());
}

// Where a setting lands: the variable its consumer reads.
struct Target {
    int* i = nullptr;
    float* f = nullptr;
    uint32_t* u32 = nullptr;
    uint16_t* u16 = nullptr;
    bool* b = nullptr;
    Target() = default;
    Target(int* p) : i(p) {}
    Target(bool* p) : b(p) {}
    Target(float* p) : f(p) {}
    Target(uint32_t* p) : u32(p) {}
    Target(uint16_t* p) : u16(p) {}
    void set(double v) const {
        if (i) *i = static_cast<int>(v);
        if (f) *f = static_cast<float>(v);
        if (b) *b = v != 0;
        // Addresses and counts are kept as the file's 32-bit integer wrote them.
        if (u32) *u32 = static_cast<uint32_t>(static_cast<int64_t>(v));
        if (u16) *u16 = static_cast<uint16_t>(static_cast<int64_t>(v));
    }
    bool empty() const { return !i && !f && !u32 && !u16 && !b; }
};

// When the start-up reads a setting's environment variable (by the row's rule): after settings.toml, before
// the renderer's scale is fixed (the variables that decide it), or once it is. None: the variable is the
// consumer's own, or read by hand.
enum class EnvStage : uint8_t { None, AfterSettings, BeforeScale, AfterScale };

struct Landing {
    const char* section;
    const char* key;
    Target target;
    EnvStage env = EnvStage::None;
    Target env_target = {};  // where the variable lands when it is kept apart from the files' value
};

// The settings the files hand to the start-up's variables; a row that names a field of a subsystem's record lands
// there instead (below). Rows whose value needs more than a copy (the renderer, the field of view, the aspect,
// the pad hotkeys, the BIOS shortcuts, paths) are taken by hand below. The variables read before the scale is
// fixed come in the order they are read.
const Landing kLandings[] = {
    {"video", "supersampling", &g_video_scale},
    {"video", "internal_resolution", &g_video_internal_res, EnvStage::BeforeScale, &g_video_internal_res_env},
    {"video", "supersample", &g_video_ss_milli, EnvStage::BeforeScale},
    {"video", "antialiasing_mode", &g_video_post_aa, EnvStage::BeforeScale},
    {"video", "dynamic_resolution", &g_video_dynres, EnvStage::BeforeScale, &g_video_dynres_env},
    {"video", "dynamic_resolution_min", &g_video_dynres_min, EnvStage::BeforeScale, &g_video_dynres_min_env},
    {"video", "resolution_reference_lines", &g_video_ref_lines},
    {"video", "window_width", &g_video_win_w},
    {"video", "antialiasing", &g_video_aa},
    {"video", "bloom", &g_video_bloom},
    {"video", "texture_filtering", &g_video_texfilter, EnvStage::AfterScale},
    {"video", "fmv_filter", &g_video_fmv_filter},
    {"video", "geometry_correction", &g_video_geometry_correction},
    {"video", "perspective_texturing", &g_video_perspective_texturing},
    {"video", "pgxp_cpu_mode", &g_video_pgxp_cpu_mode},
    {"video", "pgxp_tolerance", &g_video_pgxp_tolerance},
    {"video", "pgxp_position_fallback", &g_video_pgxp_position_fallback},
    {"video", "pgxp_preserve_projection", &g_video_pgxp_preserve_projection},
    {"video", "pgxp_mod_only", &g_video_pgxp_mod_only},
    {"video", "depth24_trailing_margin", &g_video_depth24_trailing_margin},
    {"video", "crt_filter", &g_video_screen},
    {"video", "scanlines", &g_video_scanlines, EnvStage::AfterScale},
    {"video", "scanline_strength", &g_video_scanline_strength, EnvStage::AfterScale},
    {"video", "auto_skip_fmv", &g_auto_skip_fmv},
    {"video", "fullscreen", &g_fullscreen},
    {"video", "low_latency_input", &g_low_latency_input, EnvStage::AfterSettings},
    {"video", "render_thread", &g_render_thread, EnvStage::AfterScale},
    {"video", "present_thread", &g_present_thread, EnvStage::AfterScale},
    {"video", "frame_generation", &g_frame_generation, EnvStage::AfterScale},
    {"video", "frame_generation_method", &g_frame_generation_method, EnvStage::AfterScale},
    {"video", "vsync", &g_video_vsync, EnvStage::AfterSettings},
    {"video", "frame_interpolation", &g_frame_interpolation, EnvStage::AfterSettings},
    {"video", "frame_interpolation_fps", &g_frame_interpolation_fps, EnvStage::AfterSettings},
    {"video", "rewind", &g_rewind_enabled},
    {"video", "rewind_depth", &g_rewind_depth},
    {"video", "rewind_interval", &g_rewind_interval},
    {"video", "fmv_skip_total_table", &g_fmv_skip_total_table},
    {"video", "fmv_skip_movie_id", &g_fmv_skip_movie_id},
    {"video", "fmv_skip_end_total", &g_fmv_skip_end_total},
    {"video", "fmv_skip_no_xa", &g_fmv_skip_no_xa},
    {"video", "fmv_skip_no_xa_hold", &g_fmv_skip_no_xa_hold},
};

// One file's values into their variables and records: game.toml's (every row it has) or settings.toml's (the
// rows it gave).
void land_file_values(const KelvardinV4::RuntimeConfig* game, KelvardinV4::UserSettings* user) {
    for (const Landing& l : kLandings) {
        const KelvardinV4::SettingDesc* row = KelvardinV4::setting_row(l.section, l.key);
        double v = 0;
        if (row && KelvardinV4::setting_file_value(*row, game, user, &v)) l.target.set(v);
    }
    for (const KelvardinV4::SettingDesc& row : KelvardinV4::settings_table()) {
        double v = 0;
        if (row.record.set() && KelvardinV4::setting_file_value(row, game, user, &v))
            row.record.store(g_setting_records, v);
    }
}

// The environment variables of one stage of the start-up over the files' values; a value a variable cannot
// take is named on stderr and the files' value stays.
void land_env_values(EnvStage stage) {
    for (const Landing& l : kLandings) {
        if (l.env != stage) continue;
        const KelvardinV4::SettingDesc* row = KelvardinV4::setting_row(l.section, l.key);
        double v = 0;
        std::string refused;
        if (row && row->env && KelvardinV4::setting_env_value(*row, env(row->env), &v, &refused))
            (l.env_target.empty() ? l.target : l.env_target).set(v);
        else if (!refused.empty())
            std::fprintf(stderr, "%s\n", refused.c_str());
    }
    // The records' variables are the renderer's, read once its scale is fixed.
    if (stage != EnvStage::AfterScale) return;
    for (const KelvardinV4::SettingDesc& row : KelvardinV4::settings_table()) {
        double v = 0;
        if (row.record.set() && row.env && KelvardinV4::setting_env_value(row, env(row.env), &v))
            row.record.store(g_setting_records, v);
    }
}

// A value that settings.toml gave replaces the current one.
template <typename T, typename U>
void take(const KelvardinV4::Given<T>& setting, U& target) {
    if (setting.given) target = static_cast<U>(setting.value);
}

}  // namespace

void video_settings_from_game(const KelvardinV4::RuntimeConfig& rt) {
    land_file_values(&rt, nullptr);
    {
        const auto text = rt.post_shader.u8string();
        g_video_post_shader.assign(text.begin(), text.end());
    }
    g_video_pgxp_tolerance_set = rt.has_pgxp_tolerance;
    g_video_pgxp_position_fallback_set = rt.has_pgxp_position_fallback;
    g_video_renderer = rt.renderer;
    g_video_aspect_num = rt.aspect_ratio_num;
    g_video_aspect_den = rt.aspect_ratio_den;
}

int pad_hotkey_code(int code, int replacement) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return replacement;
}

void apply_user_settings(const fs::path& settings_file, const std::vector<fs::path>& roster, int game_players,
                         bool offer_vulkan, bool lock_mode, int game_p1_mode, int game_p2_mode,
                         const std::filesystem::path& exe_dir, SettingsLocals& l) {
    KelvardinV4::UserSettings s = KelvardinV4::load_user_settings(settings_file);
    if (!s.unreadable.empty()) {
        report_unreadable_settings(settings_file, s.unreadable);
        s = KelvardinV4::UserSettings{};
    } else if (s.syntax_error) {
        move_broken_settings_aside(settings_file);
        s = KelvardinV4::UserSettings{};
    }
    for (const std::string& line : s.refused) std::fprintf(stderr, "%s\n", line.c_str());
    const auto& v = s.video;
    if (v.renderer.given) {
        g_video_renderer = v.renderer.value;
        g_video_renderer_explicit = g_video_renderer != 0;
        if (g_video_renderer == 2 && !offer_vulkan) {
            g_video_renderer = 1;
            std::fprintf(stderr,
                         "kelvardin: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                         "using OpenGL.\n");
        }
    }
    // A scale given by settings.toml replaces a line request of the game's; one of its own stays.
    if (v.supersampling.given) g_video_internal_res = 0;
    land_file_values(nullptr, &s);
    if (v.fov_scale.given) {
        const double f = v.fov_scale.value;
        if (std::isfinite(f) && f > 0 && f <= 8)
            g_fov_scale = f;
        else
            std::fprintf(stderr, "kelvardin: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", f);
    }
    if (const char* fov = env("PSX_GTE_FOV_SCALE")) {
        double f = 0;
        if (parse_double(fov, &f) && f > 0 && f <= 8)
            g_fov_scale = f;
        else
            std::fprintf(stderr, "kelvardin: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", fov);
    }
    if (v.turbo_loads.given && v.turbo_loads.value)
        std::fprintf(stderr,
                     "kelvardin: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                     "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    take(v.fast_boot, l.fast_boot);
    take(v.bios_hle, l.bios_hle);
    if (v.aspect_ratio.given) {
        g_video_aspect_num = v.aspect_ratio.value.num;
        g_video_aspect_den = v.aspect_ratio.value.den;
    }
    const auto& h = s.hotkeys;
    if (h.save_state_menu_pad.given) g_hotkey_pad_save_state_menu = pad_hotkey_code(h.save_state_menu_pad.value, 2040);
    if (h.rewind_pad.given) g_hotkey_pad_rewind = pad_hotkey_code(h.rewind_pad.value, 1272);
    if (h.fast_forward_pad.given) g_hotkey_pad_fast_forward = pad_hotkey_code(h.fast_forward_pad.value, 1528);
    if (h.fast_forward_toggle_pad.given)
        g_hotkey_pad_fast_forward_toggle = pad_hotkey_code(h.fast_forward_toggle_pad.value, 0);

    if (s.bios.path.given && !s.bios.path.value.empty() && !l.bios_given) {
        l.bios_path = anchor_on_exe_dir(exe_dir, s.bios.path.value).string();
        l.bios_given = true;
    }
    if (s.disc.path.given && !l.disc_given) {
        l.settings_disc_path =
            s.disc.path.value.empty()
                ? fs::path()
                : normalize_disc_path_for_launch(KelvardinV4::host_resolve(exe_dir, s.disc.path.value));
    }
    if (!roster.empty() && s.disc.selected.given) {
        int idx = s.disc.selected.value;
        if (idx < 1) idx = 1;
        if (idx > int(roster.size())) idx = int(roster.size());
        l.disc_index = idx;
    }
    if (!l.disc_given && roster.size() >= 2) {
        if (s.disc.selected.given) {
            const fs::path p = resolve_selected_disc(roster, l.disc_index, l.settings_disc_path);
            if (!p.empty()) l.settings_disc_path = normalize_disc_path_for_launch(p);
        } else if (const int i = roster_index_for_disc(roster, l.settings_disc_path); i >= 0) {
            l.disc_index = i + 1;
        }
    }
    const auto& m = s.memcard;
    if (m.dir.given) l.memcard_dir = anchor_on_exe_dir(exe_dir, m.dir.value);
    if (m.card1.given) l.card1_path = anchor_on_exe_dir(exe_dir, m.card1.value);
    if (m.card2.given) l.card2_path = anchor_on_exe_dir(exe_dir, m.card2.value);
    l.card1_enabled = m.enable1.given ? m.enable1.value : 1;
    l.card2_enabled = m.enable2.given ? m.enable2.value : 1;

    const auto& c = s.controller;
    if (c.multitap_analog.given) sio_set_multitap_analog(c.multitap_analog.value);
    take(s.localization.language, l.language);
    if (c.has_device[0]) l.p1_device = c.device[0];
    if (c.has_device[1]) l.p2_device = c.device[1];
    if (c.has_mode[0]) l.p1_pad_mode = c.mode[0];
    if (c.has_mode[1]) l.p2_pad_mode = c.mode[1];
    if (c.has_deadzone[0]) l.p1_deadzone = c.port_deadzone[0];
    if (c.has_deadzone[1]) l.p2_deadzone = c.port_deadzone[1];
    take(c.deadzone, l.base_deadzone);
    host_input_state().offline_pad_count = game_players < 1 ? 1 : (game_players > 2 ? 2 : game_players);

    if (lock_mode) {
        l.p1_pad_mode = game_p1_mode;
        l.p2_pad_mode = game_p2_mode;
        if (l.p1_pad_mode == 2 && l.p2_pad_mode == 2) sio_set_multitap_analog(false);
    }

    if (g_auto_skip_fmv) {
        std::printf("kelvardin: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled) {
        std::printf("kelvardin: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        g_turbo_loads_enabled = false;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("kelvardin: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_frame_interpolation = g_frame_interpolation_fps = 0;
    }
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("kelvardin: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }

    // The environment over both files, after the legacy switches were cleared (it may turn them on again).
    land_env_values(EnvStage::AfterSettings);
    if (const char* e = env("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(e) != 0;
}

namespace {

// Precise geometry for the session: the settings' request, overridden by the session's own environment switches;
// the outcome is printed for the launcher.
PGXPSessionFlags arm_precise_geometry(bool netplay_requested, bool* mod_armed) {
    const PGXPSessionSettings request{g_video_geometry_correction,
                                      g_video_perspective_texturing,
                                      g_video_pgxp_cpu_mode,
                                      g_video_pgxp_tolerance,
                                      g_video_pgxp_position_fallback,
                                      g_video_pgxp_tolerance_set,
                                      g_video_pgxp_position_fallback_set,
                                      g_video_pgxp_preserve_projection,
                                      g_video_pgxp_mod_only,
                                      netplay_requested ? 1 : 0};
    PGXPSessionFlags flags{};
    PGXPSessionReport overrides{};
    psx_pgxp_session_arm(&flags, &request, &overrides);
    *mod_armed = overrides.mod_requested > 0;
    if (overrides.env_geometry >= 0) g_video_geometry_correction = overrides.env_geometry;
    if (overrides.env_perspective >= 0) g_video_perspective_texturing = overrides.env_perspective;
    if (overrides.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = overrides.env_cpu_mode;
    std::printf("ZORVANE_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", flags.geometry ? 1 : 0,
                flags.perspective ? 1 : 0, flags.cpu_tracking ? 1 : 0, flags.culling ? 1 : 0);
    std::fflush(stdout);
    return flags;
}

}  // namespace

void apply_renderer_settings(bool netplay_requested) {
    if (g_headless_opengl) g_video_renderer = 1;
    if (g_video_renderer == 2) {
        std::fprintf(stderr,
                     "kelvardin: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                     "instead.\n");
        g_video_renderer = 1;
    }
    const bool headless_sw = g_headless && !g_headless_opengl;
    int backend = headless_sw ? 0 : g_video_renderer;
    // A netplay session shows either OpenGL presenting a software raster (dual raster) or the software back end
    // at 1x; the dual mode itself is the session's to turn on.
    bool dual_raster = false;
    gl_renderer_set_cpu_auth_dual(0);
    if (!netplay_requested) {
        static const char* const kNames[] = {"software", "opengl", "vulkan"};
        const char* suffix =
            g_headless_opengl ? " (hidden context)" : (g_headless && g_video_renderer != 0 ? " (headless)" : "");
        std::printf("kelvardin: renderer backend requested: %s%s\n", kNames[backend], suffix);
    } else if (backend == 1) {
        // A session needs a CPU-authoritative picture: the software rasteriser at 1x decides, OpenGL presents.
        dual_raster = true;
        std::printf("kelvardin: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                    "readback)\n");
        std::printf("kelvardin: renderer backend requested: opengl (netplay dual-raster)\n");
    } else {
        backend = 0;
        std::printf("kelvardin: renderer backend requested: software (netplay sim)\n");
    }
    g_renderer_backend_requested = backend;
    // The OpenGL table is selected by the front end once its context runs; until then the software table
    // stands in (a selection now would only report it unavailable).
    gr_set_backend(backend == 1 ? 0 : backend);
    int fullscreen = zorvane_port.number("fullscreen", g_fullscreen);
    g_fullscreen = fullscreen < 0 ? 0 : (fullscreen > 2 ? 2 : fullscreen);
    gpu_init();

    land_env_values(EnvStage::BeforeScale);
    if (g_video_ss_milli != 1000)
        std::printf("kelvardin: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    // An output line request (settings, mod or environment) replaces the configured supersampling scale; match
    // display is measured again on the window's own display once it exists.
    apply_internal_resolution(psx_sdl_display_pixel_height(nullptr));
    if (g_video_scale < 1) g_video_scale = 1;
    // The limit of the back end chosen: the OpenGL context applies its own limits again when it starts.
    const bool opengl = g_renderer_backend_requested == 1;
    const int limit = opengl ? 32 : 4;
    if (g_video_scale > limit) {
        std::printf("kelvardin: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, limit,
                    opengl ? "opengl" : "software");
        g_video_scale = limit;
    }
    if (netplay_requested && dual_raster) {
        if (g_video_scale >= 2)
            std::printf("kelvardin: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
    } else if (netplay_requested) {
        if (g_video_scale >= 2)
            std::printf("kelvardin: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
        g_video_scale = 1;
    }
    g_video_requested_scale = g_video_scale;
    g_video_scale_applies = !netplay_requested || dual_raster;
    if (opengl) {
        // The OpenGL context sizes its surfaces from the scale it holds when it starts.
        GL_BACKEND.set_scale(g_video_scale);
    } else {
        video_scale_hand_over(g_video_scale);
    }

    // The renderer's environment, read before any of it is pushed (the pushes below only pass values on).
    land_env_values(EnvStage::AfterScale);
    if (const char* e = env("PSX_PRESENT_THREAD_SLOTS")) {
        const int n = std::atoi(e);
        g_present_thread_slots = n <= 0 ? 3 : n;
    }
    if (const char* e = env("PSX_RENDER_THREAD_FRAMES")) {
        const int n = std::atoi(e);
        g_render_thread_frames = n <= 0 ? 2 : n;
    }
    gr_set_texture_filter(g_video_texfilter);
    if (opengl) GL_BACKEND.set_texture_filter(g_video_texfilter);
    bool pgxp_mod = false;
    const PGXPSessionFlags precision = arm_precise_geometry(netplay_requested, &pgxp_mod);

    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("kelvardin: geometry correction %s, perspective texturing %s%s%s%s\n",
                    g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                    precision.culling ? ", precise culling" : "", pgxp_mod ? " (PGXP mod)" : "",
                    g_video_geometry_correction && g_video_requested_scale < 2
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
    // The record the landings filled; the scanlines and the aspect are presentation's own values (a hotkey and
    // the mods change them later), of which the renderer takes the start-up's state.
    KelvardinV4::RendererSettings& renderer = g_setting_records.renderer;
    renderer.scanlines = g_video_scanlines != 0;
    renderer.scanline_strength = g_video_scanline_strength;
    renderer.aspect_num = g_video_aspect_num;
    renderer.aspect_den = g_video_aspect_den;
    gl_renderer_apply_settings(&renderer);
    gpu_set_screen_kind(g_video_screen);
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) g_ws_engaged = 1;
    int ir_mode = 0;
    psx_video_resolution_info(&ir_mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (ir_mode != 0) {
        char lines[32];
        const char* label = psx_ir_label_for(ir_mode);
        if (!label) std::snprintf(lines, sizeof lines, "%d lines", ir_mode), label = lines;
        if (ir_mode == -1 && g_video_requested_scale < 2)
            std::printf("kelvardin: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, g_video_ref_lines);
        else
            std::printf("kelvardin: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, g_video_requested_scale);
    }
    if (g_video_requested_scale > 1 || g_video_texfilter)
        std::printf("kelvardin: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_requested_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen >= 1 && g_video_screen <= 3) {
        static const char* const kScreens[] = {"raw", "crt", "composite", "trinitron"};
        std::printf("kelvardin: screen-colour model %s\n", kScreens[g_video_screen]);
        // The model is drawn by the software present path; the OpenGL one shows the colours as they are.
        if (opengl)
            std::fprintf(stderr,
                         "kelvardin: the screen-colour model is drawn by the software renderer only; the OpenGL "
                         "renderer shows raw colours (--renderer software for the %s model)\n",
                         kScreens[g_video_screen]);
    }
}
