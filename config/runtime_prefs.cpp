// The preference blocks of game.toml ([localization], [runtime], [tamblin_timing], [timing], [video],
// [audio], [controller]) read into the RuntimeConfig record. Messages name the block, not the file.
#include <cstdio>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"
#include "config/pref_parsers.h"
#include "config/settings_table.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;
namespace fs = std::filesystem;

// The value as TOML gave it, for messages: an integer in decimal, a float, or a string without quotes.
std::string shown(const toml::value& v) {
    if (v.is_integer()) return fmt::format("{}", v.as_integer());
    if (v.is_floating()) return fmt::format("{}", v.as_floating());
    if (v.is_string()) return v.as_string().str;
    return toml::format(v);
}

// An integer key tested as unsigned against lo..hi; returns the value or throws the message with {} = value.
int64_t ranged(const toml::value& t, const char* key, uint64_t lo, uint64_t hi, const char* message) {
    const int64_t v = integer(at(t, key));
    if (!in_range_u(v, lo, hi)) fail(fmt::format(fmt::runtime(message), v));
    return v;
}

// A number key read as a float or an integer; any other type fails with toml11's cast error.
double number_cast(const toml::value& v) {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return toml::get<double>(v);
}

void read_localization(const toml::value& t, RuntimeConfig& rc) {
    opt_str(t, "language", rc.language);
    opt_str(t, "default", rc.language);
    if (!has(t, "languages")) return;
    const toml::value& langs = at(t, "languages");
    if (!langs.is_array()) return;
    for (const toml::value& e : langs.as_array()) {
        if (!has(e, "code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = str(at(e, "code"));
        opt.label = opt.code;
        opt_str(e, "label", opt.label);
        if (opt.code.empty()) continue;
        rc.languages.push_back(std::move(opt));
    }
}

void parse_warm_cd_route(RuntimeConfig& rc, const toml::value& route, const std::string& label) {
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    const int64_t arm = integer(at(route, "arm_lba"));
    if (!in_range_u(arm, 0, 0x7FFFFFFF)) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    r.arm_lba = static_cast<int32_t>(arm);
    const toml::value& lbas = at(route, "lbas");
    if (!lbas.is_array() || lbas.as_array().empty() || lbas.as_array().size() > 64)
        fail(label + " lbas must contain 1..64 entries");
    for (const toml::value& e : lbas.as_array()) {
        const int64_t lba = integer(e);
        if (!in_range_u(lba, 0, 0x7FFFFFFF)) fail(fmt::format("{} LBA out of range: {}", label, lba));
        r.lbas.push_back(static_cast<int32_t>(lba));
    }
    if (has(route, "instant_max_per_frame")) {
        const int64_t v = integer(at(route, "instant_max_per_frame"));
        if (!in_range_u(v, 1, 4096)) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, v));
        r.instant_max_per_frame = static_cast<int32_t>(v);
    }
    for (const RuntimeConfig::WarmCdRoute& other : rc.warm_cd_routes)
        if (other.arm_lba == r.arm_lba && other.lbas.front() == r.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, r.arm_lba, r.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(r));
}

void validate_persist_dir(const std::string& dir) {
    const char* label = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", label));
    if (!dir.empty()) {
        const char c0 = dir[0];
        const bool sep0 = c0 == '/' || c0 == '\\';
        const bool letter0 = (c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z');
        if (dir.size() >= 2 && dir[1] == ':' ? (letter0 || sep0) : sep0)
            fail(fmt::format("{} must be project-relative", label));
    }
    size_t start = 0;
    while (start <= dir.size()) {
        const size_t end = dir.find_first_of("/\\", start);
        const std::string part = dir.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") fail(fmt::format("{} must stay inside the project", label));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void read_runtime(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    opt_str(t, "language", rc.language);
    if (has(t, "debug_port")) {
        rc.debug_port = static_cast<uint16_t>(
            ranged(t, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}"));
        rc.has_debug_port = true;
    }
    if (has(t, "window_title")) {
        rc.window_title = str(at(t, "window_title"));
        rc.has_window_title = true;
    }
    if (has(t, "controller")) {
        const std::string c = lower_ascii(str(at(t, "controller")));
        if (c != "digital" && c != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        rc.controller = c;
        rc.has_controller = true;
    }
    if (has(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, str(at(t, "memcard_dir")));
        rc.has_memcard_dir = true;
    }
    if (has(t, "disc_speed")) {
        rc.disc_speed = str(at(t, "disc_speed"));
        rc.has_disc_speed = true;
    }
    if (has(t, "instant_max_per_frame")) {
        rc.instant_max_per_frame = static_cast<int32_t>(
            ranged(t, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}"));
        rc.has_instant_max_per_frame = true;
    }
    if (has(t, "warm_cd_route")) {
        std::fputs("kelvardin: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        parse_warm_cd_route(rc, at(t, "warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (has(t, "warm_cd_routes")) {
        const toml::value& routes = at(t, "warm_cd_routes");
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const toml::value& e : routes.as_array()) {
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            parse_warm_cd_route(rc, e, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++));
        }
    }
    opt_bool(t, "fast_boot", rc.fast_boot);
    opt_bool(t, "zidizedo", rc.zidizedo);
    opt_bool(t, "bios_hle", rc.bios_hle);
    opt_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    opt_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    opt_bool(t, "hle_scheduler", rc.hle_scheduler);
    opt_bool(t, "overlay_cache", rc.overlay_cache);
    opt_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (has(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = str(at(t, "overlay_capture_persist_dir"));
        validate_persist_dir(rc.overlay_capture_persist_dir);
    }
    if (has(t, "turbo_loads")) {
        rc.turbo_loads = boolean(at(t, "turbo_loads"));
        rc.has_turbo_loads = true;
    }
    if (has(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = boolean(at(t, "offer_turbo_loads"));
        rc.has_offer_turbo_loads = true;
    }
    opt_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    opt_bool(t, "idle_skip", rc.idle_skip);
    if (has(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = str(at(t, "overlay_autocompile_cmd"));
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (has(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = str(at(t, "overlay_autocompile_cmd_tcc"));
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    opt_str(t, "overlay_backend", rc.overlay_backend);
    if (has(t, "overlay_region_floor")) {
        const toml::value& v = at(t, "overlay_region_floor");
        uint32_t floor = 0;
        if (v.is_string()) {
            floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = v.as_integer();
            if (!in_range_u(n, 0, 0xFFFFFFFFu))
                fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                                 "prefix allowed): {}",
                                 n));
            floor = static_cast<uint32_t>(n);
        }
        const uint32_t page = floor & 0x1FFF0000u;
        if (page < 0x10000u || page > 0x7F0000u)
            fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                             "prefix allowed): 0x{:08X}",
                             floor));
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    if (has(t, "overlay_native_block"))
        for (uint32_t v : hex_list(at(t, "overlay_native_block"), "runtime.overlay_native_block"))
            rc.overlay_native_block.push_back(v);
}

int32_t parse_tamblin_timing_offset(const toml::value& t, const char* key) {
    const int64_t v = integer(at(t, key));
    if (!in_range_u(v, 0, 60)) fail(fmt::format("[tamblin_timing] {} out of range (0..60): {}", key, v));
    return static_cast<int32_t>(v);
}

void read_tamblin_timing(const toml::value& t, RuntimeConfig& rc) {
    rc.has_tamblin_timing = true;
    if (has(t, "mode")) rc.tamblin_timing.mode = lower_ascii(str(at(t, "mode")));
    if (has(t, "extra_early")) rc.tamblin_timing.extra_early = parse_tamblin_timing_offset(t, "extra_early");
    if (has(t, "extra_late")) rc.tamblin_timing.extra_late = parse_tamblin_timing_offset(t, "extra_late");
}

uint32_t parse_gate_word(const toml::value& pred, const char* key) {
    const int64_t v = integer(toml::find(pred, key));
    if (!in_range_u(v, 0, 0xFFFFFFFFu))
        fail(std::string("[timing] guest_cycle_scale_gate: ") + key + " must be 0..0xFFFFFFFF");
    return static_cast<uint32_t>(v);
}

void read_timing(const toml::value& t, RuntimeConfig& rc) {
    if (has(t, "guest_cycle_scale")) {
        const int64_t v = integer(at(t, "guest_cycle_scale"));
        if (!in_range_u(v, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<int32_t>(v);
    }
    opt_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    if (!has(t, "guest_cycle_scale_gate")) return;
    const toml::value& gate = at(t, "guest_cycle_scale_gate");
    std::vector<const toml::value*> preds;
    if (gate.is_array())
        for (const toml::value& e : gate.as_array()) preds.push_back(&e);
    else
        preds.push_back(&gate);
    if (preds.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value* p : preds) {
        RuntimeConfig::GuestCycleScaleGatePred g;
        g.addr = parse_gate_word(*p, "addr");
        g.value = parse_gate_word(*p, "value");
        if (has(*p, "size")) g.size = parse_gate_word(*p, "size");
        if (has(*p, "mask")) g.mask = parse_gate_word(*p, "mask");
        const bool size_ok = g.size == 1 || g.size == 2 || g.size == 4;
        if (!size_ok || (g.addr & ((g.size - 1u) | 0x1F800000u)) != 0)
            fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        rc.guest_cycle_scale_gate.push_back(g);
    }
}

struct Choice {
    const char* text;
    int32_t code;
};

// A string key compared exactly against the choices; message gets the given string.
void choice(const toml::value& t, const char* key, std::initializer_list<Choice> choices, const char* message,
            int32_t& out) {
    if (!has(t, key)) return;
    const std::string& s = str(at(t, key));
    for (const Choice& c : choices) {
        if (s == c.text) {
            out = c.code;
            return;
        }
    }
    fail(fmt::format(fmt::runtime(message), s));
}

// A line request; with `scale`, a scale text ("2x") is taken as the internal scale instead, and no line request.
void resolution(const toml::value& t, const char* key, const char* message, int32_t& out, int32_t* scale = nullptr) {
    if (!has(t, key)) return;
    const toml::value& v = at(t, key);
    if (v.is_integer()) {
        const int64_t n = v.as_integer();
        if (n < 2 || n > 8640) fail(message);
        out = static_cast<int32_t>(n);
    } else if (v.is_string()) {
        int32_t code = 0;
        if (psx_ir_parse(v.as_string().str.c_str(), &code)) {
            out = code;
        } else if (const int32_t n = scale ? setting_parse_scale(v.as_string().str) : 0) {
            *scale = n;
            out = 0;
        } else {
            fail(message);
        }
    } else {
        fail(message);
    }
}

void int_range(const toml::value& t, const char* key, uint64_t lo, uint64_t hi, const char* message, int32_t& out) {
    if (has(t, key)) out = static_cast<int32_t>(ranged(t, key, lo, hi, message));
}

void read_video(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    int_range(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    int_range(t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
              rc.depth24_trailing_margin);
    resolution(t, "internal_resolution",
               "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
               "lines",
               rc.internal_resolution, &rc.supersampling);
    opt_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    resolution(t, "dynamic_resolution_min",
               "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
               "lines",
               rc.dynamic_resolution_min);
    int_range(t, "resolution_reference_lines", 120, 1024,
              "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    int_range(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    opt_bool(t, "antialiasing", rc.antialiasing);
    choice(t, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
           "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", rc.antialiasing_mode);
    if (has(t, "bloom")) {
        const toml::value& v = at(t, "bloom");
        const double d = number_cast(v);
        if (!(d >= 0.0 && d <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", shown(v)));
        rc.bloom = static_cast<float>(d);
    }
    if (has(t, "post_shader")) {
        const std::string& s = str(at(t, "post_shader"));
        if (!s.empty()) rc.post_shader = host_resolve(project_root, s);
    }
    if (has(t, "supersample")) {
        const toml::value& v = at(t, "supersample");
        const double d = number_cast(v);
        if (!(d >= 1.0 && d <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", shown(v)));
        rc.supersample = static_cast<int32_t>(d * 1000.0 + 0.5);
    }
    choice(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
           "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", rc.texture_filtering);
    choice(t, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
           "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", rc.fmv_filter);
    choice(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
           "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", rc.renderer);
    opt_bool(t, "offer_vulkan", rc.offer_vulkan);
    opt_bool(t, "geometry_correction", rc.geometry_correction);
    opt_bool(t, "perspective_texturing", rc.perspective_texturing);
    opt_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (has(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    if (has(t, "pgxp_position_fallback")) {
        rc.pgxp_position_fallback = boolean(at(t, "pgxp_position_fallback"));
        rc.has_pgxp_position_fallback = true;
    }
    opt_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    opt_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    choice(t, "texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
           rc.texture_lod);
    if (has(t, "anisotropic_filtering")) {
        const int64_t raw = integer(at(t, "anisotropic_filtering"));
        const int32_t v = low32(raw);
        if (static_cast<uint32_t>(v) < 1u || static_cast<uint32_t>(v) > 16u)
            fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", raw));
        rc.anisotropic_filtering = v;
    }
    opt_bool(t, "accurate_blending", rc.accurate_blending);
    choice(t, "dithering", {{"on", 1}, {"fine", 2}, {"off", 0}, {"scaled", 1}},
           "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    opt_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    opt_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    if (has(t, "pgxp_seam")) {
        const std::string& s = str(at(t, "pgxp_seam"));
        if (s == "off")
            rc.pgxp_seam = 0;
        else if (s == "fine")
            rc.pgxp_seam = 1;
        else if (s == "wide")
            rc.pgxp_seam = 2;
        else
            fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    }
    opt_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    choice(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
           "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    opt_bool(t, "scanlines", rc.scanlines);
    if (has(t, "scanline_strength")) {
        double s = toml_number(t, "scanline_strength");
        if (s < 0.0) s = 0.0;
        if (s > 1.0) s = 1.0;
        rc.scanline_strength = s;
    }
    opt_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    opt_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    opt_i32(t, "fmv_skip_total_table", rc.fmv_skip_total_table);
    opt_i32(t, "fmv_skip_movie_id", rc.fmv_skip_movie_id);
    opt_i32(t, "fmv_skip_end_total", rc.fmv_skip_end_total);
    opt_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (has(t, "fmv_skip_no_xa_hold")) {
        rc.fmv_skip_no_xa_hold = low32(integer(at(t, "fmv_skip_no_xa_hold")));
        if (rc.fmv_skip_no_xa_hold < 4 || rc.fmv_skip_no_xa_hold > 3600)
            fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    }
    opt_bool(t, "low_latency_input", rc.low_latency_input);
    opt_bool(t, "texture_window_batching", rc.texture_window_batching);
    opt_bool(t, "render_thread", rc.render_thread);
    opt_bool(t, "present_thread", rc.present_thread);
    opt_bool(t, "frame_generation", rc.frame_generation);
    choice(t, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
           "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    choice(t, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
           "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", rc.vsync);
    opt_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (has(t, "frame_interpolation_fps")) {
        const int32_t v = low32(integer(at(t, "frame_interpolation_fps")));
        if (v != 0 && v < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = v;
    }
    opt_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string& s = str(at(t, "aspect_ratio"));
        if (!parse_aspect_ratio(s, &rc.aspect_ratio_num, &rc.aspect_ratio_den))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                             "\"4:3\", \"16:9\"): {}",
                             s));
    }
}

void read_audio(const toml::value& t, RuntimeConfig& rc) {
    int_range(t, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", rc.buffer_ms);
    opt_bool(t, "spu_hq", rc.spu_hq);
}

void read_controller(const toml::value& t, RuntimeConfig& rc) {
    auto set_mode = [&](int32_t* a, int32_t* b, int32_t mode) {
        if (a) *a = mode;
        if (b) *b = mode;
        rc.has_pad_modes = true;
    };
    if (has(t, "default_analog")) set_mode(&rc.p1_mode, &rc.p2_mode, boolean(at(t, "default_analog")) ? 1 : 2);
    if (has(t, "p1_analog")) set_mode(&rc.p1_mode, nullptr, boolean(at(t, "p1_analog")) ? 1 : 2);
    if (has(t, "p2_analog")) set_mode(&rc.p2_mode, nullptr, boolean(at(t, "p2_analog")) ? 1 : 2);
    if (has(t, "default_mode")) set_mode(&rc.p1_mode, &rc.p2_mode, pad_mode_from_string(str(at(t, "default_mode")), 1));
    if (has(t, "p1_mode")) set_mode(&rc.p1_mode, nullptr, pad_mode_from_string(str(at(t, "p1_mode")), 1));
    if (has(t, "p2_mode")) set_mode(&rc.p2_mode, nullptr, pad_mode_from_string(str(at(t, "p2_mode")), 1));
    if (has(t, "p1_device")) {
        rc.p1_device = str(at(t, "p1_device"));
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (has(t, "p2_device")) {
        rc.p2_device = str(at(t, "p2_device"));
        rc.has_p2_device = !rc.p2_device.empty();
    }
    opt_bool(t, "lock_mode", rc.lock_mode);
    opt_bool(t, "lock_device", rc.lock_device);
    if (has(t, "deadzone")) {
        rc.deadzone =
            static_cast<int32_t>(ranged(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}"));
        rc.has_deadzone = true;
    }
    if (has(t, "multitap_port")) {
        rc.multitap_port =
            static_cast<int32_t>(ranged(t, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}"));
        rc.has_multitap_port = true;
    }
    if (has(t, "multitap")) {
        rc.multitap = boolean(at(t, "multitap"));
        rc.has_multitap = true;
    }
    if (has(t, "multitap_analog")) {
        rc.multitap_analog = boolean(at(t, "multitap_analog"));
        rc.has_multitap_analog = true;
    }
    opt_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (has(t, "direct_shortcut")) {
        rc.direct_shortcut = str(at(t, "direct_shortcut"));
        const std::string& s = rc.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             s));
        if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = str(at(t, "direct_shortcut_button"));
    }
    if (has(t, "anti_deadzone")) {
        rc.anti_deadzone = static_cast<int32_t>(
            ranged(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}"));
        rc.has_anti_deadzone = true;
    }
}

}  // namespace

namespace cfg {

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
    RuntimeConfig rc;
    if (has(root, "localization")) read_localization(at(root, "localization"), rc);
    if (has(root, "runtime")) read_runtime(at(root, "runtime"), project_root, rc);
    if (has(root, "tamblin_timing")) read_tamblin_timing(at(root, "tamblin_timing"), rc);
    if (has(root, "timing")) read_timing(at(root, "timing"), rc);
    if (has(root, "video")) read_video(at(root, "video"), project_root, rc);
    if (has(root, "audio")) read_audio(at(root, "audio"), rc);
    if (has(root, "controller")) read_controller(at(root, "controller"), rc);
    return rc;
}

}  // namespace cfg
}  // namespace KelvardinV4
