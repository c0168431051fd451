// Configuration: the records of game.toml, settings.toml, game_options.toml and BIOS profiles, their
// loaders, the preference value parsers, the settings writer, the game-options persistence store and the
// overlay code-generation hash.
//
// The loaders of game.toml, game_options.toml and BIOS profiles throw std::runtime_error whose text begins
// with the file path (a few block messages name the block instead); toml11's own key and type errors pass
// through unchanged. The settings.toml reader never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KelvardinV4 {

// ---- Site records of game.toml ---------------------------------------------------------------------------
// Addresses are kept as written; duplicate checks compare physical addresses (address & 0x1FFFFFFF).

struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // the forced outcome of the compare, 0 or 1
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t operand = 0;  // 0 = rs, 1 = rt
    int32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

struct DrawDistanceClampSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;  // 1..31
    int32_t max = 0;
};

// ---- Preference record (the seven preference blocks of game.toml) -----------------------------------------

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas;
        int32_t instant_max_per_frame = 32;
    };
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0;
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };
    struct TamblinTiming {
        std::string mode = "stock";
        int32_t extra_early = 0;
        int32_t extra_late = 0;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool zidizedo = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_tamblin_timing = false;
    TamblinTiming tamblin_timing;
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // 0 = not set
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t window_width = 0;  // 0 = not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    int32_t supersample = 1000;  // thousandths
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;  // 0 off, 1 mipmap
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;  // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
    int32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 0 off, 1 on, 2 vrr, -1 adaptive
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_ratio_num = 4;
    int32_t aspect_ratio_den = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_modes = false;
    int32_t p1_mode = 1;  // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

// ---- game.toml --------------------------------------------------------------------------------------------
// Grouped by section; each field is named after the key that fills it.

struct GameConfig {
    std::filesystem::path config_path;  // absolute
    std::filesystem::path project_root;

    struct Game {
        std::string name;
        std::string id;
        std::string region;
        int32_t players = 1;
        std::filesystem::path exe;
        uint32_t load_address = 0;
        uint32_t entry_pc = 0;
        uint32_t text_size = 0;
        uint32_t stack_base = 0;
        std::vector<std::filesystem::path> discs;
        std::vector<std::string> disc_serials;
        bool has_disc_crc = false;
        uint32_t disc_crc = 0;
        std::string disc_sha1;
    } game;

    struct Netplay {
        bool require_cue = false;
        int32_t required_tracks = 0;
        bool has_required_leadout_lba = false;
        uint32_t required_leadout_lba = 0;
        std::string required_disc_fp;
        std::vector<std::string> required_disc_fps;
        std::string local_viewport;
        std::string local_viewport_aspect;
        std::string local_viewport_renderer;
        std::vector<uint32_t> local_viewport_width_sites;
        uint32_t local_viewport_state_addr = 0;
        std::vector<uint32_t> local_viewport_state_values;
        bool content_negotiation = false;
    } netplay;

    struct Recompiler {
        std::filesystem::path seeds;
        std::filesystem::path bios_thunks;
        std::filesystem::path bios_config;
        std::filesystem::path out_dir;
        bool strict = true;
        std::string discovery = "whole-image";
        std::string out_stem;
        std::vector<RecompilerPatch> patch;
        std::vector<uint32_t> mod_function_entry_funcs;
        std::vector<uint32_t> mod_instruction_sites;
        std::vector<uint32_t> hot_funcs;
        bool load_charge_batch = false;
        std::vector<uint32_t> load_charge_batch_funcs;
    } recompiler;

    RuntimeConfig runtime;

    struct DataShards {
        std::vector<uint32_t> funcs;
    } data_shards;

    struct LoadAccel {
        struct VsyncQuery {
            uint32_t func = 0;
            uint32_t counter_addr = 0;
            uint32_t gpustat_ptr_addr = 0;
            uint32_t timer1_ptr_addr = 0;
            uint32_t timer1_cache_addr = 0;
            std::vector<uint32_t> event_horizon_sites;
            std::vector<uint32_t> event_horizon_extra_sites;
            bool event_horizon_any = false;
        } vsync_query;
    } load_accel;

    struct Video {
        bool offer_vulkan = false;
    } video;

    struct Widescreen {
        std::vector<uint32_t> sprite_tag_funcs;
        uint32_t sprite_anchor_addr = 0;
        bool hud_sprt_squash = false;
        bool auto_ui_squash = false;
        uint8_t auto_ui_anchor = 0;  // 0 edges, 1 in_place
        uint8_t auto_ui_size = 0;    // 0 original, 1 proportional

        struct Cull {
            std::vector<uint32_t> bias_sites;
            std::vector<uint32_t> bias_lower_sites;
            std::vector<uint32_t> range_sites;
            std::vector<uint32_t> a1_sites;
            std::vector<uint32_t> screen_x_sites;
            std::vector<uint32_t> slti_sites;
            std::vector<uint32_t> slti_lower_sites;
            std::vector<uint32_t> bltz_sites;
            std::vector<uint32_t> negsub_sites;
            std::vector<uint32_t> vxrange_sites;
            std::vector<uint32_t> depth_sites;
            std::vector<uint32_t> plane_nx_sites;
            std::vector<uint32_t> xclip_load_sites;
            std::vector<uint32_t> nclip_keep_sites;
            std::vector<uint32_t> nclip_exact_sites;
            std::vector<uint32_t> branch_keep_sites;
            std::vector<WidescreenCullKeepSite> keep;
            std::vector<WidescreenCullScaleSite> scale;
            std::vector<WidescreenAngleSite> angle;
            struct AspectCone {
                std::vector<WidescreenAspectConeSite> sites;
                uint32_t forward_addr = 0;
                int32_t object_type_offset = 0;
                int32_t object_reg = 0;
                int32_t x_reg = 0;
                int32_t z_reg = 0;
                int32_t y_reg = 0;
                int32_t hysteresis_pixels = 0;
                int32_t queue_reserve = 0;
                uint32_t queue_count_addrs[3] = {0, 0, 0};
                int32_t queue_capacities[3] = {0, 0, 0};
                uint32_t queue_type_masks[3] = {0, 0, 0};
            } aspect_cone;
            int32_t guard_pixels = 0;
            int32_t activation_guard_pixels = 0;
            std::vector<uint32_t> screen_w_imms{320, 321};
            std::vector<uint32_t> screen_h_imms{224, 241};
            bool auto_screen_x = false;
            bool auto_backdrop = false;
            std::vector<uint32_t> bgez_sites;
            std::vector<uint32_t> clip_edge_x_load_sites;
            uint32_t clip_edge_width = 0;
            std::vector<WidescreenMaskedRejectSite> masked_reject;
        } cull;

        struct Backdrop {
            std::vector<uint32_t> x_sites;
            std::vector<uint32_t> unsquash_funcs;
        } backdrop;
        struct Dome {
            std::vector<uint32_t> call_sites;
        } dome;

        bool full_2d = false;
        bool gte_game_mode = false;
        bool precise_nclip = false;
        uint32_t gameplay_state_addr = 0;
        std::vector<uint32_t> gameplay_state_values;
        bool native_wide = true;
        bool nw_hud_corners = false;
        uint32_t nw_left_hud_packet_lo = 0;
        uint32_t nw_left_hud_packet_hi = 0;
        bool nw_backdrop = false;
        bool clear_reveal = false;
        bool nw_flat_backdrop = false;
        bool nw_phase_backdrop = false;
        bool nw_textured_edges = false;
        int32_t nw_textured_edge_scale = 0;
        bool nw_full_mirror = false;
        std::vector<WidescreenSignedBoundSite> signed_x_bound;
        bool offer = true;
        bool adaptive_view = false;
        bool offer_ultrawide = false;

        struct Bg2d {
            uint32_t count_site = 0;
            uint32_t startcol_site = 0;
            uint32_t startx_site = 0;
            uint32_t stream_left_site = 0;
            uint32_t stream_right_site = 0;
            uint32_t bufbase_site = 0;
            uint32_t cap_site = 0;
            uint32_t layer_base = 0x800971F8u;
            uint32_t ring_base = 0x800A21B8u;
            uint32_t map_size_addr = 0x800CD338u;
            uint32_t layer_stride_addr = 0x8008EC10u;
            uint32_t ring_cols = 64;
            uint32_t layer_count = 3;
            uint32_t layer_struct_stride = 84;
            uint32_t init_func = 0;
            uint32_t packet_cap = 1000;
        } bg2d;
    } widescreen;

    struct DrawDistance {
        std::vector<DrawDistanceClampSite> clamp;
    } draw_distance;
};

// Reads game.toml into a complete record; every failure throws.
GameConfig load_game_config(const std::filesystem::path& path);
// The folder that relative paths of a configuration file are taken below.
std::filesystem::path find_project_root(const std::filesystem::path& file);
// The one converter of hex-string fields; label names the field in the error message.
uint32_t parse_hex(const std::string& text, const std::string& label);
// The byte offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF count as ill-formed), or npos when the whole text is UTF-8. Every TOML
// text is checked with it before parsing.
size_t utf8_invalid_offset(std::string_view text);
// The deepest nesting of arrays and inline tables ('[' and '{' outside strings and comments; table headers
// count too), where each further part of a dotted key or header counts as one more level. The parser recurses once per level, so every TOML text is refused past kTomlNestingMax before
// parsing.
size_t toml_nesting_depth(std::string_view text);
inline constexpr size_t kTomlNestingMax = 128;
// The file name without a ".bin" or ".exe" ending (any case).
std::string derive_out_stem(const std::string& file_name);
// True when the instruction word is an ALU instruction reading general register reg (1..31) as a source.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

// Pad-mode names: 1 analog, 2 digital.
int pad_mode_from_string(const std::string& text, int fallback);  // throws for "hybrid"
int pad_mode_from_settings_string(const std::string& text, int fallback);
const char* pad_mode_to_string(int mode);

// ---- Overlay code-generation hash ---------------------------------------------------------------------------

// Reduces the game.toml inputs that shape generated overlay code to one value; independent of the order of
// sites and of repeated list entries (except in load_charge_batch_funcs).
uint32_t overlay_codegen_config_hash(const GameConfig& config);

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
// Writes settings.toml in its reference layout (through a temporary file). False when it cannot be written.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings);
// Sets one boolean key of game.toml's [controller] section by editing the text, keeping every other line.
// Refuses (false) when game.toml cannot be read or is not valid TOML, or when the result would not be.
bool upsert_game_toml_controller_bool(const std::filesystem::path& game_toml, const char* key, bool value);

// ---- game_options.toml -------------------------------------------------------------------------------------

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 0;
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

struct GameOptions {
    std::vector<GameOption> options;
    ~GameOptions();
};

// Reads game_options.toml; a missing file gives an empty list; a bad file throws.
GameOptions load_game_options(const std::filesystem::path& path);

// ---- BIOS profiles --------------------------------------------------------------------------------------------

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_key = false;  // true for "ram", false for "rom"
    bool kernel_bless = false;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    int32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
};

struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::filesystem::path rom_path;
    struct Program {
        std::string name;
        std::string id;
        uint32_t load_address = 0;
        uint32_t entry_pc = 0;
        uint32_t text_size = 0;
        struct Image {
            std::string sha256;
            bool redistributable = false;
        } image;
    } program;
    struct Recompiler {
        std::filesystem::path seeds;
        std::filesystem::path out_dir;
        bool strict = true;
        std::string out_stem;
        std::vector<BiosVectorTable> bios_vectors;
        std::vector<BiosAlias> bios_aliases;
        struct AddressModel {
            std::vector<BiosAddrCopy> copy;
        } address_model;
        std::vector<BiosInstallSlot> install_slots;
        struct RuntimeExports {
            uint32_t shell_entry_phys = 0;
            uint32_t deliver_event_ret = 0;
        } runtime_exports;
    } recompiler;
};

// Reads a BIOS profile; every failure throws.
BiosConfig load_bios_config(const std::filesystem::path& path);

// ---- Preference value parsers (shared by game.toml and settings.toml) -------------------------------------
// Kept in this namespace: the presentation subsystem carries its own copy of the resolution parser under the
// same name.

struct PsxIrPreset {
    const char* key;
    const char* label;
    int32_t value;
};
extern const PsxIrPreset k_psx_ir_presets[8];

// A resolution name or line count: true and *out written on success.
bool psx_ir_parse(const char* text, int32_t* out);
// A "W:H" ratio between 4:3 and 32:9, each side 1..99: true and both written on success.
bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h);

}  // namespace KelvardinV4

// ---- Game-options persistence store (C linkage) -------------------------------------------------------------

extern "C" {
// Arms the store and reads back the values the previous run saved. A path that does not fit the store is
// refused with a message and leaves the store disarmed.
void game_options_configure(const char* options_file, const uint32_t* addresses, const uint8_t* widths,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums,
                            int count);
// Restore hook for generated code: the saved value of the option at addr, else value.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
// Exit handler: writes the options' current guest values (through a temporary file).
void game_options_save_now(void);
// The store's report as JSON, snprintf style; returns the length the whole report needs.
int game_options_debug_json(char* buf, int cap);
// The guest byte reader the store uses for current values (the bus's byte read). Without one the exit
// handler writes nothing, so saved values are never replaced by values that could not be read.
void game_options_set_guest_reader(uint32_t (*reader)(uint32_t address));
}
