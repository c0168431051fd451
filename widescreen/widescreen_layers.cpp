// The views of a 2D background's layers in native-wide mode: while the game draws a layer the engine records the
// guest range of its packets and the layer's own view (how far it is scrolled within its pages), so the GP0 path
// shifts each packet of that range by its layer's view rather than the camera's.
#include <algorithm>

#include "widescreen/widescreen_internal.h"
#include "psx_runtime.h"

extern "C" {
// Where the game keeps its layer records and how large each is (game.toml's widescreen.bg2d table).
uint32_t g_bg2d_layer_base = 0x800971F8u;
uint32_t g_bg2d_layer_struct_stride = 84;
}

namespace ws {
namespace {

struct ViewLayer {
    uint32_t start, end;  // guest packet range [start, end), 29 bits
    uint32_t frame;
    WsViewState view;
};

uint32_t s_independent_mask = 0;
int s_view_layer = -1;
ViewLayer s_layers[8] = {};

bool layers_apply() { return view_anchor_configured() && native_wide_active() && view_width() <= 384; }

}  // namespace

// The layer's view: the camera's, adjusted to the layer's own scroll within its pages when the layer has a view
// of its own and is drawn.
WsViewState layer_view(int i) {
    WsViewState v{};
    ws_view_current(&v);
    if (!layers_apply() || i < 0 || i > 7 || !((s_independent_mask >> i) & 1)) return v;
    const uint32_t record = g_bg2d_layer_base + uint32_t(i) * g_bg2d_layer_struct_stride;
    if (!(peek_byte(record + 82) & 0x80)) return v;
    const int sx = int16_t(peek_half(record + 10));
    const int first = int(peek_byte(record + 77)), last = int(peek_byte(record + 78));
    const int lo = first * 256, hi = last * 256 + 256;
    const int W = view_width(), o = ws_nw_configured_offset(), total = W + 2 * o;
    if (total <= hi - lo && sx >= lo && sx + W <= hi) {
        const int left = std::clamp(v.shift + o, total + sx - hi, sx - lo);
        v.left_reveal = left;
        v.shift = left - o;
        v.right_reveal = 2 * o - left;
    } else if (total > hi - lo && g_bg2d_host_size != 0 && last >= first) {
        const int over = total - (hi - lo);
        v.pad_left = over / 2;
        v.pad_right = over - v.pad_left;
        v.left_reveal = std::max(0, sx - lo);
        v.shift = (sx - lo) - o + v.pad_left;
        v.right_reveal = std::max(0, hi - (sx + W));
    }
    return v;
}

int view_layer() { return s_view_layer; }

bool view_layer_of_packet(uint32_t source, WsViewState* view) {
    if (!layers_apply()) return false;
    const uint32_t a = source & 0x1FFFFFFFu, f = frame_now();
    for (const ViewLayer& l : s_layers)
        if (a >= l.start && a < l.end && f - l.frame <= 1) {
            *view = l.view;
            return true;
        }
    return false;
}

void view_layers_reset() {
    s_independent_mask = 0;
    s_view_layer = -1;
    for (ViewLayer& l : s_layers) l = ViewLayer{0, 0, kStampUnset, {}};
}

}  // namespace ws

using namespace ws;

extern "C" {

void gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t independent_mask) {
    if (g_bg2d_host_size != 0) {
        ws_view_sample();
        if (index == 0) ++g_bg2d_host_generation;
    }
    if (!layers_apply() || index < 0 || index > 7) return;
    s_independent_mask = independent_mask;
    s_view_layer = index;
    ViewLayer& l = s_layers[index];
    l.start = l.end = packet_address & 0x1FFFFFFFu;
    l.frame = frame_now();
}

void gpu_ws_bg2d_end_view_layer(int index, uint32_t end_address) {
    if (!layers_apply() || index < 0 || index > 7) return;
    ViewLayer& l = s_layers[index];
    l.end = end_address & 0x1FFFFFFFu;
    l.view = layer_view(index);
    s_view_layer = -1;
}

}  // extern "C"
