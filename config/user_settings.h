// settings.toml: its record and its reader. The reader never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvardinV4 {

// ---- settings.toml ----------------------------------------------------------------------------------------

// One setting: whether the file gave an accepted value, and that value (the default while not given).
template <typename T>
struct Given {
    bool given = false;
    T value{};
};

struct AspectRatio {
    int32_t num = 4;
    int32_t den = 3;
};

struct UserSettings {
    bool syntax_error = false;
    // Why the file there could not be read ("is a FIFO, not a regular file"), empty when it was read or is
    // missing; the settings are then the defaults.
    std::string unreadable;
    // One line for each value the file gave that its key cannot take (file, key, value and what is accepted);
    // the setting keeps its default.
    std::vector<std::string> refused;

    struct Video {
        Given<int32_t> renderer{false, 1};
        Given<int32_t> supersampling{false, 1};
        Given<int32_t> internal_resolution{false, 0};
        Given<bool> dynamic_resolution{false, false};
        Given<int32_t> dynamic_resolution_min{false, 720};
        Given<int32_t> window_width{false, 1280};
        Given<bool> antialiasing{false, true};
        Given<int32_t> texture_filtering{false, 0};
        Given<int32_t> fmv_filter{false, 0};
        Given<bool> geometry_correction{false, false};
        Given<bool> perspective_texturing{false, false};
        Given<int32_t> crt_filter{false, 0};
        Given<bool> scanlines{false, false};
        Given<double> scanline_strength{false, 0.5};
        Given<double> fov_scale{false, 1.0};
        Given<bool> auto_skip_fmv{false, false};
        Given<bool> turbo_loads{false, false};
        Given<bool> fast_boot{false, false};
        Given<bool> bios_hle{false, false};
        Given<int32_t> fullscreen{false, 0};
        Given<bool> low_latency_input{false, true};
        Given<bool> render_thread{false, false};
        Given<bool> present_thread{false, false};
        Given<bool> frame_generation{false, false};
        Given<int32_t> vsync{false, 1};
        Given<bool> frame_interpolation{false, false};
        Given<int32_t> frame_interpolation_fps{false, 0};
        Given<AspectRatio> aspect_ratio;
        Given<bool> adaptive_view{false, false};
        Given<bool> rewind{false, false};
        Given<int32_t> rewind_depth{false, 50};
        Given<int32_t> rewind_interval{false, 15};
    } video;
    struct Launcher {
        Given<bool> skip_launcher{false, false};
    } launcher;
    struct Netplay {
        Given<std::string> player_name;
        Given<std::string> lobby_url;
    } netplay;
    struct Hotkeys {
        Given<int32_t> rewind_pad{false, 1272};
        Given<int32_t> save_state_menu_pad{false, 2040};
        Given<int32_t> fast_forward_pad{false, 1528};
        Given<int32_t> fast_forward_toggle_pad{false, 0};
    } hotkeys;
    struct Audio {
        Given<bool> spu_hq{false, false};
        Given<int32_t> frequency{false, 44100};
    } audio;
    struct Bios {
        Given<std::filesystem::path> path;
    } bios;
    struct Disc {
        Given<std::filesystem::path> path;
        Given<int32_t> selected{false, 1};
    } disc;
    struct Memcard {
        Given<std::filesystem::path> dir;
        Given<std::filesystem::path> card1;
        Given<std::filesystem::path> card2;
        Given<bool> enable1{false, true};
        Given<bool> enable2{false, true};
    } memcard;
    struct Controller {
        static constexpr int kPorts = 5;
        bool has_device[kPorts] = {};
        std::string device[kPorts] = {"keyboard", "none", "none", "none", "none"};
        bool has_mode[kPorts] = {};
        int32_t mode[kPorts] = {1, 1, 1, 1, 1};
        bool has_deadzone[kPorts] = {};
        int32_t port_deadzone[kPorts] = {3277, 3277, 3277, 3277, 3277};
        Given<int32_t> deadzone{false, 3277};
        Given<bool> multitap{false, true};
        Given<bool> multitap_analog{false, true};
    } controller;
    struct Localization {
        Given<std::string> language{false, "en"};
    } localization;
    struct TamblinTiming {
        Given<std::string> mode{false, "stock"};
        Given<int32_t> extra_early{false, 0};
        Given<int32_t> extra_late{false, 0};
    } tamblin_timing;

    ~UserSettings();
};

// Reads settings.toml; a missing file gives the defaults, a file that does not parse sets syntax_error, one
// that cannot be read sets unreadable.
UserSettings load_user_settings(const std::filesystem::path& path);

}  // namespace KelvardinV4
