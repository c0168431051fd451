// 2D background column streaming: some 2D games draw a scrolling background from a ring of 16-pixel tile
// columns in guest RAM, streaming the columns about to scroll in and drawing a fixed number of them. In
// native-wide mode they must draw and stream as many more columns as the revealed margins need; the value
// functions below give the widened counts and positions, and once per frame the refill rewrites the whole
// widened ring from the game's tile map so that the extra columns never show stale tiles.
#include <algorithm>

#include "diag/guest_bus_port.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen_internal.h"

extern "C" {
uint32_t g_bg2d_ring_base = 0x800A21B8u;
uint32_t g_bg2d_map_size_addr = 0x800CD338u;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10u;
uint32_t g_bg2d_ring_cols = 64;
uint32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_packet_cap = 1000;
int g_bg2d_parent_links = 1;
int g_bg2d_native_cols = 21;
int g_kvo2_freshfix = 1;
int g_kvo2_refill_cols = 0;
int g_kvo2_refill_frame = -1;
uint32_t g_kvo2_void_generation = 1;
}

namespace ws {
namespace {

constexpr uint32_t kPageMapBase = 0x1F800004u;  // scratchpad word: the tile map's page map
constexpr uint32_t kTileBase = 0x1F800008u;     // scratchpad word: the tile pixels

uint32_t s_sample_frame = kStampUnset;
uint32_t s_stage_frame = kStampUnset;

bool widened() { return native_wide_active() && g_bg2d_host_size == 0 && view_width() <= 384; }

// Columns added on each side for the layer being drawn.
void extra_columns(int* left, int* right) {
    *left = *right = 0;
    if (!widened()) return;
    const WsViewState v = layer_view(view_layer());
    *left = v.left_reveal > 0 ? (v.left_reveal + 15) / 16 : 0;
    *right = (v.right_reveal + 15) / 16;
}

uint32_t record_of(int layer) { return g_bg2d_layer_base + uint32_t(layer) * g_bg2d_layer_struct_stride; }

bool read_s16(uint32_t address, int* out) {
    uint32_t v = 0;
    if (!peek_data(address, 2, &v)) return false;
    *out = int16_t(v);
    return true;
}

// A layer's position: its own scroll, plus its parent's when it follows one.
bool layer_position(int layer, int* sx, int* sy) {
    const uint32_t r = record_of(layer);
    uint32_t flags = 0;
    if (!read_s16(r + 10, sx) || !read_s16(r + 14, sy) || !peek_data(r + 82, 1, &flags)) return false;
    const int parent = int8_t(flags);
    if (g_bg2d_parent_links && parent >= 0 && uint32_t(parent) < g_bg2d_layer_count) {
        int px = 0, py = 0;
        if (!read_s16(record_of(parent) + 10, &px) || !read_s16(record_of(parent) + 14, &py)) return false;
        *sx += px;
        *sy += py;
    }
    return true;
}

uint32_t ring_entry(int layer, uint32_t column, uint32_t row) {
    return g_bg2d_ring_base + uint32_t(layer) * g_bg2d_ring_cols * 64 + (column + g_bg2d_ring_cols * row) * 2;
}

uint32_t ring_column(int x) { return (uint32_t(x) & (g_bg2d_ring_cols * 16 - 1)) / 16 & (g_bg2d_ring_cols - 1); }

// One ring column from the tile map at layer pixel x (y: the layer's scroll y - 16). Write mode stores the
// tiles into the ring, check mode counts entries and mismatches. 0: nothing to do (x negative, or data that
// cannot be read: the column is left), 2: outside the layer, 1: done.
int fill_column(int layer, int x, int y, int sx, bool write, int* checked, int* mismatches) {
    if (x < 0) return 0;
    const uint32_t r = record_of(layer);
    uint32_t first = 0, last = 0, map_w = 0, page_map = 0, tiles = 0, stride = 0;
    if (!peek_data(r + 77, 1, &first) || !peek_data(r + 78, 1, &last)) return 0;
    if (x < int(first) * 256) return 2;
    int page = x / 256;
    if (page > int(last)) {
        if (sx >= int(last) * 256 + 256) return 2;
        page -= int(last) - int(first) + 1;
    }
    if (!peek_data(g_bg2d_map_size_addr, 1, &map_w) || !peek_data(kPageMapBase, 4, &page_map) ||
        !peek_data(kTileBase, 4, &tiles) || !peek_data(g_bg2d_layer_stride_addr, 2, &stride))
        return 0;
    if (map_w == 0 || page_map == 0 || tiles == 0) return 0;
    const uint32_t map_at = uint32_t(page) + page_map + uint32_t(layer) * stride;
    const int y0 = std::max(y, 0);
    uint32_t block = uint32_t(y0 / 256), tile_page = 0;
    if (!peek_data(map_at + block * map_w, 1, &tile_page)) return 0;
    const uint32_t column = ring_column(x), source_column = column & 15;
    uint32_t ring_row = uint32_t(y0 / 16) % 32, tile_row = uint32_t(y0 / 16) % 16;
    for (int row = 0, rows = y < 0 ? 17 : 18; row < rows; ++row) {
        uint32_t tile = 0;
        if (!peek_data(tiles + source_column * 2 + tile_row * 32 + tile_page * 512, 2, &tile)) return 0;
        const uint32_t at = ring_entry(layer, column, ring_row);
        if (write) {
            guest_bus_host_write_half(at, tile);
        } else {
            uint32_t held = 0;
            ++*checked;
            if (!peek_data(at, 2, &held) || held != tile) ++*mismatches;
        }
        if (++tile_row == 16) {
            tile_row = 0;
            ++block;
            if (!peek_data(map_at + block * map_w, 1, &tile_page)) return 0;
        }
        ring_row = (ring_row + 1) % 32;
    }
    return 1;
}

void clear_column(int layer, int x, int y) {
    const uint32_t column = ring_column(x);
    uint32_t ring_row = uint32_t(std::max(y, 0) / 16) % 32;
    for (int row = 0, rows = y < 0 ? 17 : 18; row < rows; ++row, ring_row = (ring_row + 1) % 32)
        guest_bus_host_write_half(ring_entry(layer, column, ring_row), 0);
}

// The refresh fix: the whole widened ring of every layer rewritten from the tile map.
void refill_all() {
    if (g_bg2d_host_size != 0 || !g_kvo2_freshfix || !native_wide_active() || view_width() > 384 ||
        ws_nw_configured_offset() <= 0)
        return;
    g_kvo2_refill_cols = 0;
    g_kvo2_refill_frame = int(frame_now());
    for (int layer = 0; layer < int(g_bg2d_layer_count); ++layer) {
        int sx = 0, sy = 0;
        if (!layer_position(layer, &sx, &sy)) continue;
        const WsViewState v = layer_view(layer);
        for (int j = -((v.left_reveal + 15) / 16); j <= (v.right_reveal + 15) / 16 + g_bg2d_native_cols - 1; ++j) {
            const int x = sx + 16 * j;
            if (x < 0) {
                clear_column(layer, x, sy - 16);
            } else {
                int unused = 0;
                if (fill_column(layer, x, sy - 16, sx, true, &unused, &unused) == 1) ++g_kvo2_refill_cols;
            }
        }
    }
}

// The first count or start-column call of a frame samples the view and refills the rings.
void frame_once() {
    const uint32_t f = frame_now();
    if (f == s_sample_frame) return;
    s_sample_frame = f;
    ws_view_sample();
    refill_all();
}

}  // namespace

void bg2d_reset() {
    g_bg2d_layer_base = 0x800971F8u;
    g_bg2d_layer_struct_stride = 84;
    g_bg2d_ring_base = 0x800A21B8u;
    g_bg2d_map_size_addr = 0x800CD338u;
    g_bg2d_layer_stride_addr = 0x8008EC10u;
    g_bg2d_ring_cols = 64;
    g_bg2d_layer_count = 3;
    g_bg2d_packet_cap = 1000;
    g_bg2d_parent_links = 1;
    g_bg2d_native_cols = 21;
    g_bg2d_host_base = g_bg2d_host_size = 0;
    g_kvo2_freshfix = 1;
    g_kvo2_refill_cols = 0;
    g_kvo2_refill_frame = -1;
    g_kvo2_void_generation = 1;
    s_sample_frame = s_stage_frame = kStampUnset;
}

}  // namespace ws

using namespace ws;

extern "C" {

int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
    // The refill writes the rings: they must lie wholly in RAM.
    const uint64_t bytes = uint64_t(layer_count) * ring_cols * 64;
    const uint32_t p = ring_base & 0x1FFFFFFFu;
    const bool power_of_two = ring_cols != 0 && (ring_cols & (ring_cols - 1)) == 0;
    if (!power_of_two || (ring_base & 1) || p >= 0x800000u || p + bytes > guest_ram_size()) {
        std::fprintf(stderr,
                     "kelvardin: [widescreen.bg2d] %u rings of %u columns at 0x%08X do not lie in RAM; keeping the "
                     "previous layout\n",
                     layer_count, ring_cols, ring_base);
        return 0;
    }
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
    return 1;
}

int gpu_ws_bg2d_set_host_arena(uint32_t addr, uint32_t size) {
    g_bg2d_host_base = addr & 0x1FFFFFFFu;
    g_bg2d_host_size = (addr & 31) == 0 && size >= 32 ? size : 0;
    return 0;
}

int psx_ws_bg2d_cols(int n) {
    g_bg2d_native_cols = n;
    frame_once();
    int left = 0, right = 0;
    extra_columns(&left, &right);
    return n + left + right;
}

int psx_ws_bg2d_startcol(int col, int mask) {
    frame_once();
    int left = 0, right = 0;
    extra_columns(&left, &right);
    return (col - left) & mask;
}

int psx_ws_bg2d_startx(int x) {
    int left = 0, right = 0;
    extra_columns(&left, &right);
    return x - 16 * left;
}

int psx_ws_bg2d_stream_left(int x) { return psx_ws_bg2d_startx(x); }

int psx_ws_bg2d_stream_right(int x) {
    int left = 0, right = 0;
    extra_columns(&left, &right);
    return x + 16 * right;
}

int psx_ws_bg2d_undercap(int count, int cap) {
    int left = 0, right = 0;
    extra_columns(&left, &right);
    return count < (left + right > 0 ? int(g_bg2d_packet_cap) : cap);
}

int psx_ws_kvo2_bg_cols(int n) { return psx_ws_bg2d_cols(n); }
int psx_ws_kvo2_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, 0x3F); }
int psx_ws_kvo2_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_kvo2_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_kvo2_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, 1000); }
uint32_t psx_ws_kvo2_bg_bufbase(uint32_t addr) { return addr; }

void psx_ws_kvo2_bg_stage_init(void) {
    const uint32_t f = frame_now();
    if (!ws_clear_reveal || ws_mode != 2 || f == s_stage_frame) return;
    s_stage_frame = f;
    ++g_kvo2_void_generation;
    if (g_bg2d_host_size == 0)
        for (int i = 0; i < gpu::ws_fb_n; ++i) gr_wide_clear_margins(gpu::ws_fb_base[i], 0, 512, 0, 3);
}

void gpu_ws_kvo2_set_freshfix(int on) { g_kvo2_freshfix = on != 0; }
int gpu_ws_kvo2_freshfix_get(void) { return g_kvo2_freshfix; }
int gpu_ws_kvo2_refill_cols(void) { return g_kvo2_refill_cols; }

int gpu_ws_kvo2_validate(int* out_mismatches) {
    int checked = 0, mismatches = 0;
    for (int layer = 0; layer < int(g_bg2d_layer_count); ++layer) {
        int sx = 0, sy = 0;
        if (!layer_position(layer, &sx, &sy)) continue;
        for (int j = 0; j < g_bg2d_native_cols; ++j)
            fill_column(layer, sx + 16 * j, sy - 16, sx, false, &checked, &mismatches);
    }
    if (out_mismatches) *out_mismatches = mismatches;
    return checked;
}

}  // extern "C"
