// The session's state, shared by the session's sources.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"

namespace hdsession {

constexpr uint64_t kVramWords = 524288;

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};

struct UploadRect {
    uint16_t x, y, w, h;
    bool operator==(const UploadRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

struct Session {
    std::string root;
    std::unique_ptr<HdTexturePack, PackDeleter> hd_pack;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::string last_error;
    std::deque<std::string> diagnostics;  // every text handed out, so a returned pointer lives with the session
    std::vector<UploadRect> upload_rects;  // uploads that carried a known texture, oldest first
    GpuHdTexturesDiag stats{};
};

extern std::unique_ptr<Session> session;
extern const uint16_t* native_vram;
extern bool dumps_suppressed;
extern uint64_t generation;

// Forgets every tracked upload and cached replacement texture; the remembered upload rects stay.
void full_reset();
// The rect's words out of VRAM, wrapping at both edges.
void copy_rect_words(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t* out);
// The draw's texel box after the texture window; false when the draw cannot be described.
bool build_query(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t window, HdTextureDrawQuery& q);

}  // namespace hdsession
