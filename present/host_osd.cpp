// The OSD interface and host volume. The text OSD and the volume bar are inert in this system; the save-state
// menu and rewind browser images are drawn over the SDL present.
#include <SDL.h>

#include <cstring>

#include "diag/netplay_hooks.h"
#include "present/neighbours.h"
#include "present/present.h"

namespace {

int32_t s_volume = 100;
// The renderer of the latest draw. It is noted as the owner of each texture made, so a changed
// renderer is noticed at the next blit.
SDL_Renderer* s_sdl_ren = nullptr;
SDL_Texture* s_sdl_rw_tex = nullptr;
int s_sdl_rw_tw = 0, s_sdl_rw_th = 0;
SDL_Texture* s_sdl_ssm_tex = nullptr;
int s_sdl_ssm_tw = 0, s_sdl_ssm_th = 0;
SDL_Renderer* s_rw_owner = nullptr;
SDL_Renderer* s_ssm_owner = nullptr;

void no_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
}

// The logical size comes first because SDL takes draw coordinates in logical units once one is
// set. SDL reports it as 0 when unset, and then the output size is used, or 640x480 if that fails
// too.
void target_size(SDL_Renderer* r, int* w, int* h) {
    *w = *h = 0;
    SDL_RenderGetLogicalSize(r, w, h);
    if (*w <= 0 || *h <= 0) SDL_GetRendererOutputSize(r, w, h);
    if (*w <= 0 || *h <= 0) *w = 640, *h = 480;
}

}  // namespace

extern "C" {

void host_osd_push(const char*, int) {}
void host_osd_set_status(const char*) {}
void host_osd_present_done(void) {}
int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    no_image(pixels, width, height);
    return 0;
}
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    no_image(pixels, width, height);
    return 0;
}

int host_osd_needs_present(void) {
    const int rewind = ZP_CALL_OR(g_netplay_hooks.rewind_needs_present, 0);
    return (rewind || ZP_CALL_OR(g_present_feature_hooks.savestate_menu_needs_present, 0)) ? 1 : 0;
}

void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** slot, int* slot_w, int* slot_h, const uint32_t* pixels, int w,
                   int h, int y, int dw, int dh) {
    // The address of the slot picks the owner variable, so any slot other than the rewind one
    // shares the menu's owner. The check below compares with s_sdl_ren, which host_osd_draw_sdl
    // sets before it calls here.
    SDL_Renderer** owner = slot == &s_sdl_rw_tex ? &s_rw_owner : &s_ssm_owner;
    if (*slot && (*slot_w != w || *slot_h != h || *owner != s_sdl_ren)) {
        SDL_DestroyTexture(*slot);
        *slot = nullptr;
    }
    if (!*slot) {
        *slot = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        // A failed creation leaves the slot null. Nothing is drawn this time and the next call
        // tries again.
        if (!*slot) return;
        *slot_w = w, *slot_h = h, *owner = s_sdl_ren;
        SDL_SetTextureBlendMode(*slot, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    // When the lock fails the upload is skipped and the texture is drawn as it stands.
    if (SDL_LockTexture(*slot, nullptr, &dst, &pitch) == 0) {
        // Rows are copied one by one because the texture's pitch can be larger than the w * 4
        // bytes of a packed source row.
        for (int row = 0; row < h; ++row)
            std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * pitch, pixels + size_t(row) * w, size_t(w) * 4);
        SDL_UnlockTexture(*slot);
    }
    const SDL_Rect rect{0, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
    SDL_RenderCopy(renderer, *slot, nullptr, &rect);
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    s_sdl_ren = renderer;
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (ZP_CALL_OR(g_netplay_hooks.rewind_overlay_image, 0, &px, &w, &h) && px) {
        int tw, th;
        target_size(renderer, &tw, &th);
        // The strip's height scales with the target against 480 lines: 120 lines on a 1080-line
        // target give 120 * 1080 / 480 = 270, placed at y = 810. Below a product of 3840 the
        // result would be under 8 lines, so the image keeps its own height.
        const int sh = h * th >= 3840 ? h * th / 480 : h;
        // The rewind browser is inert in this system (its slide is not reported): the overlay shows fully in.
        const int y = th - int(1.0 * sh + 0.5);
        sdl_blit_argb(renderer, &s_sdl_rw_tex, &s_sdl_rw_tw, &s_sdl_rw_th, px, w, h, y, tw, sh);
    }
    // Cleared so that the rewind image's pointer cannot pass the test below if the menu hook
    // leaves it unset.
    px = nullptr;
    if (ZP_CALL_OR(g_present_feature_hooks.savestate_menu_overlay_image, 0, &px, &w, &h) && px) {
        int tw, th;
        target_size(renderer, &tw, &th);
        sdl_blit_argb(renderer, &s_sdl_ssm_tex, &s_sdl_ssm_tw, &s_sdl_ssm_th, px, w, h, 0, tw, th);
    }
}

int32_t host_volume_get(void) { return s_volume; }
void host_volume_set(int32_t v) { s_volume = v < 0 ? 0 : (v > 100 ? 100 : v); }
void host_volume_adjust(int32_t step) { host_volume_set(s_volume + step); }

}  // extern "C"
