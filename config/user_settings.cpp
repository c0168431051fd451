// settings.toml reader. Forgiving by design: a missing file gives the defaults, a file that does not parse
// sets syntax_error, and a key of the wrong type or with an unacceptable value is skipped silently.
#include "config/config_internal.h"
#include "config/pref_parsers.h"
#include "config/user_settings.h"

namespace KelvardinV4 {

UserSettings::~UserSettings() = default;

namespace {

using namespace cfg;

// Runs f on the key's value when the key is present; any exception (a wrong type) skips the key.
template <typename F>
void with_key(const toml::value& section, const char* key, F&& f) {
    if (!section.contains(key)) return;
    try {
        f(section.at(key));
    } catch (const std::exception&) {
    }
}

template <typename T>
void accept(Given<T>& g, T v) {
    g.value = std::move(v);
    g.given = true;
}

void read_bool(const toml::value& s, const char* key, Given<bool>& g) {
    with_key(s, key, [&](const toml::value& v) { accept(g, v.as_boolean()); });
}

void read_int_range(const toml::value& s, const char* key, int64_t lo, int64_t hi, Given<int32_t>& g) {
    with_key(s, key, [&](const toml::value& v) {
        const int64_t n = v.as_integer();
        if (n >= lo && n <= hi) accept(g, static_cast<int32_t>(n));
    });
}

void read_choice(const toml::value& s, const char* key, std::initializer_list<std::pair<const char*, int32_t>> choices,
                 Given<int32_t>& g) {
    with_key(s, key, [&](const toml::value& v) {
        const std::string& text = v.as_string().str;
        if (text.empty()) return;
        for (const auto& c : choices)
            if (text == c.first) return accept(g, c.second);
    });
}

void read_text(const toml::value& s, const char* key, Given<std::string>& g) {
    with_key(s, key, [&](const toml::value& v) {
        const std::string& text = v.as_string().str;
        if (!text.empty()) accept(g, text);
    });
}

void read_path(const toml::value& s, const char* key, Given<std::filesystem::path>& g) {
    with_key(s, key, [&](const toml::value& v) {
        const std::string& text = v.as_string().str;
        if (!text.empty()) accept(g, std::filesystem::path(text));
    });
}

void read_resolution(const toml::value& s, const char* key, Given<int32_t>& g) {
    with_key(s, key, [&](const toml::value& v) {
        if (v.is_integer()) {
            const int64_t n = v.as_integer();
            if (n >= 2 && n <= 8640) accept(g, static_cast<int32_t>(n));
        } else if (v.is_string()) {
            int32_t code = 0;
            if (psx_ir_parse(v.as_string().str.c_str(), &code)) accept(g, code);
        }
    });
}

// The nearest candidate; a tie goes to the smaller one.
int32_t snap(int64_t v, std::initializer_list<int32_t> candidates) {
    int32_t best = *candidates.begin();
    uint64_t best_diff = UINT64_MAX;
    for (int32_t c : candidates) {
        const uint64_t diff = v > c ? static_cast<uint64_t>(v - c) : static_cast<uint64_t>(c - v);
        if (diff < best_diff) {
            best = c;
            best_diff = diff;
        }
    }
    return best;
}

void read_video(const toml::value& s, UserSettings::Video& v) {
    read_choice(s, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, v.renderer);
    read_int_range(s, "supersampling", 1, 32, v.supersampling);
    read_resolution(s, "internal_resolution", v.internal_resolution);
    read_bool(s, "dynamic_resolution", v.dynamic_resolution);
    read_resolution(s, "dynamic_resolution_min", v.dynamic_resolution_min);
    read_int_range(s, "window_width", 640, 7680, v.window_width);
    read_bool(s, "antialiasing", v.antialiasing);
    read_choice(s, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}}, v.texture_filtering);
    read_choice(s, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, v.fmv_filter);
    read_bool(s, "geometry_correction", v.geometry_correction);
    read_bool(s, "perspective_texturing", v.perspective_texturing);
    read_choice(s, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, v.crt_filter);
    read_bool(s, "scanlines", v.scanlines);
    with_key(s, "scanline_strength", [&](const toml::value&) {
        double d = toml_number(s, "scanline_strength");
        if (d < 0.0) d = 0.0;
        if (d > 1.0) d = 1.0;
        accept(v.scanline_strength, d);
    });
    with_key(s, "fov_scale", [&](const toml::value& x) {
        if (x.is_integer())
            accept(v.fov_scale, static_cast<double>(x.as_integer()));
        else
            accept(v.fov_scale, x.as_floating());
    });
    read_bool(s, "auto_skip_fmv", v.auto_skip_fmv);
    read_bool(s, "turbo_loads", v.turbo_loads);
    read_bool(s, "fast_boot", v.fast_boot);
    read_bool(s, "bios_hle", v.bios_hle);
    with_key(s, "fullscreen", [&](const toml::value& x) {
        if (x.is_integer()) {
            const int64_t n = x.as_integer();
            accept(v.fullscreen, (n == 0 || n == 1 || n == 2) ? static_cast<int32_t>(n) : 0);
        } else {
            accept(v.fullscreen, x.as_boolean() ? 1 : 0);
        }
    });
    read_bool(s, "low_latency_input", v.low_latency_input);
    read_bool(s, "render_thread", v.render_thread);
    read_bool(s, "present_thread", v.present_thread);
    read_bool(s, "frame_generation", v.frame_generation);
    read_choice(s, "vsync", {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}},
                v.vsync);
    read_bool(s, "frame_interpolation", v.frame_interpolation);
    with_key(s, "frame_interpolation_fps", [&](const toml::value& x) {
        const int64_t n = x.as_integer();
        if (n == 0 || (n >= 90 && n <= INT32_MAX)) accept(v.frame_interpolation_fps, static_cast<int32_t>(n));
    });
    with_key(s, "aspect_ratio", [&](const toml::value& x) {
        AspectRatio ar;
        if (parse_aspect_ratio(x.as_string().str, &ar.num, &ar.den)) accept(v.aspect_ratio, ar);
    });
    read_bool(s, "adaptive_view", v.adaptive_view);
    read_bool(s, "rewind", v.rewind);
    with_key(s, "rewind_depth", [&](const toml::value& x) {
        accept(v.rewind_depth, snap(x.as_integer(), {50, 100, 150, 200}));
    });
    with_key(s, "rewind_interval", [&](const toml::value& x) {
        accept(v.rewind_interval, snap(x.as_integer(), {1, 4, 8, 12, 15}));
    });
}

void read_controller(const toml::value& s, UserSettings::Controller& c) {
    for (int p = 0; p < UserSettings::Controller::kPorts; ++p) {
        with_key(s, kDevKeys[p], [&](const toml::value& v) {
            const std::string& text = v.as_string().str;
            if (text.empty()) return;
            c.device[p] = text;
            c.has_device[p] = true;
        });
        with_key(s, kAnalogKeys[p], [&](const toml::value& v) {
            c.mode[p] = v.as_boolean() ? 1 : 2;
            c.has_mode[p] = true;
        });
        with_key(s, kModeKeys[p], [&](const toml::value& v) {
            const std::string& text = v.as_string().str;
            if (text.empty()) return;
            c.mode[p] = pad_mode_from_settings_string(text, 1);
            c.has_mode[p] = true;
        });
        with_key(s, kDzKeys[p], [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n < 0 || n > 32767) return;
            c.port_deadzone[p] = static_cast<int32_t>(n);
            c.has_deadzone[p] = true;
        });
    }
    read_bool(s, "multitap", c.multitap);
    read_bool(s, "multitap_analog", c.multitap_analog);
    read_int_range(s, "deadzone", 0, 32767, c.deadzone);
    if (c.deadzone.given) {
        for (int p = 0; p < UserSettings::Controller::kPorts; ++p) {
            if (c.has_deadzone[p]) continue;
            c.port_deadzone[p] = c.deadzone.value;
            c.has_deadzone[p] = true;
        }
    }
}

// A section bound to something other than a table cannot hold settings; it is skipped like a missing one.
const toml::value* section(const toml::value& root, const char* name) {
    if (!root.contains(name)) return nullptr;
    const toml::value& v = root.at(name);
    return v.is_table() ? &v : nullptr;
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return s;
    // A file that is no regular file (a folder, a FIFO, a device) or is too large is not a syntax error: it is
    // named for what it is and left where it is.
    std::string bytes;
    s.unreadable = read_file_problem(path, bytes);
    if (!s.unreadable.empty()) return s;
    toml::value root;
    try {
        root = parse_toml_text(bytes, path);
        if (!root.is_table()) throw std::runtime_error("not a table");
    } catch (const std::exception&) {
        s.syntax_error = true;
        return s;
    }

    if (const toml::value* t = section(root, "video")) read_video(*t, s.video);
    if (const toml::value* t = section(root, "audio")) {
        with_key(*t, "frequency", [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n == 32000 || n == 32040 || n == 44100 || n == 48000)
                accept(s.audio.frequency, static_cast<int32_t>(n));
        });
        read_bool(*t, "spu_hq", s.audio.spu_hq);
    }
    if (const toml::value* t = section(root, "hotkeys")) {
        read_int_range(*t, "rewind_pad", 0, 2098151, s.hotkeys.rewind_pad);
        read_int_range(*t, "save_state_menu_pad", 0, 2098151, s.hotkeys.save_state_menu_pad);
        read_int_range(*t, "fast_forward_pad", 0, 2098151, s.hotkeys.fast_forward_pad);
        read_int_range(*t, "fast_forward_toggle_pad", 0, 2098151, s.hotkeys.fast_forward_toggle_pad);
    }
    if (const toml::value* t = section(root, "launcher")) read_bool(*t, "skip_launcher", s.launcher.skip_launcher);
    if (const toml::value* t = section(root, "netplay")) {
        read_text(*t, "player_name", s.netplay.player_name);
        read_text(*t, "lobby_url", s.netplay.lobby_url);
    }
    if (const toml::value* t = section(root, "bios")) read_path(*t, "path", s.bios.path);
    if (const toml::value* t = section(root, "disc")) {
        read_path(*t, "path", s.disc.path);
        with_key(*t, "selected", [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n <= INT32_MAX) accept(s.disc.selected, n < 1 ? 1 : static_cast<int32_t>(n));
        });
    }
    if (const toml::value* t = section(root, "memcard")) {
        read_path(*t, "dir", s.memcard.dir);
        read_path(*t, "card1", s.memcard.card1);
        read_path(*t, "card2", s.memcard.card2);
        read_bool(*t, "enable1", s.memcard.enable1);
        read_bool(*t, "enable2", s.memcard.enable2);
    }
    if (const toml::value* t = section(root, "localization")) read_text(*t, "language", s.localization.language);
    if (const toml::value* t = section(root, "tamblin_timing")) {
        with_key(*t, "mode", [&](const toml::value& v) {
            const std::string mode = lower_ascii(v.as_string().str);
            for (const char* m : {"off", "easy", "stock", "medium", "custom", "permissive"})
                if (mode == m) return accept(s.tamblin_timing.mode, mode);
        });
        read_int_range(*t, "extra_early", 0, 60, s.tamblin_timing.extra_early);
        read_int_range(*t, "extra_late", 0, 60, s.tamblin_timing.extra_late);
    }
    if (const toml::value* t = section(root, "controller")) read_controller(*t, s.controller);
    return s;
}

}  // namespace KelvardinV4
