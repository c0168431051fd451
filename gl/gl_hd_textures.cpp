// HD replacement textures on the GPU: a textured draw in HD-texture authority asks the texture-pack session for
// a replacement image and keeps it as a GL texture in a 256-entry cache, keyed by the image key and the session
// generation, at most 128 MiB in all.
#include <cstring>

#include "gl/gl_batch.h"
#include "gl/gl_context.h"
#include "gl/gl_draw_state.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_submit.h"
#include "gl/gl_window.h"
#include "hdtex/gpu_hd_textures.h"

namespace glr {

namespace {

constexpr int kSiteHdCacheClear = 3508;
constexpr int kSiteHdCacheEvict = 7506;
// Limits both the whole cache and a single image: 4096x8192 at four bytes a pixel is exactly this
// much and still passes.
constexpr uint64_t kCacheLimit = 0x8000000;  // 128 MiB

// A texture name of 0 marks a free slot, and the loops test it before they trust the other fields.
struct GlHdCacheEntry {
    uint64_t generation, key, last_use;
    uint32_t texture;
    uint64_t bytes;
    int32_t width, height;
};
GlHdCacheEntry s_hd_gl_cache[256] = {};
// Kept equal to the sum of the bytes fields of the slots in use: upload adds, evict subtracts, the
// clear sets it to 0.
uint64_t s_hd_gl_cache_bytes = 0;
// Goes up by one on each hit or upload, so a smaller last_use means an older use.
uint64_t s_hd_gl_cache_clock = 0;

// The stride must be exactly four bytes times the width, since upload sends the rows with no row
// length set. The products are taken in 64 bits so that large sizes cannot wrap past the limit.
bool usable(const GpuHdTextureImage& img) {
    if (!img.pixels || img.width <= 0 || img.height <= 0 || img.w == 0 || img.h == 0) return false;
    if (int64_t(img.stride) != int64_t(img.width) * 4) return false;
    if (img.width > scale_state().gl_max_dim || img.height > scale_state().gl_max_dim) return false;
    return uint64_t(img.stride) * uint64_t(img.height) <= kCacheLimit;
}

void evict(GlHdCacheEntry& e) {
    // The pending batches may still sample this texture.
    flush_flat_at(kSiteHdCacheEvict);
    flush_tex_at(kSiteHdCacheEvict);
    // Must follow the two flushes, because drawing a batch can add it to the replay queue, and the
    // queue keeps texture names that have to stay valid until it is replayed.
    hiw_flush_queue();
    glDeleteTextures(1, &e.texture);
    gpu_hd_textures_note_gl_cache(1);
    s_hd_gl_cache_bytes -= e.bytes;
    e = GlHdCacheEntry{};
}

// Linear search for the smallest last_use among the slots in use; null when the cache is empty.
GlHdCacheEntry* least_recent() {
    GlHdCacheEntry* pick = nullptr;
    for (GlHdCacheEntry& e : s_hd_gl_cache)
        if (e.texture && (!pick || e.last_use < pick->last_use)) pick = &e;
    return pick;
}

GLuint upload(const GpuHdTextureImage& img) {
    if (!usable(img)) return 0;
    const uint64_t bytes = uint64_t(img.stride) * uint64_t(img.height);
    GlHdCacheEntry* slot = nullptr;
    for (GlHdCacheEntry& e : s_hd_gl_cache)
        if (!e.texture) {
            slot = &e;
            break;
        }
    // Runs when all slots are taken or the bytes would pass the limit, even if a slot is free.
    // With 120 MiB cached and a 16 MiB image, it evicts until 112 MiB or less remain. usable()
    // caps one image at the limit, so an emptied cache has room for it and the loop ends.
    if (!slot || s_hd_gl_cache_bytes + bytes > kCacheLimit) {
        do {
            GlHdCacheEntry* victim = least_recent();
            if (!victim) return 0;
            evict(*victim);
            slot = victim;
        } while (s_hd_gl_cache_bytes + bytes > kCacheLimit);
    }
    // Older errors are cleared first, so that the check after the upload answers for this texture
    // alone.
    drain_gl_errors();
    p_glActiveTexture(GL_TEXTURE2);
    GLuint tex = make_tex(GL_RGBA8, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    const bool failed = glGetError() != GL_NO_ERROR;
    p_glActiveTexture(GL_TEXTURE0);
    if (failed) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    // The slot is filled only after the upload has succeeded; a failed one leaves it free and the
    // byte count unchanged.
    slot->generation = img.generation;
    slot->key = img.key;
    slot->last_use = ++s_hd_gl_cache_clock;
    slot->texture = tex;
    slot->bytes = bytes;
    slot->width = img.width;
    slot->height = img.height;
    s_hd_gl_cache_bytes += bytes;
    gpu_hd_textures_note_gl_cache(0);
    return tex;
}

}  // namespace

// Answers the texture to bind, or 0 with placement and kind zeroed when there is no replacement or
// it cannot be uploaded. On a hit only the use stamp changes and no pixels are sent.
GLuint hd_texture_for_draw(uint32_t tpage, uint32_t clut_x, uint32_t clut_y, const UvLimits& lim, int semi,
                           float placement[4], float* kind) {
    placement[0] = placement[1] = placement[2] = placement[3] = 0.0f;
    *kind = 0.0f;
    const int box[4] = {lim.u_min, lim.v_min, lim.u_max, lim.v_max};
    // Packs the four texture-window fields five bits apart: 1, 2, 3 and 4 give 1 + 64 + 3072 +
    // 131072 = 134209. Each field must stay below 32 or it would run into the next.
    const int window = draw_state().tw_mask_x | draw_state().tw_mask_y << 5 | draw_state().tw_off_x << 10 |
                       draw_state().tw_off_y << 15;
    GpuHdTextureImage img{};
    if (!gpu_hd_textures_acquire_gl_draw(int(tpage), int(clut_x), int(clut_y), box, window, semi >= 0 ? 1 : 0, &img))
        return 0;
    GLuint tex = 0;
    for (GlHdCacheEntry& e : s_hd_gl_cache)
        if (e.texture && e.key == img.key && e.generation == img.generation) {
            e.last_use = ++s_hd_gl_cache_clock;
            tex = e.texture;
            break;
        }
    if (!tex) tex = upload(img);
    if (tex) {
        gpu_hd_textures_note_applied();
        placement[0] = float(img.x);
        placement[1] = float(img.y);
        placement[2] = float(img.w);
        placement[3] = float(img.h);
        *kind = float(img.kind);
    }
    // The pixels are on the GPU now (or unusable): the lease is not needed past this point.
    gpu_hd_textures_release_image(&img);
    return tex;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_clear_hd_texture_cache(void) {
    gl_rth_acquire("clear_hd_texture_cache");
    flush_all_at(kSiteHdCacheClear);
    // Without a context there is nothing to delete the names from, so they are only forgotten.
    if (window_state().ctx.load()) {
        for (GlHdCacheEntry& e : s_hd_gl_cache)
            if (e.texture) glDeleteTextures(1, &e.texture);
    }
    std::memset(s_hd_gl_cache, 0, sizeof(s_hd_gl_cache));
    s_hd_gl_cache_bytes = 0;
    // The batch state must not go on naming a texture that has just been deleted.
    batch_state().tb_hd_tex = 0;
}

// Pure lookup: it leaves last_use alone, so asking does not protect an entry from eviction. Either
// size pointer may be null.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height) {
    for (const GlHdCacheEntry& e : s_hd_gl_cache) {
        if (e.texture && e.key == key && e.generation == generation) {
            if (width) *width = e.width;
            if (height) *height = e.height;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
