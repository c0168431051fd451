// Draw matching of the name-keyed pack: which replacements apply to the texels a draw samples, and where.
#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace named_texture {

bool query_rect(const HdTextureDrawQuery& q, Rect& out) {
    if (!q.vram || q.vram_words < kVramWords || q.depth > 2 || q.u_min > q.u_max || q.v_min > q.v_max) return false;
    // A page reaching past column 1023 is never sampled here, so nothing of the pack reads beyond VRAM's edge.
    const uint32_t page_width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
    if (q.page_x % 64 != 0 || q.page_x >= 1024 || (q.page_y != 0 && q.page_y != 256) || q.page_x + page_width > 1024)
        return false;
    const uint32_t s = q.depth == 0 ? 2 : q.depth == 1 ? 1 : 0;
    const Rect r{q.page_x + (uint32_t(q.u_min) >> s), q.page_y + uint32_t(q.v_min),
                 (uint32_t(q.u_max) >> s) - (uint32_t(q.u_min) >> s) + 1, uint32_t(q.v_max) - q.v_min + 1};
    if (r.x + r.w > 1024 || r.y + r.h > 512) return false;
    out = r;
    return true;
}

}  // namespace named_texture
