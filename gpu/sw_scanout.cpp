// Software scanout (VRAM and the high-resolution copy to 32-bit pixels) and the native-wide surfaces.
#include <cstdlib>

#include "gpu/sw_internal.h"

namespace sw {

namespace detail {
// Converts 15-bit pixels to opaque 32-bit ones for display and owns up to four wide surfaces, each
// keyed by its VRAM base x and allocated on first use. The record defined here is shared with the
// rasterisers through wide_view(). sw_wide_configure must set a width first, since no surface is
// found or created without one; sw_wide_set_target then selects where primitives also go. Surface
// size depends on scale and width, so surfaces must be released before either changes.
WideView g_wide_view;
}  // namespace detail

namespace {
uint16_t* g_wide_surf[4] = {};
int g_wide_base[4] = {-1, -1, -1, -1};

// Copies the top bits of each channel into the low ones so that full range is reached: 31 becomes
// 255 and 16 becomes 132. Bit 15 is dropped and alpha is always 255.
inline uint32_t to_argb(uint16_t p) {
    const uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// Lookup only: displaying or dumping a base that has no surface must not allocate one.
uint16_t* find_surface(int base) {
    if (wide_view().width <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    return nullptr;
}

// Returns null when memory runs out or all four slots hold other bases; no slot is evicted.
uint16_t* wide_surf_for(int base) {
    if (wide_view().width <= 0) return nullptr;
    if (uint16_t* s = find_surface(base)) return s;
    for (int i = 0; i < 4; ++i) {
        if (g_wide_surf[i]) continue;
        const size_t n = size_t(g_scale) * size_t(wide_view().width) * 512 * size_t(g_scale);
        // calloc makes a new surface start as all-zero pixels.
        uint16_t* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = base;
        return p;
    }
    return nullptr;
}

// y and h are native rows, while x0 and x1 are already scaled and not range-checked. Rows are
// clamped, not wrapped: y = -8 and h = 16 at scale 2 fill rows 0 to 15.
void fill_rows(uint16_t* surf, int y, int h, int x0, int x1, uint16_t value) {
    const int s = g_scale;
    int ya = s * y, yb = s * (y + h);
    if (ya < 0) ya = 0;
    if (yb > 512 * s) yb = 512 * s;
    const int width = s * wide_view().width;
    for (int r = ya; r < yb; ++r)
        for (int c = x0; c < x1; ++c) surf[size_t(r) * size_t(width) + size_t(c)] = value;
}
}  // namespace

void wide_release_all() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // The selected target points into a freed surface, so it must be cleared too; drawing skips
    // the wide surface until a target is set again.
    wide_view().surface = nullptr;
}

}  // namespace sw

using namespace sw;

extern "C" {

int sw_render_display(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    for (int i = 0; i < h; ++i) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(i) * size_t(pitch_bytes));
        const uint16_t* row = g_vram + size_t((y + i) & 511) * 1024;
        for (int k = 0; k < w; ++k) out[k] = to_argb(row[(x + k) & 1023]);
    }
    return w * h;
}

int sw_render_display_hires(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h) {
    const int s = g_scale;
    // Without a scaled copy the output is w x h, not scaled; the returned pixel count reflects
    // this.
    if (!g_hr || s <= 1) return sw_render_display(dst, pitch_bytes, x, y, w, h);
    if (w * s <= 0 || h * s <= 0) return 0;
    for (int i = 0; i < h * s; ++i) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(i) * size_t(pitch_bytes));
        const uint16_t* row = g_hr + size_t((s * y + i) % g_hr_h) * size_t(g_hr_w);
        for (int k = 0; k < w * s; ++k) out[k] = to_argb(row[(s * x + k) % g_hr_w]);
    }
    return w * h * s * s;
}

void sw_wide_configure(int width, int offset) {
    if (width <= 0) {
        wide_release_all();
        wide_view().width = 0, wide_view().offset = 0;
        return;
    }
    // An unchanged width keeps the surfaces and their contents; only the frame's position moves.
    if (width == wide_view().width) {
        wide_view().offset = offset;
        return;
    }
    // Old buffers have the old row stride, so they go before the new width is stored.
    wide_release_all();
    wide_view().width = width;
    wide_view().offset = offset;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    wide_view().view_enabled = enabled;
    // Zero shift and pads while disabled let wide_target() clip horizontally to the full surface.
    wide_view().view_shift = enabled ? shift : 0;
    wide_view().view_pad_left = enabled ? pad_left : 0;
    wide_view().view_pad_right = enabled ? pad_right : 0;
}

void sw_wide_set_target(int base_x) {
    wide_view().surface = wide_surf_for(base_x);
    wide_view().surface_base = base_x;
}

// Only deselects: the surface keeps its slot and pixels.
void sw_wide_disable_target(void) { wide_view().surface = nullptr; }

void sw_wide_clear(int base_x, int y, int h, uint16_t value) {
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return;
    fill_rows(surf, y, h, 0, g_scale * wide_view().width, value);
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t value, int flags) {
    const int s = g_scale;
    const int m = s * wide_view().offset, width = s * wide_view().width;
    // Nothing to clear without margins, or when they would meet in the middle. For width 428 and
    // offset 54 at scale 1, the margins are columns 0 to 53 and 374 to 427.
    if (m <= 0 || 2 * m >= width) return;
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return;
    if (flags & 1) fill_rows(surf, y, h, 0, m, value);
    if (flags & 2) fill_rows(surf, y, h, width - m, width, value);
}

int sw_render_wide_display(uint32_t* dst, int pitch_bytes, int base_x, int y, int h) {
    uint16_t* surf = find_surface(base_x);
    const int s = g_scale;
    const int width = wide_view().width * s;
    if (!surf || width <= 0) return 0;
    // The caller gives no buffer size: a pitch narrower than a surface row would write past each row.
    if (int64_t(pitch_bytes) < 4 * int64_t(width)) return 0;
    for (int i = 0; i < h * s; ++i) {
        int r = s * y + i;
        // Rows outside the surface repeat its edge row, unlike VRAM scanout, which wraps.
        if (r < 0) r = 0;
        if (r > 512 * s - 1) r = 512 * s - 1;
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(i) * size_t(pitch_bytes));
        const uint16_t* row = surf + size_t(r) * size_t(width);
        for (int k = 0; k < width; ++k) out[k] = to_argb(row[k]);
    }
    return width * s * h;
}

int sw_wide_dump_full(uint32_t* dst, int capacity, int* width, int* height, int base_x) {
    uint16_t* surf = find_surface(base_x);
    const int s = g_scale;
    if (!surf || wide_view().width <= 0) return 0;
    const int w = s * wide_view().width, hh = 512 * s;
    // capacity counts pixels, not bytes. A buffer that is too small returns 0 with dst, width and
    // height untouched.
    if (capacity < w * hh) return 0;
    for (int i = 0; i < w * hh; ++i) dst[i] = to_argb(surf[i]);
    if (width) *width = w;
    if (height) *height = hh;
    return w * hh;
}

}  // extern "C"
