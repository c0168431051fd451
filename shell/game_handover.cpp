/*
 * Finds the game.toml in use and spreads its parsed values over the program at start-up. The
 * discovery step comes first, because it stores the path in a shared state record that the later
 * steps read back. The hand-over then walks the configuration: some values go straight into
 * subsystem setters and globals, others are copied into a record for later start-up code. Static
 * helpers flatten the widescreen and draw-distance tables into plain arrays with a count for the
 * engine's setters. From the kept values and the stored path, the overlay start-up gets its inputs
 * and runs on a worker thread that is waited for.
 */
#include "shell/game_handover.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bus/bus.h"
#include "cpu/precise_slice.h"
#include "cpu/scheduler.h"
#include "platform/env.h"
#include "present/present.h"
#include "timing/timing.h"
#include "gl/gl_renderer.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "platform/gamepad.h"
#include "shell/disc_select.h"
#include "sio/host_input.h"
#include "sio/sio.h"
#include "shell/guest_services.h"
#include "platform/host_paths.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "xlate/text_xlate.h"
#include "config/game_config.h"

namespace fs = std::filesystem;

namespace {
// The one instance of the record. Code outside this file reaches it through handover_state(),
// which returns a reference, so writes through it are seen by every later reader.
HandoverState s_handover;
}  // namespace

HandoverState& handover_state() { return s_handover; }

// Besides returning the path, this records it in handover_state().config_path, which
// game_config_handover() and overlay_bootstrap_inputs() read. It therefore has to run before
// either of them.
std::optional<fs::path> discover_game_config(const std::optional<std::string>& game_arg, const fs::path& exe_dir) {
    std::optional<fs::path> path;
    if (game_arg) {
        path = fs::path(*game_arg);
        if (!KelvardinV4::host_path_is_absolute(*path)) {
            // A relative path that is not found keeps its value as given, so the caller still
            // receives a path for an explicit argument. Only the default lookup below can return
            // nothing.
            const fs::path found = resolve_existing_runtime_path(game_arg->c_str(), exe_dir);
            if (!found.empty()) path = found;
        }
    } else {
        const fs::path found = resolve_existing_runtime_path("game.toml", exe_dir);
        if (!found.empty()) path = found;
    }
    // Written on both outcomes, so a search without a result also clears a path stored by an
    // earlier call.
    handover_state().config_path = path ? path->string() : std::string();
    return path;
}

// The widescreen switches, gates and guards of game.toml, handed to the widescreen engine in the order the
// engine expects them; the presentation reads the four statics.
static void widescreen_handover(const KelvardinV4::GameConfig::Widescreen& ws) {
    // The site lists below go over as a pointer and a count. An empty list still reaches its
    // setter, with count 0.
    g_ws_anchor_addr = ws.sprite_anchor_addr;
    g_ws_hud_sprt = ws.hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(ws.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(ws.auto_ui_anchor);
    gpu_ws_set_auto_ui_proportional(ws.auto_ui_size);
    handover_state().auto_ui_proportional = ws.auto_ui_size;
    gpu_ws_set_full_2d(ws.full_2d);
    const auto& bg = ws.bg2d;
    gpu_ws_bg2d_configure(bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr, bg.ring_cols,
                          bg.layer_count, bg.layer_struct_stride, bg.packet_cap);
    gpu_ws_set_gte_game_mode(ws.gte_game_mode);
    gpu_ws_set_precise_nclip(ws.precise_nclip);
    // The setter takes a pointer and a count of int32_t, so the configured values are first copied
    // into a vector of exactly that type.
    std::vector<int32_t> values(ws.gameplay_state_values.begin(), ws.gameplay_state_values.end());
    gpu_ws_set_gameplay_state_gate(ws.gameplay_state_addr, values.data(), int(values.size()));
    g_ws_native_wide = ws.native_wide ? 1 : 0;
    gpu_ws_set_nw_hud_corners(ws.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(ws.nw_left_hud_packet_lo, ws.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(ws.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(ws.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(ws.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(ws.nw_textured_edges, ws.nw_textured_edge_scale);
    // The sense is inverted here: nw_full_mirror set passes 0, and nw_full_mirror clear passes 1.
    gl_renderer_set_wide_fast(ws.nw_full_mirror ? 0 : 1);
    // Scratch arrays shared by the record tables in this function. Index i in each array describes
    // the same site, and an array must be cleared before it is refilled, or the sites of the
    // previous table would go over again with the next one.
    std::vector<uint32_t> addrs, words, masks;
    std::vector<int32_t> ints, more;
    // The comma joins both pushes into one loop body, which keeps the two arrays the same length.
    // The count passed to the setter is taken from addrs alone.
    for (const auto& site : ws.signed_x_bound) addrs.push_back(site.address), words.push_back(site.expected);
    gpu_ws_set_signed_x_bound_sites(addrs.data(), words.data(), int(addrs.size()));
    gpu_ws_set_clear_reveal(ws.clear_reveal);
    gpu_ws_set_cull_guard_pixels(ws.cull.guard_pixels);
    gpu_ws_set_activation_guard_pixels(ws.cull.activation_guard_pixels);

    // The cull-site lists, every one passed even when empty.
    const auto& c = ws.cull;
    auto n = [](const std::vector<uint32_t>& v) { return int(v.size()); };
    gpu_ws_set_explicit_cull_sites(c.bias_sites.data(), n(c.bias_sites), c.slti_sites.data(), n(c.slti_sites),
                                   c.range_sites.data(), n(c.range_sites));
    gpu_ws_set_slti_lower_cull_sites(c.slti_lower_sites.data(), n(c.slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(c.bias_lower_sites.data(), n(c.bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(c.negsub_sites.data(), n(c.negsub_sites));
    gpu_ws_set_vxrange_cull_sites(c.vxrange_sites.data(), n(c.vxrange_sites));
    gpu_ws_set_depth_cull_sites(c.depth_sites.data(), n(c.depth_sites));
    gpu_ws_set_plane_nx_sites(c.plane_nx_sites.data(), n(c.plane_nx_sites));
    gpu_ws_set_xclip_load_sites(c.xclip_load_sites.data(), n(c.xclip_load_sites));
    gpu_ws_set_branch_cull_sites(c.bltz_sites.data(), n(c.bltz_sites), c.bgez_sites.data(), n(c.bgez_sites),
                                 c.branch_keep_sites.data(), n(c.branch_keep_sites));
    // The first source that is present wins: an explicit non-zero width, then the first listed
    // screen width immediate, then 320. With clip_edge_width 0 and screen_w_imms starting with 384
    // the result is 384; with both absent it is 320. The emptiness test also keeps front() from
    // being called on an empty list.
    const int clip_edge_width = c.clip_edge_width != 0     ? int(c.clip_edge_width)
                                : !c.screen_w_imms.empty() ? int(c.screen_w_imms.front())
                                                           : 320;
    gpu_ws_set_clip_edge_x_load_sites(c.clip_edge_x_load_sites.data(), n(c.clip_edge_x_load_sites), clip_edge_width);

    // The record tables as parallel arrays.
    addrs.clear(), words.clear(), ints.clear();
    for (const auto& site : c.keep)
        addrs.push_back(site.address), words.push_back(site.expected), ints.push_back(site.result);
    gpu_ws_set_cull_keep_sites(addrs.data(), words.data(), ints.data(), int(addrs.size()));
    addrs.clear(), words.clear();
    // masks needs no clearing, since this is the only table that fills it.
    for (const auto& site : c.masked_reject)
        addrs.push_back(site.address), words.push_back(site.expected), masks.push_back(site.reject_mask);
    gpu_ws_set_masked_reject_sites(addrs.data(), words.data(), masks.data(), int(addrs.size()));
    addrs.clear(), words.clear(), ints.clear(), more.clear();
    // All four pushes form a single statement. Splitting it with a semicolon and no braces would
    // leave the later pushes outside the loop.
    for (const auto& site : c.scale)
        addrs.push_back(site.address), words.push_back(site.expected), ints.push_back(site.operand),
            more.push_back(site.half_extent);
    gpu_ws_set_cull_scale_sites(addrs.data(), words.data(), ints.data(), more.data(), int(addrs.size()));
    addrs.clear(), words.clear();
    for (const auto& site : c.angle) addrs.push_back(site.address), words.push_back(site.expected);
    gpu_ws_set_angle_sites(addrs.data(), words.data(), int(addrs.size()));
}

// The draw-distance clamp records, copied unchanged.
static void draw_distance_handover(const KelvardinV4::GameConfig::DrawDistance& dd) {
    std::vector<PSXDrawDistanceClampSite> sites;
    for (const auto& c : dd.clamp) sites.push_back({c.address, c.expected, c.reg, c.max});
    psx_draw_distance_set_clamp_sites(sites.data(), int(sites.size()));
}

// Sky-dome call sites, automatic detection, the screen immediates and backdrop x sites. The immediates and the
// backdrop sites go over only when listed: the engine keeps its own defaults otherwise.
// The aspect-cone sites split into one array per field; called even without sites, so the forward vector,
// offsets and queues are configured (all zero when the table is absent).
static void aspect_cone_handover(const KelvardinV4::GameConfig::Widescreen::Cull::AspectCone& a) {
    // Eight arrays filled in step, one element in each per site, so the single count taken from
    // addrs is valid for all of them.
    std::vector<uint32_t> addrs, words, cosines, objects, xs, zs, ys, guards;
    for (const auto& s : a.sites) {
        addrs.push_back(s.address), words.push_back(s.expected), cosines.push_back(uint32_t(s.cosine_threshold));
        objects.push_back(uint32_t(s.object_reg)), xs.push_back(uint32_t(s.x_reg)), zs.push_back(uint32_t(s.z_reg));
        ys.push_back(uint32_t(s.y_reg)), guards.push_back(s.queue_guard ? 1u : 0u);
    }
    // The capacities are converted one by one into a local array of three, because the setter
    // takes them as uint32_t. The queue count addresses and type masks are passed as they are.
    const uint32_t capacities[3] = {uint32_t(a.queue_capacities[0]), uint32_t(a.queue_capacities[1]),
                                    uint32_t(a.queue_capacities[2])};
    gpu_ws_set_aspect_cone(addrs.data(), words.data(), cosines.data(), objects.data(), xs.data(), zs.data(), ys.data(),
                           guards.data(), int(addrs.size()), a.forward_addr, uint32_t(a.object_type_offset),
                           a.hysteresis_pixels, a.queue_reserve, a.queue_count_addrs, capacities, a.queue_type_masks);
}

// Dome sites and the two automatic switches go over on each call, even when the lists are empty or
// the switches are off. The remaining two setters are guarded by their lists.
static void detection_handover(const KelvardinV4::GameConfig::Widescreen& ws) {
    gte_ws_configure_dome_sites(ws.dome.call_sites.data(), int(ws.dome.call_sites.size()));
    gpu_ws_set_auto_hooks(ws.cull.auto_screen_x, ws.cull.auto_backdrop);
    const auto& w = ws.cull.screen_w_imms;
    const auto& h = ws.cull.screen_h_imms;
    // One non-empty list is enough to send both. With widths listed and no heights, the heights go
    // over with count 0.
    if (!w.empty() || !h.empty()) gpu_ws_set_cull_imms(w.data(), int(w.size()), h.data(), int(h.size()));
    if (!ws.backdrop.x_sites.empty())
        psx_ws_set_backdrop_sites(ws.backdrop.x_sites.data(), int(ws.backdrop.x_sites.size()));
}

// Expects discover_game_config() to have stored the path of this configuration, since the
// projection scale is loaded through that path and the closing message prints it. Values guarded
// by a has_ flag are copied only when the flag is set, so for an absent key the default in
// KeptGameValues stays in force. Environment overrides are applied after the configured value they
// replace.
void game_config_handover(const KelvardinV4::GameConfig& config, KeptGameValues& kept) {
    const auto& game = config.game;
    const auto& rt = config.runtime;
    kept.has_config = true;
    kept.bios_hle = true;
    kept.name = game.name;
    kept.id = game.id;
    kept.region = game.region;
    kept.players = game.players;
    // Clamped to one or two pads: 0 or 1 players give 1, while 2, 4 or more give 2.
    host_input_state().offline_pad_count = game.players >= 2 ? 2 : 1;
    kept.has_disc_crc = game.has_disc_crc;
    kept.disc_crc = game.disc_crc;
    if (rt.has_debug_port) kept.debug_port = rt.debug_port;
    kept.overlay_cache = rt.overlay_cache;
    // The hash is computed only when the overlay cache is on; otherwise the field keeps its
    // initial 0.
    if (rt.overlay_cache) kept.overlay_config_hash = KelvardinV4::overlay_codegen_config_hash(config);
    kept.project_root = config.project_root;
    kept.overlay_capture_history = rt.overlay_capture_history;
    kept.overlay_capture_persist_dir = rt.overlay_capture_persist_dir;
    kept.overlay_native_block = rt.overlay_native_block;
    kept.overlay_backend = rt.overlay_backend;
    if (rt.has_overlay_autocompile_cmd) kept.overlay_autocompile_cmd = rt.overlay_autocompile_cmd;
    if (rt.has_overlay_autocompile_cmd_tcc) kept.overlay_autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;

    // Discs and the serial each one must carry, keyed by the upper-case file stem.
    kept.discs = game.discs;
    // Cleared first so that serials from an earlier configuration cannot remain under stems that
    // this one does not use.
    g_disc_serials.clear();
    // Discs and serials are paired by index, and the shorter list ends the loop. With three discs
    // and two serials, the third disc gets no entry, the same as a disc whose serial is empty.
    for (size_t i = 0; i < game.discs.size() && i < game.disc_serials.size(); ++i) {
        if (game.disc_serials[i].empty()) continue;
        // For "Disc One.cue" the key is "DISC ONE": directory and extension are dropped. Two discs
        // with the same stem share one key, and the later serial replaces the earlier.
        std::string key = game.discs[i].stem().string();
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        g_disc_serials[key] = game.disc_serials[i];
    }
    if (!game.discs.empty()) kept.first_disc = game.discs.front();
    if (rt.has_memcard_dir) kept.memcard_dir = rt.memcard_dir;
    if (rt.has_window_title) kept.window_title = rt.window_title;

    // The split-screen local viewport of netplay.
    const auto& np = config.netplay;
    kept.netplay_content_negotiation = np.content_negotiation;
    // Only the exact text "vertical_split" turns the split on.
    const bool local_viewport = np.local_viewport == "vertical_split";
    gpu_ws_set_local_viewport_width_sites(np.local_viewport_width_sites.data(),
                                          int(np.local_viewport_width_sites.size()));
    // Needs the split as well as a renderer other than "projection", so any other renderer text
    // selects the native wide path. The width sites and the state gate go over regardless of this
    // choice.
    gpu_ws_set_local_viewport_native_wide(local_viewport && np.local_viewport_renderer != "projection");
    gpu_ws_set_local_viewport_state_gate(np.local_viewport_state_addr, np.local_viewport_state_values.data(),
                                         int(np.local_viewport_state_values.size()));

    text_xlate_init(config.project_root.string().c_str(), rt.language.c_str());
    kept.language = rt.language;
    if (rt.has_disc_speed) kept.disc_speed = rt.disc_speed;
    kept.instant_max_per_frame = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
    kept.warm_cd_routes = rt.warm_cd_routes;
    // One line covers either key or both; when both are present their names are joined as
    // "turbo_loads / offer_turbo_loads".
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        std::fprintf(stderr,
                     "kelvardin: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                     "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                     rt.has_turbo_loads ? "turbo_loads" : "",
                     rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
                     rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) std::printf("kelvardin: turbo_audio_sink enabled (opt-in)\n");
    const char* idle_env = platform_env_string("PSX_IDLE_SKIP");
    // When the variable is set, only its first character counts: "1" enables, while "0" or "true"
    // disables. When it is not set, the value from game.toml applies.
    const bool idle = idle_env ? idle_env[0] == '1' : rt.idle_skip;
    psx_idle_skip_set_enabled(idle ? 1 : 0);
    std::printf("kelvardin: idle_skip %s%s\n", idle ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    psx_precise_slice_init_from_env();

    for (uint32_t ra : config.load_accel.vsync_query.event_horizon_sites)
        psx_vsync_query_hle_add_event_horizon_site(ra);
    for (uint32_t ra : config.load_accel.vsync_query.event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(ra);

    video_settings_from_game(rt);
    // Takes the file path instead of the parsed record, so it depends on the path stored during
    // discovery.
    g_fov_scale = psx_projection_scale_load_config(handover_state().config_path.c_str());
    kept.offer_vulkan = config.video.offer_vulkan;

    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
    // The RAM conditions are added one at a time below, so the old ones are cleared first;
    // otherwise a second hand-over would add to them.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& g : rt.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    psx_guest_cycle_scale_set(uint32_t(rt.guest_cycle_scale));
    // A positive number replaces the configured scale and leaves the gates set above alone.
    // std::atoi returns 0 for text that is not a number, so such a value is ignored along with
    // zero and negatives.
    if (const char* v = platform_env_string("PSX_GUEST_CYCLE_SCALE")) {
        const int n = std::atoi(v);
        if (n > 0) psx_guest_cycle_scale_set(uint32_t(n));
    }
    // Read back from the timing code instead of taken from rt, so the message reflects an
    // environment override. A scale of 1 prints nothing; a scale of 2 reports that instructions
    // charge 1/2 of their guest cycles.
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);

    // The widescreen values the presentation reads (the site tables go to the widescreen engine).
    widescreen_handover(config.widescreen);
    draw_distance_handover(config.draw_distance);
    aspect_cone_handover(config.widescreen.cull.aspect_cone);
    detection_handover(config.widescreen);

    // A pad button held alone acts as one hotkey.
    if (!rt.direct_shortcut.empty()) {
        // Maps the configured name to the hotkey variable it sets. An unknown name gives a null
        // target, which ends in the message below with no hotkey changed.
        int* target = rt.direct_shortcut == "rewind"                ? &g_hotkey_pad_rewind
                      : rt.direct_shortcut == "save_state_menu"     ? &g_hotkey_pad_save_state_menu
                      : rt.direct_shortcut == "fast_forward"        ? &g_hotkey_pad_fast_forward
                      : rt.direct_shortcut == "fast_forward_toggle" ? &g_hotkey_pad_fast_forward_toggle
                                                                    : nullptr;
        const int button = platform_gamepad_button_from_string(rt.direct_shortcut_button.c_str());
        // Both the action and the button must be recognised. The stored value is 1000 plus the
        // button's bit, so button 3 gives 1000 + 8 = 1008. The upper limit of 25 keeps the shift
        // and the sum well inside an int.
        if (target && button >= 0 && button <= 25) {
            *target = 1000 + (1 << button);
        } else {
            std::fprintf(stderr, "kelvardin: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                         rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
        }
    }

    if (rt.has_pad_modes) {
        // One flag covers both ports, so the two modes are always taken over together.
        kept.p1_pad_mode = rt.p1_mode;
        kept.p2_pad_mode = rt.p2_mode;
    }
    if (rt.has_p1_device) kept.p1_device = rt.p1_device;
    if (rt.has_p2_device) kept.p2_device = rt.p2_device;
    if (rt.has_deadzone) {
        // A single configured value serves both players and is also kept as the base. Without it,
        // the base stays at -1 and the per-player defaults remain.
        kept.p1_deadzone = kept.p2_deadzone = rt.deadzone;
        kept.base_deadzone = rt.deadzone;
    }
    kept.lock_mode = rt.lock_mode;
    if (rt.has_anti_deadzone) host_input_state().anti_deadzone = rt.anti_deadzone;
    // The configuration counts ports from 1 and the setter from 0: port 2 becomes 1, and any other
    // value becomes 0.
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1u : 0u);
    if (rt.has_multitap_analog) sio_set_multitap_analog(rt.multitap_analog);
    sio_set_legacy_cfg(rt.legacy_pad_config);

    kept.entry_pc = game.entry_pc;
    kept.fast_boot = rt.fast_boot;
    kept.bios_hle = rt.bios_hle;
    kept.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    kept.exe = game.exe.string();
    kept.load_address = game.load_address;
    handover_state().zidizedo_allowed = rt.zidizedo ? 1 : 0;
    psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);

    // The overlay region starts where the game's text ends (physical addresses).
    const uint32_t end = (game.load_address + game.text_size) & 0x1FFFFFFFu;
    // An end at or below 0x10000, as when address and size are both zero, leaves the existing
    // floor in place.
    if (end > 0x10000) g_overlay_region_floor = end;
    const uint32_t lo = game.load_address & 0x1FFFFFFFu;
    // Compared with the floor, so it has to follow the line that sets it. A load address of
    // 0x80018000 gives 0x18000 and is taken if the floor is higher; 0x80010000 gives 0x10000,
    // which is under the minimum, and the existing value stays.
    if (lo >= 0x10001 && lo < g_overlay_region_floor) g_text_image_lo = lo;
    // An explicit floor replaces the derived one. The minimum is tested after masking, so
    // 0x80098000 and 0x98000 mean the same floor.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000)
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    // Applied last, so it wins over both the derived and the configured floor. Base 0 lets strtoul
    // accept hexadecimal with 0x, octal with a leading 0, or decimal; text without a number yields
    // 0 and fails the minimum.
    if (const char* v = platform_env_string("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        const uint32_t floor = uint32_t(std::strtoul(v, nullptr, 0)) & 0x1FFFFFFFu;
        if (floor >= 0x10000) g_overlay_region_floor = floor;
    }
    std::printf("kelvardin: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);

    std::printf("kelvardin: loaded game config %s (%s, %s)\n", handover_state().config_path.c_str(), kept.name.c_str(),
                kept.id.c_str());
    // A configuration without a name leaves the picker's current name untouched.
    if (!kept.name.empty()) handover_state().picker_game_name = kept.name;
}

// Call this after game_config_handover() has filled kept. The configuration path is the one input
// that comes from the shared state instead of kept or the arguments.
OverlayBootstrapInputs overlay_bootstrap_inputs(const KeptGameValues& kept, const std::filesystem::path& exe_dir) {
    OverlayBootstrapInputs in;
    in.exe_dir = exe_dir;
    in.project_root = kept.project_root;
    in.game_id = kept.id;
    in.history = kept.overlay_capture_history;
    in.persist_dir = kept.overlay_capture_persist_dir;
    in.config_hash = kept.overlay_config_hash;
    in.native_block = kept.overlay_native_block;
    in.backend = kept.overlay_backend;
    in.gcc_cmd = kept.overlay_autocompile_cmd;
    in.tcc_cmd = kept.overlay_autocompile_cmd_tcc;
    in.game_config_path = handover_state().config_path;
    return in;
}

// The join before returning is what allows the lambda to capture by reference: in and finished
// outlive the thread, and finished is read only once the worker has ended, so it needs no lock.
bool overlay_bootstrap_on_worker(const OverlayBootstrapInputs& in) {
    bool finished = false;
    std::thread([&] {
        // An exception that leaves a thread's function calls std::terminate and cannot reach the
        // caller, so it has to be caught inside the lambda.
        try {
            overlay_bootstrap(in);
            // Reached only when overlay_bootstrap() returns normally; after a caught exception the
            // flag is still false, and that is what the caller gets.
            finished = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelvardin: overlay cache init failed: %s\n", e.what());
        }
    }).join();
    return finished;
}
