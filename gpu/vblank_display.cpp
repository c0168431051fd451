// VBlank and display output: the per-frame tick, the deferred present, the display information every
// consumer of a finished frame reads, and the conversion of display pixels to RGB (15-bit through the
// screen-colour model, 24-bit limited to what the CPU uploaded).
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "timing/timing.h"
#include "diag/netplay_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_timeline.h"
#include "gpu/screen_color.h"
#include "gpu/wide_hooks.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"

namespace gpu {

namespace {

// Ends each video frame, chooses when the finished picture is presented, and derives from the GPU
// registers which part of VRAM is on show. gpu_vblank_tick raises the interrupt, then calls the
// present callback directly or, under netplay, marks a present as pending for
// gpu_vblank_flush_present. Consumers of the picture fetch a GpuDisplayInfo, recomputed only when
// a register changed, and pass it to the pixel and row converters. The 15-bit converter builds its
// colour table on first use and after the screen kind changes.
void (*vblank_callback)(void) = nullptr;
int s_present_pending = 0;
int s_flushing_present = 0;

int s_screen_kind_cfg = 0;
int s_screen_lut_init = 0;  // the table matches the kind
ColorLut* s_screen_lut = nullptr;

// PSX_SCREEN, when it names a known kind, overrides the one set through gpu_set_screen_kind; an
// unknown name leaves the configured kind in force.
void rebuild_screen_lut() {
    if (s_screen_lut) color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    if (const char* env = platform_env_string("PSX_SCREEN")) {
        int k = 0;
        if (screen_kind_from_name(env, &k)) kind = k;
    }
    if (kind != 0) {
        const ColorLutParams params{kind, -1.0, 0};
        s_screen_lut = color_lut_create(&params);
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
    // Set even when no table was made, otherwise every 15-bit pixel would run the rebuild again.
    s_screen_lut_init = 1;
}

}  // namespace

void display_reset_frame_stats() {
    // The extremes start inverted, so that the first value compared against them replaces both;
    // the zero count tells gpu_vblank_tick that there is nothing to latch.
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = int32_t(0x80000001u);
    g_doff_cnt_this = 0;
}

void split_trace_reset() { g_gpu_wide_hooks.ws_split_trace_reset(); }

}  // namespace gpu

using namespace gpu;

extern "C" {

void gpu_vblank_tick(void) {
    GpuRegisters& r = g_regs;
    r.lcf ^= 1;
    gpu_timeline_note(1, r.lcf, 0);
    if (r.vertical_interlace) r.interlace_field = r.lcf ? 0 : 1;
    if (g_doff_cnt_this > 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    display_reset_frame_stats();
    g_gpu_wide_hooks.ws_split_trace_vblank();
    gpustat_poll_count = 0;
    if (const auto on_vblank = g_mod_hooks.on_vblank) on_vblank();
    psx_irq_raise(IRQ_VBLANK, 0);
    // Pending is a flag and not a count, so several netplay ticks before one flush give a single
    // present.
    if (vblank_callback) {
        if (!netplay_hooks_active())
            vblank_callback();
        else
            s_present_pending = 1;
    }
}

void gpu_set_vblank_callback(void (*fn)(void)) { vblank_callback = fn; }

// An early return leaves a pending present in place, so a later call tries again. The guard keeps
// a flush made inside the callback from recursing.
void gpu_vblank_flush_present(void) {
    if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
    if (netplay_hooks_active()) {
        if (sio_hold_present_for_card()) return;
        // The resume address is preferred, then the last interrupt-check address; the sticky one
        // is asked for only if both are zero.
        const uint32_t resume = psx_compiled_irq_resume_pc();
        const uint32_t p = resume ? resume : psx_last_irq_check_pc();
        if (p == 0x8006CD54u || p == 0x800768C8u) return;
        if (p == 0) {
            uint32_t (*const sticky_pc)(void) = g_netplay_hooks.rb_sticky_bb_pc;
            const uint32_t sticky = sticky_pc ? sticky_pc() : 0;
            if (sticky == 0x8006CD54u || sticky == 0x800768C8u) return;
        }
    }
    s_flushing_present = 1;
    // The mark is cleared before the call, so a present armed by the callback itself survives and
    // the loop delivers it.
    while (s_present_pending) {
        s_present_pending = 0;
        if (vblank_callback) vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}

// If control leaves the callback without returning to the flush loop, the guard stays set and
// blocks every later flush. This lifts it but keeps a pending present, unlike
// gpu_vblank_clear_deferred_present.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

void gpu_vblank_arm_deferred_present(void) {
    if (!s_present_pending) s_present_pending = 1;
}

int gpu_vblank_present_pending(void) { return s_present_pending; }

namespace {
// The registers the display information is computed from, and the last result: the widescreen engine asks
// several times per drawing command, while the registers change a few times per frame at most.
struct DisplayKey {
    // Must hold every register compute_display_info reads, or a change to one would return a stale
    // result. One shared field type keeps padding bytes out of the memcmp.
    uint32_t area_x, area_y, depth, disabled, hres1, hres2, x1, x2, y1, y2, vres, video_mode;
};
DisplayKey s_display_key{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
GpuDisplayInfo s_display_info{};
void compute_display_info(GpuDisplayInfo* info);
}  // namespace

void gpu_get_display_info(GpuDisplayInfo* info) {
    const GpuRegisters& r = g_regs;
    const DisplayKey key{r.display_area_x, r.display_area_y, r.display_depth, r.display_disabled,
                         r.hres1,          r.hres2,          r.h_display_x1,  r.h_display_x2,
                         r.v_display_y1,   r.v_display_y2,   r.vres,          r.video_mode};
    if (std::memcmp(&key, &s_display_key, sizeof key) != 0) {
        compute_display_info(&s_display_info);
        s_display_key = key;
    }
    *info = s_display_info;
}

namespace {
void compute_display_info(GpuDisplayInfo* info) {
    const GpuRegisters& r = g_regs;
    info->display_x = int32_t(r.display_area_x);
    info->display_y = int32_t(r.display_area_y);
    info->depth24 = int32_t(r.display_depth & 1);
    info->disabled = int32_t(r.display_disabled & 1);
    int divider, width;
    if (r.hres2) {
        divider = 7, width = 368;
    } else {
        static const int kDiv[4] = {10, 8, 5, 4};
        static const int kWidth[4] = {256, 320, 512, 640};
        divider = kDiv[r.hres1 & 3];
        width = kWidth[r.hres1 & 3];
    }
    // A programmed range replaces the nominal width, rounded to a multiple of 4. With x1 608, x2
    // 3168 and divider 8: 2560 / 8 = 320, plus 2 is 322, masked to 320.
    if (r.h_display_x2 > r.h_display_x1) {
        width = int(((r.h_display_x2 - r.h_display_x1) / uint32_t(divider) + 2) & ~3u);
        if (width == 0) width = 4;
    }
    info->width = width < 640 ? width : 640;
    const bool pal = r.video_mode & 1;
    const int f = pal ? 20 : 16, l = pal ? 308 : 256;
    int frame = pal ? 288 : 240;
    int visible, top_line = 0, padding = 0, centre = 0;
    const int y1 = int(r.v_display_y1), y2 = int(r.v_display_y2);
    if (y2 <= y1) {
        frame = 240;
        visible = 240;
    } else {
        // The range is clipped to the lines f to l. For NTSC with y1 10 and y2 250, top is 16,
        // visible 234, top_line 0, padding 6 and centre (16 + 250 - 272) / 2 = -3.
        const int top = y1 > f ? y1 : f;
        int bottom = y2 > f ? y2 : f;
        bottom = bottom < l ? bottom : l;
        visible = bottom - top;
        if (visible <= 0) {
            visible = 0;
        } else {
            top_line = top - f;
            padding = f - y1 > 0 ? f - y1 : 0;
            centre = int16_t((top + bottom - (pal ? 326 : 272)) / 2);
        }
    }
    if (r.vres) {
        visible *= 2;
        frame *= 2;
        top_line *= 2;
        padding *= 2;
        centre <<= 1;
    }
    // In 15-bit mode the frame is just the picture, capped at the 512 rows of VRAM, so a doubled
    // PAL height of 576 becomes 512. In 24-bit mode the full frame is kept and top_line plus
    // height stays within it.
    if (!r.display_depth) {
        info->height = visible < 512 ? visible : 512;
        info->frame_height = info->height;
        info->top_line = 0;
        info->top_padding = 0;
    } else {
        info->frame_height = frame;
        info->top_line = top_line < frame ? top_line : frame;
        info->height =
            info->top_line < frame ? (visible < frame - info->top_line ? visible : frame - info->top_line) : 0;
        info->top_padding = padding;
    }
    info->screen_offset_y = centre;
}
}  // namespace

int gpu_display_is_depth24(void) { return int(g_regs.display_depth & 1); }

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2) {
    if (x1) *x1 = g_regs.h_display_x1;
    if (x2) *x2 = g_regs.h_display_x2;
    if (y1) *y1 = g_regs.v_display_y1;
    if (y2) *y2 = g_regs.v_display_y2;
    if (hres1) *hres1 = g_regs.hres1;
    if (hres2) *hres2 = g_regs.hres2;
}

void gpu_display_pixel_rgb_in(const uint16_t* v, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
    if (info->depth24) {
        const int c = 3 * x + 2 * (info->display_x & 0x3FF);
        const uint8_t* row = reinterpret_cast<const uint8_t*>(v + size_t((y + info->display_y) & 0x1FF) * 1024);
        // A row has 2048 bytes and a pixel takes three, so 2045 is the last usable start. With
        // display_x 0, x 681 starts at 2043 and is read; x 682 starts at 2046 and is black. 15-bit
        // columns wrap instead.
        if (c <= 2045) {
            *r = row[c], *g = row[c + 1], *b = row[c + 2];
        } else {
            *r = *g = *b = 0;
        }
        return;
    }
    const uint16_t p = v[size_t((y + info->display_y) & 0x1FF) * 1024 + size_t((x + info->display_x) & 0x3FF)];
    if (!s_screen_lut_init) rebuild_screen_lut();
    // Without a table each 5-bit channel is shifted left by 3, so full intensity 31 becomes 248,
    // not 255.
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
    } else {
        *r = uint8_t((p & 0x1F) << 3);
        *g = uint8_t(((p >> 5) & 0x1F) << 3);
        *b = uint8_t(((p >> 10) & 0x1F) << 3);
    }
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Only marks the table stale; the next 15-bit pixel rebuilds it. Kinds outside 0 to 3 become 0,
// which needs no table.
void gpu_set_screen_kind(int kind) {
    if (kind > 3 || kind < 0) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

int gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
    const int s = (info->display_x * 2) & 0x7FE;
    int n = 0;
    // s is even, so 2046 is the only start without a whole pixel. It needs its own test because -1
    // / 3 truncates to 0 and the formula would give one pixel, read past the row. From s 0 it
    // gives 682.
    if (s != 2046) {
        n = (2045 - s) / 3 + 1;
        if (n > count) n = count;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + size_t((row + info->display_y) & 0x1FF) * 1024);
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = bytes + s + 3 * i;
            out[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    for (int i = n; i < count; ++i) out[i] = 0xFF000000u;
    return count;
}

int gpu_depth24_rgb_limit(int x, int count) {
    if (count == 0 || !g_regs.display_depth) return count;
    const int u = int(g_regs.s_d24_upload_x1);
    if (u == 0) return 0;
    const int xx = x & 0x3FF;
    // u and xx count 16-bit columns, so d is the uploaded bytes left from x. With u 480 and x 0,
    // 960 bytes make 320 pixels; a single column left is 2 bytes and gives none.
    const int d = 2 * (u - xx);
    if (xx < u && d > 3) return d / 3 < count ? d / 3 : count;
    return 0;
}

void gpu_depth24_upload_span_reset(void) { g_regs.s_d24_upload_x1 = 0; }

// Each call uses up one step: a hold of 3 returns 1 three times, then 0.
int gpu_depth24_present_hold_tick(void) {
    if (g_regs.s_d24_present_hold > 0) {
        --g_regs.s_d24_present_hold;
        return 1;
    }
    return 0;
}

void gpu_depth24_on_savestate_loaded(void) { g_regs.s_d24_present_hold = 0; }

}  // extern "C"
