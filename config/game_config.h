// game.toml: its site records, the preference record of its seven preference blocks, the whole record and
// its loader, and the overlay code-generation hash over it.
//
// The loader throws std::runtime_error whose text begins with the file path (a few block messages name the
// block instead); toml11's own key and type errors pass through unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvardinV4 {

// ---- Site records of game.toml ---------------------------------------------------------------------------
// Addresses are kept as written; duplicate checks compare physical addresses (address & 0x1FFFFFFF).

struct RecompilerPatch {
    std::string id;
    // Kept in the form the file gave it: 0x80012345 and 0xA0012345 stay different here, yet both
    // reduce to 0x00012345 under the mask used for duplicate checks.
    uint32_t address = 0;
    // A word of 0 is the MIPS nop, a legal instruction, so the default cannot show that no word
    // was given.
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// Has the same two fields as WidescreenAngleSite but is a separate type, so the compiler refuses
// to put an entry of one list into the other.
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
    // In a MIPS instruction word rs is bits 25..21 and rt is bits 20..16. In slt v0, a0, a1
    // (0x0085102A) rs is register 4 and rt is register 5, so 0 here points at a0 and 1 at a1.
    int32_t operand = 0;  // 0 = rs, 1 = rt
    int32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// Carries its own four register numbers under the same names as those in Cull::AspectCone. They
// start at 0, the MIPS register that reads as zero, so a default entry names no register that can
// hold an object or a coordinate.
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
    // The default 0 lies outside the permitted range, so a fresh record is not yet valid.
    // draw_distance_clamp_reads takes a register number in the same range, which leaves out the
    // zero register.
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
    // The default mask keeps all 32 bits of a word; a mask of 0x0000FF00 would keep bits 8 to 15.
    // A value with bits outside its mask can never equal a masked word, so mask and value have to
    // be changed together.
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

    // The has_ fields record presence apart from the value, because the value alone cannot show
    // it: a debug_port of 0 could be the default or a written 0. Code that fills such a pair has
    // to set both halves, and code that reads it should test the flag first.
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
    // Together with turbo_loads this gives three cases: not given, given as false and given as
    // true. Reading turbo_loads alone merges the first two.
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
    // Not interchangeable with supersample further down, which counts in thousandths: the number 2
    // here would mean two thousandths there.
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    // psx_ir_parse yields 1 for native, -1 for matching the display, or a line count from 2 to
    // 8640, so 0 is free to mean that nothing was chosen.
    int32_t internal_resolution = 0;  // 0 = not set
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t window_width = 0;  // 0 = not set
    bool antialiasing = true;
    // Separate from the antialiasing flag: a default record has that flag true and this mode 0, so
    // neither can be worked out from the other.
    int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    // This is the scale psx_ss_parse_milli returns: "1.5x" becomes 1500. That parser accepts 1000
    // to 4000 and returns 0 for bad text, so its result needs a check before it is stored as a
    // scale.
    int32_t supersample = 1000;     // thousandths
    // The numbers have a gap at 2, so they cannot directly index a table of three names.
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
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
    // Signed because adaptive is -1. A test of vsync > 0 would leave adaptive out; vsync != 0
    // covers the three modes that are not off.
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
    // The default pair is exactly the narrowest ratio parse_aspect_ratio accepts, since 3 * 4
    // equals 4 * 3. The two numbers belong together: changing one alone changes the ratio, and the
    // denominator must not become 0 if it is to be divided by.
    int32_t aspect_ratio_num = 4;
    int32_t aspect_ratio_den = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_modes = false;
    // Shares its numbering with pad_mode_from_string and pad_mode_to_string. The latter prints
    // whatever is not 2 as "analog", so a stray 0 would not show in its output.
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
    // multitap itself starts as true, so a true value does not prove that the setting was given;
    // this flag does.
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
        // 0 is a possible CRC result, so disc_crc cannot mark its own absence and needs this flag.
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
        // Repeated entries in this list may change overlay_codegen_config_hash, unlike those of
        // the other lists, so removing duplicates here can change the hash.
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
        // RuntimeConfig has a field of the same name. The two are separate storage, so setting one
        // leaves the other as it was.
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
                // This array and the two after it have three slots each and run in parallel, slot
                // i of one belonging with slot i of the others, so their lengths have to stay
                // equal.
                uint32_t queue_count_addrs[3] = {0, 0, 0};
                int32_t queue_capacities[3] = {0, 0, 0};
                uint32_t queue_type_masks[3] = {0, 0, 0};
            } aspect_cone;
            int32_t guard_pixels = 0;
            int32_t activation_guard_pixels = 0;
            // Braces on a vector of integers list its elements: this holds the two values 320 and
            // 321, whereas parentheses would make 320 copies of 321. The list does not start
            // empty, so code that appends keeps these two, and code that means to replace them has
            // to assign.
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

        // The seven site fields and init_func start at 0, while the table addresses, counts and
        // strides start with concrete values. A non-zero layer_base therefore does not show that
        // this section was filled in.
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
            // With the default layer_count of 3, records at this stride span 3 * 84 = 252, and the
            // last one starts at offset 168.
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

// True when the instruction word is an ALU instruction reading general register reg (1..31) as a source.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

// ---- Overlay code-generation hash ---------------------------------------------------------------------------

// Reduces the game.toml inputs that shape generated overlay code to one value; independent of the order of
// sites and of repeated list entries (except in load_charge_batch_funcs).
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace KelvardinV4
