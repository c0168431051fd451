// What the GPU front end reports to the texture-pack session: VRAM uploads, writes, fills and copies, and the
// draws it observes when the OpenGL renderer does not ask itself. Kept apart from the session so a front-end
// test can stand in for exactly these calls.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "hdtex/gpu_hd_textures_internal.h"

using namespace hdsession;

namespace {

// Passes VRAM changes on to both packs, and observed draws to dumping. Apart from set_vram, the
// calls do nothing without a session. An upload is reported by begin_upload, which drops what the
// rect held, and by track_upload once the words are in VRAM, since they are read from there. A
// copy is bracketed by begin_copy and end_copy, linked by the session's copy_pending. Start
// positions wrap to 1024 x 512, and sizes beyond that reset all tracking.
constexpr size_t kUploadRectLimit = 256;
constexpr uint64_t kUploadAreaLimit = 524288;

}  // namespace

extern "C" {

// Resets on every call, even when the same pointer is bound again.
void gpu_hd_textures_set_vram(uint16_t* vram) {
    native_vram = vram;
    full_reset();
}

int gpu_hd_textures_active(void) {
    if (!session) return 0;
    return session->replacements ? 1 : int(session->dump);
}

int gpu_hd_textures_dump_enabled(void) { return session && session->dump ? 1 : 0; }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !session) return;
    if (w > 1024 || h > 512) {
        full_reset();
        return;
    }
    // Only the start is wrapped: x = -1 becomes 1023, while the width goes on uncut and may cross
    // the edge.
    hd_texture_pack_invalidate(session->hd_pack.get(), uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w), uint32_t(h));
    named_texture_pack_invalidate(session->named_pack.get(), uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w),
                                  uint32_t(h));
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !session || !native_vram) return;
    // An upload of all of VRAM is not tracked as a texture; it replaces everything, so tracking
    // starts afresh.
    if (w == 1024 && h == 512) {
        full_reset();
        return;
    }
    const uint32_t ux = uint32_t(x) & 1023, uy = uint32_t(y) & 511;
    // When memory runs out, forgetting everything is better than keeping matches for words that
    // were just overwritten.
    std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
    if (!words) {
        full_reset();
        return;
    }
    copy_rect_words(ux, uy, uint32_t(w), uint32_t(h), words.get());
    uint32_t crc = 0;
    hd_texture_pack_track_upload(session->hd_pack.get(), int32_t(ux), int32_t(uy), uint32_t(w), uint32_t(h),
                                 words.get(), uint64_t(w) * uint64_t(h), &crc);
    named_texture_pack_track_upload(session->named_pack.get(), ux, uy, uint32_t(w), uint32_t(h), native_vram,
                                    kVramWords);
    if (session->hd_pack && hd_texture_pack_has_texture(session->hd_pack.get(), crc)) {
        std::vector<UploadRect>& rects = session->upload_rects;
        const UploadRect r{uint16_t(ux), uint16_t(uy), uint16_t(w), uint16_t(h)};
        // A repeated rect keeps its old place, so uploading it again does not delay its removal.
        if (std::find(rects.begin(), rects.end(), r) == rects.end()) rects.push_back(r);
        auto area = [&] {
            uint64_t a = 0;
            for (const UploadRect& e : rects) a += uint64_t(e.w) * e.h;
            return a;
        };
        // Drops from the oldest end until at most 256 rects covering one VRAM's worth of words
        // remain; the newest entry always stays.
        while (rects.size() > 1 && (rects.size() > kUploadRectLimit || area() > kUploadAreaLimit))
            rects.erase(rects.begin());
    }
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!session || !native_vram) return;
    // Clears a copy that was begun but never ended, so a later end_copy cannot finish the wrong
    // one.
    session->copy_pending = false;
    // Unlike invalidate, which ignores an empty rect, an empty copy also resets everything.
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        full_reset();
        return;
    }
    // The Hashes.ini pack does not follow copies: the destination simply stops matching.
    hd_texture_pack_invalidate(session->hd_pack.get(), uint32_t(dx) & 1023, uint32_t(dy) & 511, uint32_t(w),
                               uint32_t(h));
    const int r = named_texture_pack_begin_copy(session->named_pack.get(), uint32_t(sx) & 1023, uint32_t(sy) & 511,
                                                uint32_t(dx) & 1023, uint32_t(dy) & 511, uint32_t(w), uint32_t(h),
                                                native_vram, kVramWords);
    session->copy_pending = r > 0;
    // Without a pending copy, end_copy will do nothing, so the destination's old contents must be
    // dropped here.
    if (r <= 0)
        named_texture_pack_invalidate(session->named_pack.get(), uint32_t(dx) & 1023, uint32_t(dy) & 511, uint32_t(w),
                                      uint32_t(h));
}

void gpu_hd_textures_end_copy(void) {
    if (!session || !session->copy_pending) return;
    session->copy_pending = false;
    named_texture_pack_end_copy(session->named_pack.get(), native_vram, kVramWords);
}

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t texture_window,
                                  int semi) {
    // Serves dumping only: with dumping off or paused the draw is not even counted.
    if (!session || !session->dump || session->dump_failed) return;
    HdTextureDrawQuery q;
    if (!build_query(uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y), uv_box, texture_window, q)) return;
    ++session->stats.draw_queries;
    dump_draw(q, semi);
}

}  // extern "C"
