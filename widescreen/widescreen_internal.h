// State and helpers shared by the files of the widescreen engine (engine state, geometry, tags, drawing,
// detectors). Everything here belongs to the main thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "gpu/gpu_internal.h"
#include "gpu/wide_hooks.h"
#include "widescreen/widescreen.h"
#include "platform/text.h"

extern "C" {
extern uint64_t s_frame_count;

// widescreen_packet.cpp: the set-up of each GP0 command the command processor asks for before decoding it.
void ws_command_view_setup(int drawing, uint32_t frame);  // the view the renderer draws the command in
void ws_note_draw(uint32_t opcode, uint32_t frame);       // the frame's overhang and backdrop coverage
int ws_shared_ui_item(uint32_t opcode);                   // a split screen's shared item, drawn in each half
}

namespace ws {

// The guest frame counter's low 32 bits: every widescreen stamp and age is taken modulo 2^32.
inline uint32_t frame_now() { return uint32_t(s_frame_count); }
constexpr uint32_t kStampUnset = uint32_t(-1000);

// A guest word read at an address that configuration or a plug-in gave: RAM, scratchpad or ROM without side
// effects; anything else (device registers included) reads 0 and touches nothing.
uint32_t peek_word(uint32_t address);
uint32_t peek_half(uint32_t address);
uint32_t peek_byte(uint32_t address);
// A guest datum (width 1, 2 or 4, naturally aligned) at an address the game's own data gave: guest RAM or the
// scratchpad, read without side effects. False anywhere else: the caller has no value.
bool peek_data(uint32_t address, unsigned width, uint32_t* out);

// A JSON fragment written into a caller's buffer: never past size, always terminated; text that does not fit
// is cut.
class JsonOut {
public:
    JsonOut(char* buf, int size) : buf_(buf), size_(size) {}
    bool ok() const { return buf_ && size_ > 0; }
    template <class... Args>
    void put(const char* fmt, Args... args) {
        const size_t size = size_ > 0 ? size_t(size_) : 0;
        if constexpr (sizeof...(Args) == 0)
            len_ = int(text_append_format(buf_, size, size_t(len_), "%s", fmt));
        else
            len_ = int(text_append_format(buf_, size, size_t(len_), fmt, args...));
    }
    int left() const { return size_ - len_; }
    int length() const { return len_; }

private:
    char* buf_;
    int size_;
    int len_ = 0;
};

// ---- widescreen_state.cpp -----------------------------------------------------------------------------------
extern int ws_cfg_num, ws_cfg_den;
extern int ws_full_2d, ws_gte_game_mode_cfg;
extern int ws_auto_ui_squash, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_dense;
extern uint64_t ws_auto_ui_candidates, ws_auto_ui_transform_count;
extern uint32_t ws_anchor_addr;

// Frame bookkeeping of the native 4:3 decision, saved whole by the pass checkpoint.
struct SceneLatch {
    uint32_t latch_frame;
    uint32_t hold_frame;
    uint32_t initialised;
    uint32_t in_3d;
};
struct SceneHold {
    uint32_t valid;
    uint32_t held;
    uint32_t armed;
    uint32_t key;
};
// The backdrop coverage record of one frame (see widescreen_backdrop.cpp).
struct BackdropExtent {
    uint32_t frame;
    uint32_t enabled;
    uint32_t armed;
    int32_t view_w, view_h, offset;
    int32_t origin, columns, row_h, rows;
    int32_t min_x, max_x, rects;
    uint32_t masks[1024];
    // results of the last evaluation
    uint32_t eval_frame;
    int32_t eval_rects, eval_min_x, eval_max_x, eval_offset;
    int32_t covered, margins_short, canon_pct, left_pct, right_pct;
    // streak
    uint32_t prev_valid, streak, prev_frame, streak_frame;
    uint64_t evaluations, short_frames;
};
struct FrameState {
    uint32_t gte_frame;
    uint32_t gte_count;
    uint32_t gte_prev_verts;
    uint32_t last_gte_stamp;
    uint32_t last_world3d_stamp;
    uint32_t sust_world3d_stamp;
    uint32_t ovh_frame;
    uint32_t ovh_count;
    uint32_t ovh_prev;
    uint32_t last_ovh_stamp;
    uint32_t sust_ovh_stamp;
    SceneLatch scene_latch;
    BackdropExtent bdx;
    SceneHold scene_hold;
    uint32_t fmv_frame_cache;
    uint32_t fmv_cached;
};
extern FrameState g_fs;
extern uint32_t ws_last_tag_stamp;
extern uint32_t ws_last_3d_stamp;

bool native_wide_active();
bool aspect_wider();  // configured aspect wider than 4:3
int cull_guard_pixels();
bool game_mode();
bool local_viewport_gate_matches();
bool gameplay_gate_matches();

// ---- widescreen_layers.cpp -----------------------------------------------------------------------------------
// The view of the background layer whose packet range holds `source` (stamped this frame or the last).
bool view_layer_of_packet(uint32_t source, WsViewState* view);
void view_layers_reset();
WsViewState layer_view(int i);  // layer i's view (the current view for a layer without one of its own)
int view_layer();               // the layer being drawn, -1 none

// ---- widescreen_bg2d.cpp ----------------------------------------------------------------------------------
void bg2d_reset();

// ---- widescreen_ui.cpp ---------------------------------------------------------------------------------------
void ui_prepass_clear();
void ui_prepass_reset_diagnostics();
int32_t ui_prepass_rank();  // -1 when no rank was kept
void ui_checkpoint_save();
void ui_checkpoint_restore();

// ---- widescreen_sites.cpp ----------------------------------------------------------------------------------
// Recomputes whether the interpreter's site questions are live and which RAM pages may hold a site.
void update_sites_live();
void mark_site_page(uint32_t address);  // address: 29-bit physical

// ---- widescreen_auto.cpp -----------------------------------------------------------------------------------
bool auto_sites_live();    // automatic cull or backdrop detection on, or backdrop x sites listed
bool auto_detection_on();  // automatic cull or backdrop detection: any instruction may be a site
void backdrop_mark_pages();
void reset_auto_sites();

// ---- widescreen_cone.cpp -----------------------------------------------------------------------------------
void aspect_cone_counters(uint64_t out[8], uint32_t highwater[3]);
void aspect_cone_mark_pages();

// ---- widescreen_geometry.cpp --------------------------------------------------------------------------------
extern int ws_local_viewport_slot, ws_local_viewport_native;
extern uint32_t ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
bool view_anchor_configured();
void local_viewport_mark_pages();
bool layout(int* base_x, int* half, int* present_w, int* offset);
int view_width();      // V: layout half width, else display width, else 320
int view_left();       // L: layout base x, else 0
int visible_height();  // H: the display's visible height, else 240
int display_width_or_320();
bool vertical_split_recent();
void publish_render_thread_values();
// The split-screen trace of the frame, saved by the pass checkpoint.
struct SplitTrace {
    uint8_t left_seen;
    uint8_t right_seen;
    uint16_t display_w;
    uint16_t display_h;
};
extern SplitTrace split_trace_this;
extern int split_recent_left_age, split_recent_right_age;

// ---- widescreen_tags.cpp ------------------------------------------------------------------------------------
struct PacketGuard {
    uint32_t n;
    uint64_t hash;
};
void packet_guard(PacketGuard* guard, const uint32_t* words, uint32_t n);
uint64_t words_hash(const uint32_t* words, uint32_t n);
// 0 not found, -1 stale, -2 changed, 1 found.
int anchor_lookup(AnchorTable table, uint32_t key, uint32_t n, uint32_t frame, int* side);
// The same lookup in the background tags, counted in their statistics (hits, stale lookups, guard mismatches).
int background_tag_lookup(uint32_t key, uint32_t n, uint32_t frame);
int packet_length();       // words of the current packet (gp0_words_needed), at least 1
int role_side(int* side);  // live role entry of the current packet: 1 and its side
int repeat_rect_lookup(uint32_t source, uint32_t n, uint32_t* count);
int radial_lookup(uint32_t key, float* factor);
void tags_reset_guarded();  // GPU reset and savestate load: guarded tables unused, background tags cleared
extern uint32_t ws_background_tags_used, ws_background_tag_frame;
// Pass checkpoint of every tag table: begin (0 when its copy cannot be had) keeps what each later write
// overwrites, rollback puts it back and ends the checkpoint.
int tags_checkpoint_begin();
void tags_checkpoint_rollback();

// ---- widescreen_backdrop.cpp ------------------------------------------------------------------------------
extern uint32_t s_bg_phase_frame;
extern int s_bg_phase_over;
extern int ws_nw_phase_backdrop, ws_nw_textured_edges, ws_nw_hud_corners, ws_nw_backdrop, ws_nw_flat_backdrop,
    ws_nw_hud_tag_rects;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
void bdx_restart(uint32_t frame);
bool bdx_veto(uint32_t frame);

}  // namespace ws
