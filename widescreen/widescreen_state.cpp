// Widescreen engine state: mode, aspect and X ratio, the X margin, the switches from game.toml, the scene
// predicates a mod may install, the projection accounting and the per-frame decision whether a frame falls
// back to native 4:3 (menus, 2D screens, movies).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "diag/mdec_activity.h"
#include "widescreen/widescreen_internal.h"
#include "gte/pgxp.h"
#include "platform/env.h"

namespace ws {

// The defaults are the same 4 and 3 that gpu_ws_configure puts in place of a numerator or
// denominator that is zero or negative.
int ws_cfg_num = 4, ws_cfg_den = 3;
int ws_full_2d = 0, ws_gte_game_mode_cfg = 0;
int ws_auto_ui_squash = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_dense = 0;
uint64_t ws_auto_ui_candidates = 0, ws_auto_ui_transform_count = 0;
uint32_t ws_anchor_addr = 0;
uint32_t ws_last_tag_stamp = kStampUnset;
uint32_t ws_last_3d_stamp = kStampUnset;

namespace {
// The frame numbers start at all ones so that the first real frame differs from them. fmv_now then
// takes a fresh reading instead of returning a cached answer that was never computed.
FrameState initial_frame_state() {
    FrameState fs{};
    fs.gte_frame = fs.ovh_frame = fs.fmv_frame_cache = uint32_t(-1);
    fs.last_gte_stamp = fs.last_world3d_stamp = fs.sust_world3d_stamp = kStampUnset;
    fs.last_ovh_stamp = fs.sust_ovh_stamp = kStampUnset;
    fs.scene_hold = SceneHold{0, 1, 0, 0};
    return fs;
}
}  // namespace

FrameState g_fs = initial_frame_state();

namespace {

// Any value of zero or more replaces the computed margin in psx_ws_x_margin, so 0 forces no margin
// at all and only a negative value means no override.
int ws_margin_override = -1;
int ws_cull_guard_pixels = 0;
int ws_activation_guard_pixels = 0;
int ws_local_view_only = 0;
int ws_local_view_scope = 0;
int ws_precise_nclip_cfg = 0;

// game_mode consults the gate only while this address is nonzero and at least one value is stored.
uint32_t ws_gameplay_state_addr = 0;
int ws_gameplay_state_value_count = 0;
// The size must stay equal to the limit of 16 in gpu_ws_set_gameplay_state_gate, which copies into
// this array.
int32_t ws_gameplay_state_values[16];

int (*s_ws_native_scene_predicate)(void) = nullptr;
int (*s_ws_world_scene_predicate)(void) = nullptr;
int (*s_ws_retained_scene_predicate)(void) = nullptr;

int s_force_2d = -1;  // PSX_WS_FORCE_2D, read once

// -1 means not read yet. Only a value whose first character is '1' turns the switch on; an unset
// variable counts as off. Later changes to the environment go unseen until gpu_ws_reset_for_test
// puts the -1 back.
bool force_2d() {
    if (s_force_2d < 0) {
        const char* v = platform_env_string("PSX_WS_FORCE_2D");
        s_force_2d = v && v[0] == '1';
    }
    return s_force_2d != 0;
}

int clamp_guard(int px) { return px < 0 ? 0 : (px > 256 ? 256 : px); }

bool world_scene() { return ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate() != 0; }

// Game mode's and the decision's local-viewport rule: the split-screen local viewport is used in native-wide
// mode and both halves were drawn lately.
bool local_viewport_rule_applies() {
    return ws_local_viewport_cfg && ws_local_viewport_native && split_recent_left_age <= 8 &&
           split_recent_right_age <= 8;
}

// The display and decoder state are sampled once per frame number, on the first question, and the
// rest of that frame gets the same answer. A 24-bit display or recent MDEC activity counts as a
// movie.
bool fmv_now(uint32_t f) {
    if (g_fs.fmv_frame_cache != f) {
        g_fs.fmv_frame_cache = f;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        g_fs.fmv_cached = info.depth24 || mdec_recently_active(30);
    }
    return g_fs.fmv_cached != 0;
}

// Puts the stamps at f, which the caller chooses far enough back to count as old, and drops the
// latch, the backdrop record and the held scene decision together, so none of them outlives the
// stamps it was based on.
void reset_frame_group(uint32_t f) {
    g_fs.gte_frame = uint32_t(-1);
    g_fs.gte_count = g_fs.gte_prev_verts = 0;
    g_fs.last_gte_stamp = g_fs.last_world3d_stamp = g_fs.sust_world3d_stamp = f;
    g_fs.ovh_frame = uint32_t(-1);
    g_fs.ovh_count = g_fs.ovh_prev = 0;
    g_fs.last_ovh_stamp = g_fs.sust_ovh_stamp = f;
    g_fs.scene_latch = SceneLatch{};
    std::memset(&g_fs.bdx, 0, sizeof g_fs.bdx);
    g_fs.scene_hold = SceneHold{0, 1, 0, 0};
}

}  // namespace

// The address is rounded down to its word. A failed read gives 0, which callers can't tell from a
// stored zero; peek_data is the variant that reports failure.
uint32_t peek_word(uint32_t address) {
    uint32_t v = 0;
    return guest_bus_peek_word(address & ~3u, &v) ? v : 0;
}

// Picks the half out of its little-endian word: address 0x80010002 reads the word at 0x80010000
// and shifts it right by 16. Bit 0 of the address is ignored.
uint32_t peek_half(uint32_t address) { return (peek_word(address) >> ((address & 2) * 8)) & 0xFFFF; }
uint32_t peek_byte(uint32_t address) { return (peek_word(address) >> ((address & 3) * 8)) & 0xFF; }

// Width must be 1, 2 or 4, because the alignment test relies on a power of two. Misaligned,
// out-of-range and unreadable addresses return false and leave *out untouched.
bool peek_data(uint32_t address, unsigned width, uint32_t* out) {
    if (address & (width - 1)) return false;
    // Dropping the top three bits lets the mirrored address segments share one range test:
    // 0x80010002 becomes 0x10002.
    const uint32_t p = address & 0x1FFFFFFFu;
    // The unsigned subtraction wraps for addresses below 0x1F800000, so one comparison covers both
    // ends of the 0x400-byte window.
    if (address >= 0xC0000000u || !(p < 0x800000u || p - 0x1F800000u < 0x400u)) return false;
    uint32_t v = 0;
    if (!guest_bus_peek_word(address & ~3u, &v)) return false;
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
    // 0xFFFF.
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    *out = (v >> ((address & 3) * 8)) & mask;
    return true;
}

// Cross-multiplying avoids division: 16:9 compares 48 with 36 and is wider, while 4:3 compares 12
// with 12 and is not.
bool aspect_wider() { return 3 * ws_cfg_num > 4 * ws_cfg_den; }
int cull_guard_pixels() { return ws_cull_guard_pixels; }
bool native_wide_active() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

bool gameplay_gate_matches() {
    const uint32_t v = peek_word(ws_gameplay_state_addr);
    for (int i = 0; i < ws_gameplay_state_value_count; ++i)
        if (int32_t(v) == ws_gameplay_state_values[i]) return true;
    return false;
}

// The order sets the priority. A world scene or an active local viewport wins outright. A
// configured gameplay gate then decides alone, so the switches and recency tests below it count
// only without a gate. The stamp ages are unsigned differences, which stay correct when the frame
// counter wraps.
bool game_mode() {
    const uint32_t f = frame_now();
    if (world_scene()) return true;
    if (local_viewport_rule_applies() && local_viewport_gate_matches()) return true;
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count > 0) return gameplay_gate_matches();
    if (force_2d() || ws_full_2d) return true;
    if (ws_gte_game_mode_cfg && f - g_fs.last_gte_stamp < 46) return true;
    return f - ws_last_tag_stamp < 3;
}

}  // namespace ws

using namespace ws;

extern "C" {

// ---- setters ------------------------------------------------------------------------------------------------

void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = on != 0; }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on != 0; }

// Candidates and counters gathered under the previous setting are dropped, so the statistics cover
// only the current one.
void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = on != 0;
    ui_prepass_clear();
    ws_auto_ui_candidates = ws_auto_ui_transform_count = 0;
}

int gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    return gpu_pgxp_rederive_enable();
}

// The values are copied, so the caller's array need not outlive the call. A null array or negative
// count stores no values, which switches the gate off in game_mode. Beyond 16 values, the extra
// ones are dropped silently.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int count) {
    ws_gameplay_state_addr = addr;
    if (count < 0 || !values) count = 0;
    if (count > 16) count = 16;
    ws_gameplay_state_value_count = count;
    for (int i = 0; i < count; ++i) ws_gameplay_state_values[i] = values[i];
}

void psx_mod_set_world_scene_predicate(int (*fn)(void)) { s_ws_world_scene_predicate = fn; }
void gpu_ws_set_native_scene_predicate(int (*fn)(void)) { s_ws_native_scene_predicate = fn; }
void psx_mod_set_retained_scene_predicate(int (*fn)(void)) {
    s_ws_retained_scene_predicate = fn;
    // A decision held on the word of the previous predicate must not be returned for the new one.
    g_fs.scene_hold = SceneHold{0, 1, 0, 0};
}

void gpu_ws_set_margin_override(int px) { ws_margin_override = px; }
void gpu_ws_set_cull_guard_pixels(int px) { ws_cull_guard_pixels = clamp_guard(px); }
void gpu_ws_set_activation_guard_pixels(int px) { ws_activation_guard_pixels = clamp_guard(px); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = on != 0; }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = on != 0; }

int psx_mod_set_native_wide_projection_correction(int on) {
    gpu::s_native_wide_projection_correction = on != 0;
    gpu::s_native_wide_projection_vertices = 0;
    pgxp_set_projection_tracking(on != 0);
    return gpu_pgxp_rederive_enable();
}

void psx_mod_set_native_wide_near_clip(void) {}

// Numerator and denominator are corrected separately. Only mode 1 gets a squash ratio; the other
// modes keep 1:1. The target sync and the publishing come last, so they run with all the new
// settings in place.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode;
    if (mode == 1) {
        int a = 3 * num, b = 4 * den;
        int x = b, y = a;
        // Euclid's algorithm leaves the greatest common divisor in x. For 16:9, a is 48 and b is
        // 36, x ends at 12, and the ratio becomes 3 to 4. Both inputs are positive here, so x is
        // never zero in the divisions below.
        while (y != 0) {
            const int t = x % y;
            x = y;
            y = t;
        }
        ws_xnum = b / x;
        ws_xden = a / x;
    } else {
        ws_xnum = ws_xden = 1;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt != 0;
    ws_nw_sync_target();
    publish_render_thread_values();
}

// ---- queries ------------------------------------------------------------------------------------------------

int psx_ws_x_margin(void) {
    // This comes before the override, so local-view-only gives no margin outside a local view
    // scope even when an override is set.
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    // In this mode the margin follows the configured aspect and does not ask whether the current
    // frame falls back to 4:3. The offset counts twice when a view camera address is set.
    if (ws_mode == 2 && aspect_wider()) {
        const int off = ws_nw_configured_offset();
        return (ws_view_camera_addr ? 2 * off : off) + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    // Half the divisor is added to round to nearest. With 3 to 4 this is (160 + 1) / 3 = 53
    // pixels, plus the cull guard.
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

// The extra guard is added only to a positive margin, so a frame without widening keeps an
// activation margin of 0.
int psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int ws_native_wide_active(void) { return native_wide_active() ? 1 : 0; }
int ws_game_mode(void) { return game_mode() ? 1 : 0; }
int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }
int gpu_ws_precise_nclip_configured(void) { return ws_precise_nclip_cfg; }
int gpu_ws_local_view_only(void) { return ws_local_view_only; }

int gpu_ws_native_wide_projection_correction(uint64_t* out) {
    if (out) *out = gpu::s_native_wide_projection_vertices;
    return gpu::s_native_wide_projection_correction;
}

// Adds up projected vertices per frame. The first call of a new frame moves the old total to
// gte_prev_verts, or stores 0 there if a frame was skipped. The stamps it sets feed game_mode and
// the 4:3 decision.
void psx_ws_note_gte_project(int n) {
    const uint32_t f = frame_now();
    if (f != g_fs.gte_frame) {
        g_fs.gte_prev_verts = f == g_fs.gte_frame + 1 ? g_fs.gte_count : 0;
        g_fs.gte_frame = f;
        g_fs.gte_count = 0;
    }
    g_fs.gte_count += uint32_t(n);
    if (ws_gte_game_mode_cfg && g_fs.gte_count >= 3) g_fs.last_gte_stamp = f;
    if (g_fs.gte_count >= 48 && g_fs.last_world3d_stamp != f) {
        // The sustained stamp needs two frames in a row with 48 vertices or more: reaching that in
        // frames 100 and 101 sets it to 101, while a lone busy frame leaves it alone.
        if (g_fs.last_world3d_stamp == f - 1) g_fs.sust_world3d_stamp = f;
        g_fs.last_world3d_stamp = f;
    }
}

// While one drawing command is decoded nothing the decision reads can change: it is taken once before the
// decoder runs, and the decoder's many questions get that answer.
namespace {
int s_dispatch_native = -1;
int s_dispatch_offset = -1;
}  // namespace

void ws_dispatch_begin(void) {
    // The old answers must go first, because gpu_ws_present_native_43 returns s_dispatch_native
    // whenever it is not negative and would otherwise repeat the previous command's decision.
    s_dispatch_native = -1;
    s_dispatch_offset = -1;
    s_dispatch_native = gpu_ws_present_native_43();
    s_dispatch_offset = ws_nw_configured_offset();
}

void ws_dispatch_end(void) { s_dispatch_native = s_dispatch_offset = -1; }

// Gives -1 outside a ws_dispatch_begin and ws_dispatch_end pair.
int ws_dispatch_offset(void) { return s_dispatch_offset; }

// Returns 1 when the frame is shown in native 4:3. It first works out whether the scene looks
// wide, then applies movies and the retained-scene hold. Asking is not free of effects: it may
// update the scene latch and the hold, so both advance with the calls.
int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    if (s_dispatch_native >= 0) return s_dispatch_native;
    // A native scene reported here wins at once and leaves the latch and the hold as they were.
    if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return 1;
    const uint32_t f = frame_now();
    SceneLatch& latch = g_fs.scene_latch;
    bool wide;
    if (!game_mode()) {
        // Leaving game mode ends the latch, so going wide again through it needs fresh sustained
        // overlay activity.
        latch.in_3d = 0;
        wide = false;
    } else if (world_scene() || (local_viewport_rule_applies() && local_viewport_gate_matches()) || ws_full_2d ||
               force_2d() || ws_gte_game_mode_cfg) {
        // These explicit signals go wide without consulting the backdrop veto or the latch.
        wide = true;
    } else if (bdx_veto(f)) {
        latch.in_3d = 0;
        wide = false;
    } else {
        // The signed difference spots a frame counter that went backwards: frame 90 after a latch
        // at 100 gives -10, and the latch from the later frame is dropped.
        if (latch.initialised && int32_t(f - latch.latch_frame) < 0) latch.in_3d = 0;
        latch.latch_frame = f;
        latch.initialised = 1;
        // Sustained overlay activity within the last 6 frames is the only way into the latch;
        // recent 3D geometry can merely keep it alive.
        if (f - g_fs.sust_ovh_stamp <= 6) {
            latch.in_3d = 1;
            latch.hold_frame = f;
            wide = true;
        } else if (latch.in_3d && f - g_fs.last_world3d_stamp < 3) {
            latch.hold_frame = f;
            wide = true;
        } else if (!latch.in_3d) {
            // Without the latch, 3D geometry alone does not make the scene wide.
            wide = false;
        } else if (f - latch.hold_frame < 7) {
            // A short gap in activity is bridged to avoid flicker between the two layouts. With
            // hold_frame at 100, frames up to 106 stay wide and frame 107 releases the latch.
            wide = true;
        } else {
            latch.in_3d = 0;
            wide = false;
        }
    }
    // Without a retained-scene predicate, or outside mode 2, no hold applies: the frame is wide
    // only if the scene is wide and no movie plays.
    const bool plain = ws_mode != 2 || !s_ws_retained_scene_predicate;
    if (!wide && plain) return 1;
    const bool fmv = fmv_now(f);
    if (plain) return fmv ? 1 : 0;
    const int result = wide ? 0 : 1;
    SceneHold& hold = g_fs.scene_hold;
    const int r = s_ws_retained_scene_predicate();
    if (fmv) {
        // The movie's native answer is stored as the held one, so a predicate returning 1 straight
        // afterwards keeps 4:3 until a frame that is not retained decides afresh.
        hold.valid = 1;
        hold.held = 1;
        hold.armed = 0;
        return 1;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Packs the display origin into one number to notice when it moves. Ten bits are enough for x,
    // as PSX video memory is 1024 pixels wide.
    const uint32_t key = uint32_t(info.display_y) << 10 | uint32_t(info.display_x);
    // A predicate result of 1 retains the earlier decision and arms the hold for this display
    // origin. A result of 2 retains it only while armed and the origin is unchanged. Other results
    // fall through to a fresh decision.
    if ((r == 2 && hold.armed && hold.key == key) || r == 1) {
        if (r == 1) {
            hold.armed = 1;
            hold.key = key;
        }
        // The fresh result is ignored while a decision is held; it is used only when nothing has
        // been held yet.
        if (hold.valid) return int(hold.held);
        hold.valid = 1;
        hold.held = uint32_t(result);
        return result;
    }
    // The scene is not retained, so the fresh result is returned and remembered as the one a later
    // retained scene will keep.
    hold.armed = 0;
    hold.valid = 1;
    hold.held = uint32_t(result);
    return result;
}

// GPU reset and savestate load: the stamps restart 1000 frames back, so nothing counts as recent, and the
// tags of an earlier run are forgotten.
void ws_reset_frame_state(void) {
    // Below frame 1000 this wraps, which does no harm: the unsigned age tests still come out at
    // 1000.
    const uint32_t f = frame_now() - 1000;
    ws_last_tag_stamp = ws_last_3d_stamp = f;
    reset_frame_group(f);
    tags_reset_guarded();
    publish_render_thread_values();
}

}  // extern "C"

extern "C" {

// Fills a local copy and writes *out once at the end; a null pointer is ignored. It runs the real
// 4:3 decision, so a debug query can advance the latch and hold like any other caller.
void gpu_ws_get_debug(GpuWsDebug* out) {
    if (!out) return;
    GpuWsDebug d{};
    const int native = gpu_ws_present_native_43();
    // This reflects the squash ratio only. Native-wide mode keeps 1:1, so configured and active
    // both read 0 there.
    d.configured = ws_xnum != ws_xden;
    d.active = d.configured && !native;
    d.game_mode = ws_game_mode();
    d.present_native_43 = native;
    d.x_margin = psx_ws_x_margin();
    d.activation_margin = psx_ws_activation_margin();
    d.squash[0] = ws_xnum;
    d.squash[1] = ws_xden;
    d.mode = ws_mode;
    d.nw_extra = ws_nw_extra();
    d.view_anchor = view_anchor_configured() && native_wide_active() && view_width() <= 384;
    WsViewState view{};
    ws_view_current(&view);
    d.view_left = view.left_reveal;
    d.view_right = view.right_reveal;
    d.view_shift = view.shift;
    d.view_padding[0] = view.pad_left;
    d.view_padding[1] = view.pad_right;
    d.cur_frame = s_frame_count;
    d.bg2d_generations = g_bg2d_host_generation;
    d.last_tag_frame = int32_t(ws_last_tag_stamp);
    d.last_3d_frame = int32_t(ws_last_3d_stamp);
    d.gte_verts = int32_t(g_fs.gte_prev_verts);
    d.last_world3d_frame = int32_t(g_fs.sust_world3d_stamp);
    d.ovh_prims = int32_t(g_fs.ovh_prev);
    d.last_ovh_frame = int32_t(g_fs.sust_ovh_stamp);
    d.auto_ui_configured = ws_auto_ui_squash;
    d.auto_ui_in_place = ws_auto_ui_in_place;
    d.auto_ui_dense = ws_auto_ui_dense;
    d.auto_ui_ot_rank = ui_prepass_rank();
    d.auto_ui_candidates = ws_auto_ui_candidates;
    d.auto_ui_transforms = ws_auto_ui_transform_count;
    aspect_cone_counters(d.aspect_cone, d.aspect_cone_queue_highwater);
    gpu_ws_get_angle_stats(&d.terrain_angle_calls, &d.terrain_angle_identity_43, &d.terrain_angle_max_vanilla,
                           &d.terrain_angle_max_widened);
    const BackdropExtent& b = g_fs.bdx;
    const uint32_t f = frame_now();
    // The signed test rejects a streak stamped later than the current frame, which the unsigned
    // age alone would not make plain; ages 0 to 6 pass.
    d.backdrop_veto =
        b.streak && b.streak_frame == b.prev_frame && int32_t(f - b.streak_frame) >= 0 && f - b.streak_frame < 7;
    d.backdrop_eval_frame = int32_t(b.eval_frame);
    d.backdrop_rects = b.eval_rects;
    d.backdrop_last_short = int32_t(b.prev_frame);
    d.backdrop_full = b.covered;
    d.backdrop_short = b.margins_short;
    // The extents mean something only when the evaluation saw rectangles, so 0 is reported
    // otherwise.
    d.backdrop_x[0] = b.eval_rects ? b.eval_min_x : 0;
    d.backdrop_x[1] = b.eval_rects ? b.eval_max_x : 0;
    d.backdrop_reveal = b.eval_offset;
    d.backdrop_canon_pct = b.canon_pct;
    d.backdrop_left_pct = b.left_pct;
    d.backdrop_right_pct = b.right_pct;
    d.backdrop_evaluations = b.evaluations;
    d.backdrop_short_frames = b.short_frames;
    *out = d;
}

}  // extern "C"

// ---- render-pass checkpoint of the engine's tables and frame state ----------------------------------------------

namespace ws {
namespace {

// ws_pass_checkpoint_save fills this by position, so the field order must match its initialiser
// list.
struct PassCopy {
    SplitTrace split;
    uint32_t background_tag_frame, background_tags_used, last_tag_stamp, bg_phase_frame;
    int bg_phase_over;
    int auto_ui_dense, shared_ui_copy;
    FrameState frame_group;
};
// There is one slot, so checkpoints do not nest: a second save overwrites the first.
PassCopy s_pass_copy;

}  // namespace
}  // namespace ws

extern "C" {

// A return of 0 means the tag table refused the checkpoint and nothing was copied. s_pass_copy
// then still holds an earlier save, so the caller must not restore after it.
int ws_pass_checkpoint_save(void) {
    if (!tags_checkpoint_begin()) return 0;
    s_pass_copy = PassCopy{split_trace_this,  ws_background_tag_frame, ws_background_tags_used,
                           ws_last_tag_stamp, s_bg_phase_frame,        s_bg_phase_over,
                           ws_auto_ui_dense,  ws_shared_ui_copy,       g_fs};
    ui_checkpoint_save();
    return 1;
}

// With frame_group_only set, just g_fs goes back, and the tags, UI state and background counters
// keep what the pass did to them. The values are published again at the end, in both cases, so the
// render thread follows the restored state.
void ws_pass_checkpoint_restore(int frame_group_only) {
    if (!frame_group_only) {
        tags_checkpoint_rollback();
        split_trace_this = s_pass_copy.split;
        ws_background_tag_frame = s_pass_copy.background_tag_frame;
        ws_background_tags_used = s_pass_copy.background_tags_used;
        ws_last_tag_stamp = s_pass_copy.last_tag_stamp;
        s_bg_phase_frame = s_pass_copy.bg_phase_frame;
        s_bg_phase_over = s_pass_copy.bg_phase_over;
        ui_checkpoint_restore();
        ws_auto_ui_dense = s_pass_copy.auto_ui_dense;
        ws_shared_ui_copy = s_pass_copy.shared_ui_copy;
    }
    g_fs = s_pass_copy.frame_group;
    publish_render_thread_values();
}

}  // extern "C"

extern "C" {

// Every switch, gate, predicate, table and stamp of the engine back to its start-up value.
void gpu_ws_reset_for_test(void) {
    gpu_ws_configure(4, 3, 0, 0, 0);
    ws_full_2d = ws_gte_game_mode_cfg = ws_clear_reveal = 0;
    gpu_ws_set_auto_ui_squash(0);
    ui_prepass_reset_diagnostics();
    view_layers_reset();
    bg2d_reset();
    ws_auto_ui_in_place = ws_auto_ui_proportional = 0;
    ws_margin_override = -1;
    ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
    ws_local_view_only = ws_local_view_scope = 0;
    ws_precise_nclip_cfg = 0;
    ws_gameplay_state_addr = 0;
    ws_gameplay_state_value_count = 0;
    s_ws_native_scene_predicate = s_ws_world_scene_predicate = s_ws_retained_scene_predicate = nullptr;
    // Makes the next force_2d call read the environment again, so a test can change the variable
    // between runs.
    s_force_2d = -1;
    g_fs = initial_frame_state();
    ws_last_tag_stamp = ws_last_3d_stamp = kStampUnset;
    ws_shared_ui_copy = -1;
    ws_reset_tables_for_test();
    ws_reset_geometry_for_test();
    ws_reset_backdrop_for_test();
    ws_reset_sites_for_test();
}

}  // extern "C"
