// Native-wide geometry: the columns revealed on each side, the split-screen local viewport, the wide render
// target handed to the renderer, the view anchor, and the detection of a vertical split screen from the
// drawing areas the game sets.
#include <atomic>

#include "gpu/renderer.h"
#include "widescreen/widescreen_internal.h"

namespace ws {

// Slot 0 shows the left half of the display and 1 the right half.
int ws_local_viewport_slot = 0, ws_local_viewport_native = 0;
uint32_t ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
// Filled by split_trace_note_draw_area between two VBlanks, then turned into the ages and cleared
// by ws_split_trace_vblank.
SplitTrace split_trace_this{};
// VBlanks since each half was last seen, held at 255, which also stands for not seen at all.
int split_recent_left_age = 255, split_recent_right_age = 255;

namespace {

uint32_t ws_local_viewport_state_addr = 0;
int ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[16];
uint32_t ws_local_width_sites[16];
int ws_local_width_count = 0;
int split_recent_display_w = 0, split_recent_display_h = 0;

int ws_view_bounds_override = 0;
int ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsViewState ws_view{};
uint32_t ws_view_frame = uint32_t(-1);

// Read by the render thread without a lock: published by the main thread whenever what they depend on may
// have changed (geometry, local viewport, split-screen ages, background tags).
std::atomic<int> s_netplay_local_viewport_width{0};
std::atomic<int> s_background_requires_full_composite{0};

GpuDisplayInfo display() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info;
}

// The same reveal on both sides, with no shift and no padding.
WsViewState symmetric(int o) { return WsViewState{o, o, 0, 0, 0}; }

// The camera view is used only in native-wide mode with all its addresses set and a view of at
// most 384 columns.
bool view_sampling_applies() {
    if (!view_anchor_configured() || ws_mode != 2 || gpu_ws_present_native_43()) return false;
    return view_width() <= 384;
}

}  // namespace

bool view_anchor_configured() {
    return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
}

bool local_viewport_gate_matches() {
    // Without an address or values there is no gate, and the viewport is allowed in any game
    // state.
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return true;
    const uint32_t v = peek_word(ws_local_viewport_state_addr);
    for (int i = 0; i < ws_local_viewport_state_value_count; ++i)
        if (v == ws_local_viewport_state_values[i]) return true;
    return false;
}

// Both halves must have been seen within the last eight VBlanks, so a game that draws them in
// different frames still counts as split.
bool vertical_split_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

int display_width_or_320() {
    const GpuDisplayInfo info = display();
    return info.width ? info.width : 320;
}

int visible_height() {
    const GpuDisplayInfo info = display();
    return info.height ? info.height : 240;
}

// Computes the widened view of one split-screen half. The early returns leave the outputs
// untouched, but the last one can return false after writing them, so callers must go by the
// result and not by the values.
bool layout(int* base_x, int* half_out, int* present_w, int* offset) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !aspect_wider() || !vertical_split_recent() ||
        !local_viewport_gate_matches())
        return false;
    const GpuDisplayInfo info = display();
    const int W = info.width;
    // An odd width has no two equal halves.
    if (info.depth24 || info.disabled || W < 2 || (W & 1) || info.height == 0) return false;
    const int half = W / 2;
    // The half is widened to the width the full display would have at the configured aspect. For
    // 320 at 16:9, wide is 15378 / 36 = 427, extra is 267, the offset 133 and the present width
    // 160 + 266 = 426.
    const int64_t wide = (int64_t(W) * ws_cfg_num * 3 + 2 * ws_cfg_den) / (4 * int64_t(ws_cfg_den));
    const int extra = int((wide > half ? wide : half) - half);
    if (base_x) *base_x = info.display_x + (ws_local_viewport_slot ? half : 0);
    if (half_out) *half_out = half;
    if (offset) *offset = extra / 2;
    // Dropping the odd column keeps the present width equal to the half plus twice the offset.
    if (present_w) *present_w = half + (extra & ~1);
    // Fewer than two extra columns would leave none for each side.
    return extra >= 2;
}

int view_width() {
    int half = 0;
    if (layout(nullptr, &half, nullptr, nullptr)) return half;
    return display_width_or_320();
}

int view_left() {
    int base = 0;
    return layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

void publish_render_thread_values() {
    int w = 0;
    // The width is reset because layout may have written it before returning false; 0 tells
    // readers that there is no local viewport.
    if (!layout(nullptr, nullptr, &w, nullptr)) w = 0;
    s_netplay_local_viewport_width.store(w, std::memory_order_relaxed);
    // The last test means wider than 4:3: for 16:9, 36 is less than 48.
    s_background_requires_full_composite.store(ws_background_tags_used && ws_mode == 2 &&
                                                   4 * ws_cfg_den < 3 * ws_cfg_num,
                                               std::memory_order_relaxed);
}

}  // namespace ws

using namespace ws;

extern "C" {

// Called by the VBlank handler: the halves seen this frame renew their ages, the others grow old.
void ws_split_trace_vblank(void) {
    // A change of display size makes earlier sightings worthless. A width of 0 means that no
    // usable drawing area was noted this frame, and the remembered size stays.
    if (split_trace_this.display_w != 0 && (split_trace_this.display_w != split_recent_display_w ||
                                            split_trace_this.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = split_trace_this.display_w;
        split_recent_display_h = split_trace_this.display_h;
    }
    auto age = [](int a, bool seen) { return seen ? 0 : (a < 255 ? a + 1 : 255); };
    // The ages must take the trace in before it is cleared, and be up to date before the view is
    // sampled and the values published, as both depend on them through layout.
    split_recent_left_age = age(split_recent_left_age, split_trace_this.left_seen);
    split_recent_right_age = age(split_recent_right_age, split_trace_this.right_seen);
    split_trace_this = SplitTrace{};
    ws_view_sample();
    publish_render_thread_values();
}

void ws_split_trace_reset(void) {
    split_trace_this = SplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
}

// Columns revealed on each side. An offset set for the running dispatch wins, then the
// split-screen layout, then the full display.
int ws_nw_configured_offset(void) {
    if (ws_mode != 2 || !aspect_wider()) return 0;
    const int during_dispatch = ws_dispatch_offset();
    if (during_dispatch >= 0) return during_dispatch;
    int offset = 0;
    if (layout(nullptr, nullptr, nullptr, &offset)) return offset;
    const int64_t w = display_width_or_320();
    // Half the extra width, rounded to nearest: for 320 at 16:9 this is (12 * 320 + 36) / 72 = 53.
    return int(((3 * int64_t(ws_cfg_num) - 4 * int64_t(ws_cfg_den)) * w + 4 * int64_t(ws_cfg_den)) /
               (8 * int64_t(ws_cfg_den)));
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }
int ws_nw_extra(void) { return native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

// For a 320 display with an offset of 53 this gives 426; a split-screen half brings its own width
// from layout.
int ws_nw_present_width(void) {
    int w = 0;
    if (layout(nullptr, nullptr, &w, nullptr)) return w;
    return display_width_or_320() + (native_wide_active() ? 2 * ws_nw_configured_offset() : 0);
}

int ws_disp_w(void) { return view_width(); }
int gpu_ws_display_width(void) { return view_width(); }
int ws_disp_x(void) { return view_left(); }
int gpu_ws_netplay_local_viewport_base_x(void) { return view_left(); }

int ws_local_viewport_layout(int* base_x, int* half, int* present_w, int* offset) {
    return layout(base_x, half, present_w, offset) ? 1 : 0;
}

// Only loads the published value. Running layout here would read state that the main thread may be
// changing.
int gpu_ws_netplay_local_viewport_width(void) { return s_netplay_local_viewport_width.load(std::memory_order_relaxed); }
int gpu_ws_background_requires_full_composite(void) {
    return s_background_requires_full_composite.load(std::memory_order_relaxed);
}

int ws_vertical_split_active(void) { return vertical_split_recent() && local_viewport_gate_matches(); }
int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
    if (active) *active = ws_vertical_split_active();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

// Any slot other than 1 selects the left half. The render target and the published width both
// depend on these settings, so they are refreshed at once.
void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on != 0;
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
    publish_render_thread_values();
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on != 0; }

// A null list or a count below 1 removes the gate. Values past the sixteenth are dropped.
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count) {
    const bool any = values && count > 0;
    ws_local_viewport_state_addr = any ? address : 0;
    const int n = any ? (count > 16 ? 16 : count) : 0;
    ws_local_viewport_state_value_count = n;
    for (int i = 0; i < n; ++i) ws_local_viewport_state_values[i] = values[i];
}

}  // extern "C"

void ws::local_viewport_mark_pages() {
    for (int i = 0; i < ws_local_width_count; ++i) mark_site_page(ws_local_width_sites[i]);
}

extern "C" {

// Addresses are stored without segment bits, as the lookup masks its argument the same way.
// Entries past the sixteenth are dropped.
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int n) {
    if (!addrs || n < 0) n = 0;
    if (n > 16) n = 16;
    ws_local_width_count = n;
    for (int i = 0; i < n; ++i) ws_local_width_sites[i] = addrs[i] & 0x1FFFFFFFu;
    update_sites_live();
}

int psx_ws_is_local_viewport_width_site_count(void) { return ws_local_width_count; }

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < ws_local_width_count; ++i)
        if (ws_local_width_sites[i] == pc) return 1;
    return 0;
}

// The counterpart of layout for mode 1: the game's own width for a half is enlarged by the inverse
// of the squeeze. Other widths pass through unchanged.
int psx_ws_local_viewport_width(int w) {
    if (!ws_local_viewport_cfg || ws_mode != 1 || !vertical_split_recent() || !local_viewport_gate_matches()) return w;
    // Only a width of exactly half the display is taken for a split-screen viewport.
    if (w <= 0 || 2 * w != display().width) return w;
    const int64_t num = int64_t(w) * ws_xden;
    // Rounds up so that the widened view does not fall a column short: 160 at 3/4 gives 642 / 3 =
    // 214.
    return int((num + ws_xnum - 1) / ws_xnum);
}

void ws_reset_geometry_for_test(void) {
    ws_local_viewport_cfg = ws_local_viewport_slot = ws_local_viewport_native = 0;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    ws_local_width_count = 0;
    update_sites_live();
    ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0;
    ws_view_bounds_override = 0;
    ws_view = WsViewState{};
    ws_view_frame = uint32_t(-1);
    ws_split_trace_reset();
    publish_render_thread_values();
}

// Decides which display area, if any, the wide target stands for, going by the current drawing
// area. It has to run again when the mode, the geometry or the drawing area changes.
void ws_nw_sync_target(void) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    const GpuRegisters& r = gpu::g_regs;
    const int left = int(r.draw_area_left), right = int(r.draw_area_right);
    const int top = int(r.draw_area_top), bottom = int(r.draw_area_bottom);
    const GpuDisplayInfo info = display();
    int base = 0, half = 0;
    // In split screen only drawing that touches the local player's half goes to the wide target.
    if (layout(&base, &half, nullptr, nullptr) && half > 0 && info.height > 0 && right >= base && left < base + half &&
        bottom >= top) {
        gr_wide_set_target(base);
        return;
    }
    // With the local viewport switched on there is no falling back to the full display, whose
    // columns would include the other half.
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    // Otherwise the drawing area has to overlap the displayed rectangle in both directions.
    if (!info.depth24 && !info.disabled && info.width > 0 && info.height > 0 && right >= info.display_x &&
        left < info.display_x + info.width && bottom >= info.display_y && top < info.display_y + info.height) {
        gr_wide_set_target(info.display_x);
        return;
    }
    // Covers a double-buffered game drawing into the buffer that is not on show at the moment.
    if (gpu::is_recent_display_base(left)) {
        gr_wide_set_target(left);
        return;
    }
    gr_wide_disable_target();
}

// Drops the old sample as well, since it was taken from other addresses.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    ws_view_bounds_override = 0;
    ws_view_frame = uint32_t(-1);
    ws_view = WsViewState{};
    gr_wide_set_view(0, 0, 0, 0);
}

// Shifts the view near the ends of the camera's range, so that the revealed columns come from the
// side that still has room. It needs the current offset, so the VBlank handler calls it after the
// ages.
void ws_view_sample(void) {
    if (!view_sampling_applies()) return;
    const int o = ws_nw_configured_offset();
    const int cam = int16_t(peek_half(ws_view_camera_addr));
    const int mn = ws_view_bounds_override ? ws_view_bounds_min : int16_t(peek_half(ws_view_min_addr));
    const int mx = ws_view_bounds_override ? ws_view_bounds_max : int16_t(peek_half(ws_view_max_addr));
    const int L = cam - mn, R = mx - cam;
    // Bounds that contradict each other or the camera position give the plain centred view.
    if (R < 0 || L < 0 || o <= 0 || mn > mx) {
        ws_view = symmetric(o);
    } else {
        // Each side may take what the other cannot use. With offset 53, 10 columns to the left and
        // 500 to the right, right is 96, left is 10 and the shift is -43.
        const int right = R < 2 * o - (L < o ? L : o) ? R : 2 * o - (L < o ? L : o);
        const int left = L < 2 * o - right ? L : 2 * o - right;
        const int rest = 2 * o - right - left;
        // Where both sides run short the rest becomes padding. With 10 on the left and 20 on the
        // right, 76 columns remain, 38 for each side, and the shift is 10 - 53 + 38 = -5.
        const int pad_l = rest / 2, pad_r = rest - pad_l;
        ws_view = WsViewState{left, right, left - o + pad_l, pad_l, pad_r};
    }
    // A zero in the active byte overrides the result: the camera does not count then.
    if (peek_byte(ws_view_active_addr) == 0) ws_view = symmetric(o);
    ws_view_frame = frame_now();
}

void ws_view_current(WsViewState* out) {
    if (!out) return;
    // A sample serves its own frame and the next; an older one gives way to the centred view. The
    // unsigned difference copes with a wrapping counter.
    if (view_sampling_applies() && frame_now() - ws_view_frame < 2) {
        *out = ws_view;
        return;
    }
    *out = symmetric(native_wide_active() ? ws_nw_configured_offset() : 0);
}

// Notes whether a drawing area looks like the left or the right half of the display. Areas set
// while the display is off, in 24-bit mode, too small or reaching past the 1024 by 512 video
// memory tell nothing.
void split_trace_note_draw_area(void) {
    const GpuDisplayInfo info = display();
    if (info.depth24 || info.disabled || (info.width & 1) || info.width < 256 || info.height < 128 ||
        info.display_x + info.width > 1024 || info.display_y + info.height > 512)
        return;
    const GpuRegisters& r = gpu::g_regs;
    const int left = int(r.draw_area_left), right = int(r.draw_area_right);
    if (right <= left || r.draw_area_bottom <= r.draw_area_top) return;
    // The tolerance in columns: 8 for narrow modes, 10 at 320 and 20 at 640.
    const int t = info.width < 288 ? 8 : info.width / 32;
    // Halves seen at different display sizes must not add up to one split screen.
    if (split_trace_this.display_w != 0 &&
        (split_trace_this.display_w != info.width || split_trace_this.display_h != info.height))
        split_trace_this.left_seen = split_trace_this.right_seen = 0;
    split_trace_this.display_w = uint16_t(info.width);
    split_trace_this.display_h = uint16_t(info.height);
    const int x = info.display_x, c = x + info.width / 2;
    // For a display at 0 and 320 wide, the left half must start by 10 and end between 149 and 169;
    // the right half must start between 150 and 170 and end at 309 or later. A full-width area
    // meets neither test.
    if (left <= x + t && right >= c - 1 - t && right <= c + t - 1) split_trace_this.left_seen = 1;
    if (left >= c - t && left <= c + t && right >= x + info.width - 1 - t) split_trace_this.right_seen = 1;
}

}  // extern "C"
