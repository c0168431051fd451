// The present step: the display description decides how the frame reaches the window (a blank frame, the
// OpenGL surfaces, or a CPU-built 32-bit image), the CPU image gets the 24-bit scanout, 60 FPS smoothing and
// the optional two-frame blend, and the SDL path letterboxes it into the window, draws the overlays and takes
// screenshots. Every decision is recorded in the present ring.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "diag/diag_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "platform/env.h"
#include "present/neighbours.h"
#include "present/present_internal.h"

extern "C" {

// Columns to black out at the right edge of a 24-bit picture; zero or less turns this off.
int32_t g_video_depth24_trailing_margin = 0;
// When set, OpenGL presents from the CPU-built image instead of straight from its surfaces.
int32_t g_gl_fbo_present = 0;

}  // extern "C"

namespace {

constexpr uint32_t kPresentRingSize = 4096;
PresentRingRecord s_pres_ring[kPresentRingSize];
std::atomic<uint64_t> s_pres_ring_total{0};

// Set once the black frame for a disabled display is out, so it isn't drawn again every frame. A
// visible frame clears it.
uint8_t s_disabled_frame_presented = 0;
// Set after a load: the next blank frame is drawn even if one was already shown, and OpenGL
// flushes its pending uploads first.
uint8_t s_force_present_after_load = 0;
int32_t s_sw_scale_nearest = -1;
std::vector<uint32_t> s_black_pad;
// Placement of the last image drawn by the SDL path, kept so that present_sdl_hold_redraw can draw
// the texture again without a new frame.
SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};
uint8_t s_sw_hold_valid = 0;

int32_t s_d24_prev_mdec = 0;
uint8_t s_d24_saw_gap = 0;
int32_t s_d24_cutover_blank = 0;

int32_t s_blend_cfg = -1;
// 327,680 pixels is 640 * 512; larger images are not blended.
constexpr uint32_t kBlendWords = 327680;
uint32_t s_prev_buf[kBlendWords];
uint32_t s_prev_px = 0;

// prev holds the last source image, never a blended one, so that a repeated frame still compares
// equal to it.
struct Smooth60 {
    std::vector<uint32_t> prev;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    uint8_t valid = 0, last_was_repeat = 0, announced = 0;
} g_smooth_60_state;

// Averages two pixels channel by channel. The mask removes the bit that each shift lets in from
// the neighbouring channel, and the sum can't carry into alpha. Low bits are lost: 255 and 255
// give 254.
uint32_t mix(uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F) + 0xFF000000u; }

// The 4:3, output-aspect and fill-screen rules of the SDL path.
bool fill_screen() {
    const char* v = platform_env_string("PS1_ZORVANE_FILL_SCREEN");
    return v && v[0] == '1';
}

void output_aspect(int fixed_43, int* num, int* den) {
    *num = fixed_43 ? 4 : g_video_aspect_num;
    *den = fixed_43 ? 3 : g_video_aspect_den;
    // The environment setting overrides even a fixed 4:3 picture; any other text leaves the ratio
    // as chosen above.
    if (const char* v = platform_env_string("PS1_ZORVANE_OUTPUT_ASPECT")) {
        if (!std::strcmp(v, "16:9"))
            *num = 16, *den = 9;
        else if (!std::strcmp(v, "21:9"))
            *num = 21, *den = 9;
    }
}

// Shows black once per stretch of disabled display, or again after a load. The overlays are still
// drawn on the SDL path.
void blank_frame() {
    if (!s_disabled_frame_presented || s_force_present_after_load) {
        s_disabled_frame_presented = 1;
        s_force_present_after_load = 0;
        if (present_opengl_active()) {
            gl_renderer_present_blank();
            return;
        }
        if (!present_sdl_renderer() && ensure_sw_sdl_present() != 0) return;
        SDL_Renderer* r = present_sdl_renderer();
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        host_osd_draw_sdl(r);
        SDL_RenderPresent(r);
    }
}

// Must run after everything is drawn and before SDL_RenderPresent, because the back buffer's
// contents are undefined once it has been presented. Every request taken is answered by
// present_shot_done, with 0 if reading or writing failed.
void take_screenshot(SDL_Renderer* r) {
    char path[512];
    if (!present_shot_take(path, int(sizeof path))) return;
    int ok = 0;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(r, &w, &h) == 0 && w > 0 && h > 0) {
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0)
            ok = present_write_png_file(path, rgb.data(), w, h);
    }
    present_shot_done(ok);
}

// Uploads the image, places it in the window, draws it with the overlays and presents it.
// present_height is in unscaled lines, while height includes the render scale.
void sdl_path(const uint32_t* buffer, int width, int height, int fixed_43, int present_height, int d24,
              const GpuDisplayInfo& info) {
    if ((!present_sdl_renderer() || !present_sdl_texture(nullptr, nullptr)) && ensure_sw_sdl_present() != 0) return;
    if (ensure_sdl_present_texture(std::max(width, 1), std::max(height, 1)) != 0) return;
    SDL_Renderer* r = present_sdl_renderer();
    SDL_Texture* tex = present_sdl_texture(nullptr, nullptr);
    const SDL_Rect src{0, 0, width, height};
    SDL_UpdateTexture(tex, &src, buffer, width * 4);
    // The display origin is packed with y in the upper half: x 320 and y 240 give 0x00F00140.
    gpu_timeline_note(6, 3, (uint32_t(info.display_y) << 16) | uint32_t(info.display_x & 0xFFFF));
    const int S = present_cpu_scale();
    if (width > 0 && height > 0 && height < S * 576) {
        int tw = 0, th = 0;
        present_sdl_texture(&tw, &th);
        // The texture can be taller than the image. One black row below it keeps linear filtering
        // from blending stale texels into the bottom edge.
        if (height < th) {
            s_black_pad.assign(size_t(width), 0xFF000000u);
            const SDL_Rect pad{0, height, width, 1};
            SDL_UpdateTexture(tex, &pad, s_black_pad.data(), width * 4);
        }
    }
    // Logical destination first; replaced by output pixels whenever the output size is known.
    SDL_Rect dst{0, 0, fixed_43 ? S * 640 : g_logical_w, S * 480};
    dst.x = (g_logical_w - dst.w) / 2;
    // A short picture keeps its proportion of 240 lines and is centred: 200 lines at scale 1
    // become 400 high, starting at y 40.
    if (fixed_43 && present_height >= 1 && present_height <= 239) {
        const int sh = std::max(S * 480 * present_height / 240, 1);
        dst.y = (S * 480 - sh) / 2;
        dst.h = sh;
    }
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(r, &ow, &oh) == 0 && ow > 0 && oh > 0) {
        // Logical scaling has to be off here, because the fitted rectangle is in output pixels and
        // would otherwise be scaled a second time.
        SDL_RenderSetLogicalSize(r, 0, 0);
        present_sdl_fit_rect(ow, oh, fixed_43, present_height, &dst);
    }
    // 24-bit pictures are drawn unfiltered whatever the setting. The mode is set only when it
    // changes.
    const int nearest = (d24 || !g_video_aa) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(tex, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    psx_sdl_render_copy(r, tex, &src, &dst);
    host_osd_draw_sdl(r);
    take_screenshot(r);
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = 1;
    // The marks enclose only the present call, so swap_block measures the time spent waiting in it
    // and not the drawing.
    latency_ring_mark(2);
    const uint64_t t0 = present_clock_counter();
    SDL_RenderPresent(r);
    const uint64_t dt = present_clock_counter() - t0;
    latency_ring_mark(3);
    const uint64_t freq = present_clock_frequency();
    // A present longer than 250 ms counts as slow, which is more than 2,500,000 ticks at 10 MHz.
    // From the third one on, vsync is switched off so that a blocking driver can't stall the game.
    // The slow presents need not follow each other, as a quick one doesn't reset the count here.
    if (!g_present_vsync_disabled && freq && dt * 1000 > 250 * freq) {
        if (++g_present_slow_count >= 3 && SDL_RenderSetVSync(r, 0) == 0) {
            g_present_vsync_disabled = 1;
        }
    }
}

}  // namespace

extern "C" {

// Finds the largest centred rectangle of the wanted ratio in the output. A ratio with a zero or
// negative part fills the whole output, as the fill setting does.
void present_sdl_fit_rect(int ow, int oh, int fixed_43, int present_height, SDL_Rect* out) {
    int num, den;
    output_aspect(fixed_43, &num, &den);
    const bool fill = fill_screen();
    if (fill || num <= 0 || den <= 0) {
        *out = SDL_Rect{0, 0, ow, oh};
        return;
    }
    // Try the full width first. For 4:3 in 1920x1080 that needs 1440 rows, too many, so the height
    // decides: w is 1440 and x is 240.
    int w, h = int(int64_t(ow) * den / num);
    if (oh >= h)
        w = ow;
    else
        w = int(int64_t(oh) * num / den), h = oh;
    SDL_Rect d{(ow - w) / 2, (oh - h) / 2, w, h};
    // Only pictures under 192 lines are shortened here; 192 to 239 lines fill the full height. In
    // a 1080-row rectangle, 160 lines become 720 rows, moved down by 180.
    if (fixed_43 && present_height >= 1 && present_height <= 191) {
        const int sh = std::max(h * present_height / 240, 1);
        d.y += (h - sh) / 2;
        d.h = sh;
    }
    *out = d;
}

// Fills the next record from the widescreen state and publishes it. The returned pointer lets the
// frame body correct the record when a wide render falls back; it refers to this present only
// until the ring wraps.
PresentRingRecord* present_ring_commit(uint8_t path, uint16_t width, uint16_t height, uint16_t present_width) {
    GpuWsDebug ws{};
    gpu_ws_get_debug(&ws);
    const uint64_t total = s_pres_ring_total.load(std::memory_order_relaxed);
    PresentRingRecord& e = s_pres_ring[total % kPresentRingSize];
    e = PresentRingRecord{};
    e.frame = uint32_t(s_frame_count);
    e.width = width;
    e.height = height;
    e.present_width = present_width;
    e.nw_extra = uint16_t(ws.nw_extra < 0 ? 0 : ws.nw_extra);
    e.path = path;
    e.ws_game_mode = uint8_t(ws.game_mode);
    e.ws_native_43 = uint8_t(ws.present_native_43);
    // Unsigned subtraction survives a counter wrap: current 5 and last 0xFFFFFFFE give 7. A tag
    // frame ahead of the current one gives a huge value, which is capped.
    const uint32_t age = uint32_t(ws.cur_frame) - uint32_t(ws.last_tag_frame);
    e.tag_age = age > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(age);
    e.gte_verts = uint16_t(std::min<uint32_t>(uint32_t(std::max(ws.gte_verts, 0)), 65535));
    e.ovh_prev = uint16_t(std::min<uint32_t>(uint32_t(std::max(ws.ovh_prims, 0)), 65535));
    e.backdrop = uint8_t(ws.backdrop_veto);
    s_pres_ring_total.store(total + 1, std::memory_order_release);
    return &e;
}

uint64_t present_ring_total(void) { return s_pres_ring_total.load(std::memory_order_acquire); }

// Only the last 4096 records can be read: with a total of 5000, sequences 904 to 4999. A null out
// just tests for presence.
int present_ring_get(uint64_t seq, PresentRingRecord* out) {
    const uint64_t total = present_ring_total();
    if (seq >= total || total - seq > kPresentRingSize) return 0;
    if (out) *out = s_pres_ring[seq % kPresentRingSize];
    return 1;
}

// Arms two blank pictures when video decoding starts on a 24-bit display after a gap. Must run
// once per frame before the scanout, which uses them up.
void depth24_cutover_tick(int depth24) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int a = mdec_recently_active(3) ? 1 : 0;
    // A gap is either a frame outside 24-bit mode or no decoder activity in the longer window of
    // 30.
    if (!mdec_recently_active(30)) s_d24_saw_gap = 1;
    // Clearing the gap flag stops a short pause in the same movie from blanking again: activity
    // that drops out of the window of 3 but not of 30 doesn't rearm it.
    if (a && s_d24_saw_gap && !s_d24_prev_mdec) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = a;
}

// Builds the 24-bit picture at its place in the full frame; lines outside the display stay black.
// dst must hold frame_height * width pixels.
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t width) {
    if (!dst || width == 0 || info->frame_height == 0) return;
    std::fill(dst, dst + size_t(info->frame_height) * width, 0xFF000000u);
    if (info->top_line >= info->frame_height) return;
    const int rows = std::min(info->frame_height - info->top_line, info->height);
    if (rows <= 0) return;
    for (int r = 0; r < rows; ++r)
        gpu_depth24_present_row(info, info->top_padding + r, dst + size_t(info->top_line + r) * width, int(width));
    if (width < 8) return;
    uint32_t* visible = dst + size_t(info->top_line) * width;
    // Each scanout uses up one blank picture, so the two armed at the start of a movie hide its
    // first two frames.
    if (s_d24_cutover_blank > 0) {
        --s_d24_cutover_blank;
        std::fill(visible, visible + size_t(rows) * width, 0xFF000000u);
        return;
    }
    const int m = g_video_depth24_trailing_margin;
    if (m > 0 && uint32_t(m) < width) {
        // The blackout starts at the margin or at the limit given for the display position,
        // whichever comes first: width 320 and margin 8 start at 312, or at 300 if the limit is
        // 300. Without a margin the limit is not applied either.
        const int limit = gpu_depth24_rgb_limit(info->display_x, int(width));
        int start = int(width) - m;
        if (limit > 0 && limit < int(width) && limit < start) start = limit;
        for (int r = 0; r < rows; ++r)
            std::fill(visible + size_t(r) * width + start, visible + size_t(r + 1) * width, 0xFF000000u);
    }
}

// Smooths a game that shows each picture twice. The source frames A A B B are presented as A, A,
// the mix of A and B, then B. Only a change that follows a repeat is blended, so a game already
// changing every frame is left alone.
void smooth_60_present(uint32_t* px, uint32_t width, uint32_t height, bool allow) {
    Smooth60& s = g_smooth_60_state;
    const uint64_t n = uint64_t(width) * height;
    if (!px || !allow || !g_smooth_60fps || n == 0) {
        if (s.valid) present_smoothing_reset();
        return;
    }
    // Only about 4096 pixels are sampled for the hash and the cut test: 320x240 gives a stride of
    // 18.
    const uint64_t stride = std::max<uint64_t>(n >> 12, 1);
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < n; i += stride) h = (h ^ px[i]) * 0x100000001B3ull;
    h = (h ^ n) * 0x100000001B3ull;
    if (!s.valid || s.width != width || s.height != height) {
        s.prev.assign(px, px + n);
        s.hash = h, s.width = width, s.height = height, s.valid = 1, s.last_was_repeat = 0;
        return;
    }
    // Different hashes prove a change, but equal ones don't prove a repeat, since most pixels may
    // be unsampled; the full compare settles it.
    if (h == s.hash && std::memcmp(px, s.prev.data(), n * 4) == 0) {
        s.last_was_repeat = 1;
        return;
    }
    if (!s.last_was_repeat) {
        s.hash = h;
        std::memcpy(s.prev.data(), px, n * 4);
        return;
    }
    uint64_t samples = 0, strong = 0, total = 0;
    for (uint64_t i = 0; i < n; i += stride) {
        const uint32_t a = px[i], b = s.prev[i];
        uint32_t sum = 0;
        for (int sh = 0; sh < 24; sh += 8) sum += uint32_t(std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)));
        ++samples;
        if (sum > 320) ++strong;
        total += sum;
    }
    s.last_was_repeat = 0;
    s.hash = h;
    // Treated as a scene cut when over three quarters of the samples differ by more than 320 and
    // the mean is above 360, out of a possible 765. Mixing two unrelated scenes would show a ghost
    // image, so the new one is kept as it is.
    if (strong * 4 > samples * 3 && total > 360 * samples) {
        std::memcpy(s.prev.data(), px, n * 4);
        return;
    }
    if (!s.announced) {
        std::printf("kelvardin: 60 FPS smoothing active (guest timing preserved)\n");
        s.announced = 1;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t fresh = px[i];
        px[i] = mix(fresh, s.prev[i]);
        // Store the unblended pixel: the repeat of this frame must match it to be recognised.
        s.prev[i] = fresh;
    }
}

// Chooses the way to the window and presents one frame. It returns early on several paths, which
// is why the work due after every present sits in present_frame_step.
static void present_frame_body(void) {
    if (s_force_present_after_load && present_opengl_active()) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int d24 = info.depth24 ? 1 : 0;
    depth24_cutover_tick(d24);
    if (info.disabled || info.width == 0 || info.height == 0) {
        // Forget the old picture, so that the first frame after the blank isn't mixed with one
        // from before it.
        if (g_smooth_60_state.valid) present_smoothing_reset();
        present_ring_commit(PRESENT_PATH_BLANK, uint16_t(info.width), uint16_t(info.height), 0);
        blank_frame();
        return;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    const int H = (d24 && info.frame_height != 0) ? info.frame_height : info.height;
    // Set when the picture must be shown at 4:3. It also rules out the wide render and the
    // smoothing below.
    const int N = (d24 || g_ws_engaged || gpu_ws_present_native_43()) ? 1 : 0;
    if (present_opengl_active()) gl_renderer_set_interpolation_suspended(N ? 1 : (mdec_recently_active(2) ? 1 : 0));
    int W = (!N && !g_ws_engaged && ws_native_wide_active() && gr_wide_supported()) ? 1 : 0;
    int P = W ? info.width + ws_nw_extra() : info.width;
    // Room for the CPU image at the back end's scale (the software image and a wide render alike).
    const int s = std::min(std::max(gr_scale(), 1), 4);
    // Sized for the scaled picture before anything is drawn; if the memory can't be had, the frame
    // is skipped without a ring record.
    if (!ensure_sdl_pixel_buf_capacity(uint64_t(s) * s * std::max(H, info.height) * P)) return;
    int B;
    if (g_ws_engaged)
        B = 0;
    else if (g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection == 0)
        B = g_ws_projection_mode == 2;
    else
        B = g_ws_native_wide != 0;
    PresentRingRecord* entry =
        present_ring_commit(N ? PRESENT_PATH_NATIVE43 : (W ? PRESENT_PATH_WIDE : PRESENT_PATH_CANONICAL),
                            uint16_t(info.width), uint16_t(H), uint16_t(P));
    const bool opengl = present_opengl_active();
    // The OpenGL back end presents straight from its surfaces unless it presents from the CPU copy or the
    // display is 24-bit; the CPU copy is its fallback.
    if (opengl && !g_gl_fbo_present && !d24) {
        // A failed wide present falls through to the CPU image, whereas the normal present below
        // ends the frame.
        if (W && gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_video_aa)) return;
        if (!W) {
            gl_renderer_present_vram(info.display_x, info.display_y, P, info.height, g_video_aa, N || B);
            return;
        }
    }
    if (opengl && !d24) gl_renderer_sync_cpu();

    uint32_t* buffer = present_pixel_buffer();
    // OpenGL and 24-bit pictures are built at scale 1; only the other back ends use a higher scale
    // here.
    const int C = (present_opengl_active() || d24) ? 1 : present_cpu_scale();
    int image_scale = C;
    bool wide_render = false;
    if (W) {
        const int ws = gr_scale();
        int got = 0;
        // The render scale isn't clamped here as it was for the allocation, so the size is checked
        // again before rendering.
        if (uint64_t(ws) * info.height * ws * P <= present_pixel_buffer_capacity())
            got = gr_render_wide_display(buffer, ws * P * 4, info.display_x, info.display_y, info.height);
        if (got > 0) {
            wide_render = true;
            image_scale = ws;
        } else {
            // The record is already published as a wide present; correct it to what is really
            // shown, and go on with the normal width.
            entry->path = PRESENT_PATH_CANONICAL;
            entry->fallback = 1;
            entry->present_width = uint16_t(info.width);
            W = 0;
            P = info.width;
        }
    }
    if (!wide_render) {
        if (C >= 2) {
            gr_render_display_hires(buffer, P * C * 4, info.display_x, info.display_y, P, info.height);
        } else if (d24) {
            depth24_stage_scanout(&info, buffer, uint32_t(P));
        } else {
            for (int y = 0; y < info.height; ++y)
                for (int x = 0; x < P; ++x) buffer[size_t(y) * P + x] = gpu_display_pixel_argb(&info, x, y);
        }
    }
    int width = P * image_scale;
    const int height = H * image_scale;
    // A netplay session shows only the local player's half of a vertical split screen.
    if (!W && ZP_CALL_OR(g_present_feature_hooks.crop_to_netplay_local_viewport, 0, buffer, &width, height))
        P = width / image_scale;
    // A 4:3 fit is used for 24-bit and native 4:3 pictures, and also when B is set but no wide
    // image was rendered.
    const int F = (d24 || N) ? 1 : (B && !wide_render ? 1 : 0);
    smooth_60_present(buffer, uint32_t(width), uint32_t(height), !N && !d24 && !present_opengl_active());
    if (s_blend_cfg < 0) {
        const char* v = platform_env_string("PSX_FRAME_BLEND");
        s_blend_cfg = v && v[0] == '1' ? 1 : 0;
    }
    // The simple blend is for unscaled, normal-width pictures, and gives way to the 60 FPS
    // smoothing so that a frame is never mixed twice.
    if (s_blend_cfg && !present_opengl_active() && !wide_render && !d24 && image_scale == 1 && !g_smooth_60fps) {
        const uint32_t n = uint32_t(width) * uint32_t(height);  // the image after a netplay crop
        if (n <= kBlendWords) {
            // The first picture, or one with another pixel count, is only stored, as there is
            // nothing of the same size to mix it with.
            if (s_prev_px == n) {
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t fresh = buffer[i];
                    buffer[i] = mix(fresh, s_prev_buf[i]);
                    s_prev_buf[i] = fresh;
                }
            } else {
                std::memcpy(s_prev_buf, buffer, size_t(n) * 4);
            }
            s_prev_px = n;
        }
    }
    if (opengl) {
        // The OpenGL back end owns the window's context: the SDL 2D renderer never draws into it.
        gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
        gl_renderer_note_present_depth24(d24);
        gl_renderer_present(buffer, width, height, g_video_aa, F, 0);
        return;
    }
    sdl_path(buffer, width, height, F, H, d24, info);
}

void present_frame_step(void) {
    present_frame_body();
    // Every way a present ends is one present for a netplay session's timing (nothing without a session).
    ZP_CALL(g_present_feature_hooks.netplay_note_present);
}

}  // extern "C"

bool present_opengl_active(void) { return gr_backend() == 1; }

// OpenGL counts as 1, since its CPU image is unscaled; otherwise the scale is held between 1 and
// 4.
int present_cpu_scale(void) {
    const int s = present_opengl_active() ? 1 : gr_scale();
    return s < 2 ? 1 : (s > 4 ? 4 : s);
}
bool present_vulkan_active(void) { return gr_backend() == 2; }

// The announced flag is left alone, so the console message appears once per run and not after
// every reset.
void present_smoothing_reset(void) {
    Smooth60& s = g_smooth_60_state;
    s.prev.clear();
    s.hash = 0, s.width = s.height = 0, s.valid = 0, s.last_was_repeat = 0;
}

void present_depth24_state_set(int blank_only, int prev_mdec) {
    s_d24_cutover_blank = 0;
    if (blank_only) return;
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = prev_mdec;
}

void present_sw_hold_clear(void) { s_sw_hold_valid = 0; }

// Draws the last image again without a new guest frame: no ring record, latency marks or
// screenshot. Returns 0 when there is nothing held, or under Vulkan.
int present_sdl_hold_redraw(void) {
    SDL_Renderer* r = present_sdl_renderer();
    SDL_Texture* tex = present_sdl_texture(nullptr, nullptr);
    if (present_vulkan_active() || !r || !tex || !s_sw_hold_valid) return 0;
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    psx_sdl_render_copy(r, tex, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    return 1;
}

// Both flags matter if the loaded state has its display off: the black frame is then drawn anew,
// replacing the picture from before the load.
void present_flags_after_load(void) {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
}

void present_reset_present_state(int after_load) {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = after_load ? 1 : 0;
}
