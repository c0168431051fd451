// Composed replacements: when a draw's texel box is covered by several name-keyed replacements, or only partly
// by one, the session builds one RGBA image for the whole box (the game's own texels enlarged, each decoded
// replacement drawn over the part it covers) and caches it under a signature of everything the image depends on.
#include <algorithm>
#include <cmath>

#include "hdtex/gpu_hd_textures_internal.h"
#include "hdtex/named_texture_pack.h"

namespace hdsession {

namespace {

// Turns a draw and its matched parts into one cached image. composition_signature snapshots the
// CLUT and hashes the box; compose takes both, notes which parts are decoded and asks
// find_composition for an image built from the same inputs. On a miss it sizes the image, evicts
// old ones, lets base_image fill every pixel and then runs draw_part over it in array order, so a
// later part covers an earlier one. The cache, its byte count, the use clock and the statistics
// live in the global session, which must be open.
constexpr size_t kCompositionLimit = 256;
// Bounds both the whole cache and a single image: 8192 x 2048 RGBA is exactly 67108864 bytes and
// still passes.
constexpr uint64_t kCompositionBytes = 67108864;
constexpr int32_t kComposedSide = 8192;

// Outlives the session, so an image built after a session is replaced does not reuse the key of an
// earlier one.
uint64_t composition_serial = 0;

// The 15 rounds to the nearest step: 16 gives 4095 / 31 = 132, and 31 gives 255.
uint8_t expand5(uint32_t c5) { return uint8_t((c5 * 255 + 15) / 31); }

// The alpha class of a replacement texel (0 means it is not drawn).
int alpha_class(const uint8_t* s, bool semitransparent) {
    if (semitransparent) {
        // Only all-zero texels and near-opaque black (alpha 243 or more) are left out here; black
        // with alpha 100 is still class 128.
        if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) return 0;
        if (s[3] < 243) return 128;
        return (s[0] | s[1] | s[2]) != 0 ? 255 : 0;
    }
    return s[3] >= 128 ? 255 : 0;
}

void base_image(Composition& c, const HdTextureDrawQuery& q, const uint16_t* clut) {
    const int32_t box_w = q.u_max - q.u_min + 1, box_h = q.v_max - q.v_min + 1;
    const uint32_t s = 2 - q.depth;
    uint8_t* out = c.pixels.data();
    for (int32_t oy = 0; oy < c.height; ++oy) {
        // Samples at pixel centres in integers, so the result stays below box_h. A box 4 high
        // enlarged to 8 gives rows 0, 0, 1, 1, 2, 2, 3, 3.
        const int32_t v = q.v_min + int32_t((int64_t(2 * oy + 1) * box_h) / (2 * int64_t(c.height)));
        for (int32_t ox = 0; ox < c.width; ++ox, out += 4) {
            const int32_t u = q.u_min + int32_t((int64_t(2 * ox + 1) * box_w) / (2 * int64_t(c.width)));
            // A word holds 4, 2 or 1 texels by depth. At 4 bits, u = 5 reads word page_x + 1 and
            // then its bits 4 to 7. There is no wrapping, so compose must have checked the box
            // first.
            const uint16_t word = q.vram[size_t(q.page_y + v) * 1024 + q.page_x + (uint32_t(u) >> s)];
            uint16_t colour = word;
            if (q.depth == 0)
                colour = clut[(word >> ((u & 3) * 4)) & 15];
            else if (q.depth == 1)
                colour = clut[(word >> ((u & 1) * 8)) & 255];
            out[0] = expand5(colour & 31);
            out[1] = expand5((colour >> 5) & 31);
            out[2] = expand5((colour >> 10) & 31);
            // Uses the same three alpha values as alpha_class, so game texels and replacement
            // texels mean the same in the finished image.
            out[3] = colour == 0 ? 0 : (colour & 0x8000) ? 128 : 255;
        }
    }
}

void draw_part(Composition& c, const HdTextureDrawQuery& q, const NamedTextureMatch& p, const NamedTexturePixels& d,
               bool linear) {
    const int32_t box_w = q.u_max - q.u_min + 1, box_h = q.v_max - q.v_min + 1;
    const int32_t out_w = c.width, out_h = c.height;
    auto clamp = [](int64_t v, int64_t hi) { return int32_t(std::max<int64_t>(0, std::min(v, hi))); };
    // Rounds outward to a range that surely holds the part; the centre tests in the loops then
    // decide each pixel. With a 64-texel box drawn 128 wide, a part 8 wide at offset 16 gives 32
    // to 48.
    const int32_t x0 = clamp(int64_t(std::floor(double(p.dest_x - q.u_min) * out_w / box_w)), out_w);
    const int32_t y0 = clamp(int64_t(std::floor(double(p.dest_y - q.v_min) * out_h / box_h)), out_h);
    const int32_t x1 = clamp(int64_t(std::ceil(double(p.dest_x - q.u_min + p.dest_w) * out_w / box_w)), out_w);
    const int32_t y1 = clamp(int64_t(std::ceil(double(p.dest_y - q.v_min + p.dest_h) * out_h / box_h)), out_h);
    if (x1 <= x0 || y1 <= y0) return;
    const bool st = p.key.semitransparent != 0;
    const int32_t dw = int32_t(d.width), dh = int32_t(d.height);
    auto texel = [&](int32_t x, int32_t y) {
        return d.pixels + size_t(std::clamp(y, 0, dh - 1)) * d.stride + size_t(std::clamp(x, 0, dw - 1)) * 4;
    };
    for (int32_t oy = y0; oy < y1; ++oy) {
        const double ty = q.v_min + (oy + 0.5) * box_h / out_h;
        // The half-open test gives a pixel centre on the border of two adjoining parts to just one
        // of them.
        if (ty < p.dest_y || ty >= p.dest_y + p.dest_h) continue;
        // The whole replacement spans the origin rect while only the dest rect is drawn, so a
        // clipped part keeps its scale. With dh 256 and origin_h 64, 10.25 texels below the origin
        // is row 41.
        const double sy = dh * (ty - p.origin_y) / p.origin_h;
        for (int32_t ox = x0; ox < x1; ++ox) {
            const double tx = q.u_min + (ox + 0.5) * box_w / out_w;
            if (tx < p.dest_x || tx >= p.dest_x + p.dest_w) continue;
            const double sx = dw * (tx - p.origin_x) / p.origin_w;
            const uint8_t* s = texel(int32_t(std::floor(sx)), int32_t(std::floor(sy)));
            uint8_t* out = c.pixels.data() + (size_t(oy) * out_w + ox) * 4;
            const int cls = alpha_class(s, st);
            if (cls == 0) {
                // A texel that is not drawn clears the pixel; otherwise the enlarged game texel
                // would show through the replacement's holes.
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = uint8_t(cls);
            if (!linear) continue;
            // Texel centres lie at half positions: sx = 41.0 becomes 40.5, an even mix of columns
            // 40 and 41.
            const double fx0 = sx - 0.5, fy0 = sy - 0.5;
            const int32_t bx = int32_t(std::floor(fx0)), by = int32_t(std::floor(fy0));
            const double fx = fx0 - bx, fy = fy0 - by;
            const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const uint8_t* n[4] = {texel(bx, by), texel(bx + 1, by), texel(bx, by + 1), texel(bx + 1, by + 1)};
            double sum[3] = {0, 0, 0}, total = 0;
            for (int i = 0; i < 4; ++i) {
                // Blends only neighbours of the nearest texel's class, so the colour of undrawn
                // texels does not bleed into edges. Dividing by total makes up for the skipped
                // weights; alpha stays the nearest texel's class.
                if (alpha_class(n[i], st) != cls) continue;
                total += weights[i];
                for (int k = 0; k < 3; ++k) sum[k] += weights[i] * n[i][k];
            }
            if (total > 0)
                for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::clamp(sum[k] / total + 0.5, 0.0, 255.0));
        }
    }
}

}  // namespace

// Five fixed words, then ten per part in drawing order. The CLUT enters by content and not by
// position, so the same palette elsewhere in VRAM still hits.
std::vector<uint64_t> composition_signature(const HdTextureDrawQuery& q, const NamedTextureMatch* parts, size_t count,
                                            uint16_t* clut_out, bool linear) {
    std::vector<uint64_t> sig;
    sig.reserve(5 + 10 * count);
    const uint32_t s = 2 - q.depth;
    sig.push_back(uint64_t(q.depth) << 32 | uint64_t(q.page_y) << 16 | q.page_x);
    sig.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
    // The width is counted in VRAM words: 4-bit texels 6 to 9 lie in words 1 and 2, so two words
    // are hashed.
    sig.push_back(named_texture_hash_rect(q.vram, size_t(q.vram_words), uint16_t(q.page_x + (q.u_min >> s)),
                                          uint16_t(q.page_y + q.v_min), uint16_t((q.u_max >> s) - (q.u_min >> s) + 1),
                                          uint16_t(q.v_max - q.v_min + 1)));
    const uint32_t n = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    for (uint32_t i = 0; i < n; ++i) clut_out[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
    sig.push_back(named_texture_hash_words_le(clut_out, n));
    sig.push_back(linear ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        const NamedTextureMatch& p = parts[i];
        const uint64_t fields[10] = {p.entry_id, uint32_t(p.origin_x), uint32_t(p.origin_y), p.origin_w,
                                     p.origin_h, uint32_t(p.dest_x),   uint32_t(p.dest_y),   p.dest_w,
                                     p.dest_h,   p.key.semitransparent};
        sig.insert(sig.end(), fields, fields + 10);
    }
    return sig;
}

std::shared_ptr<Composition> find_composition(const std::vector<uint64_t>& signature, uint64_t mask) {
    // The mask must match too, or an image built while some parts were undecoded would be kept
    // after they arrive.
    for (const auto& c : session->compositions)
        if (c->parts_mask == mask && c->signature == signature) {
            ++session->stats.composition_hits;
            c->last_used = ++session->use_clock;
            return c;
        }
    return nullptr;
}

std::shared_ptr<Composition> compose(const HdTextureDrawQuery& q, const NamedTextureMatch* parts,
                                     const NamedTexturePixels* decoded, size_t count, std::vector<uint64_t>&& signature,
                                     const uint16_t* clut, bool linear) {
    const uint32_t s = 2 - q.depth;
    // base_image indexes VRAM directly, so a box crossing the edge is refused. At page_x 960 and
    // u_max 255, 4-bit ends at 1023 and passes; 8-bit ends at 1087 and does not.
    if ((uint32_t(q.u_max) >> s) + q.page_x > 1023 || q.page_y + q.v_max > 511) return nullptr;
    uint64_t mask = 0;
    double scale_x = 1.0, scale_y = 1.0;
    for (size_t i = 0; i < count; ++i) {
        if (!decoded[i].pixels) continue;
        // One bit per part, so count must not pass 64.
        mask |= uint64_t(1) << i;
        // The most detailed decoded part sets the scale, never below 1: an image 256 wide over 64
        // texels gives 4, so a box of 100 becomes 400.
        scale_x = std::max(scale_x, double(decoded[i].width) / parts[i].origin_w);
        scale_y = std::max(scale_y, double(decoded[i].height) / parts[i].origin_h);
    }
    if (auto hit = find_composition(signature, mask)) return hit;
    const int32_t box_w = q.u_max - q.u_min + 1, box_h = q.v_max - q.v_min + 1;
    const double out_wd = std::ceil(scale_x * box_w), out_hd = std::ceil(scale_y * box_h);
    if (out_wd > kComposedSide || out_hd > kComposedSide || out_wd * out_hd * 4 > double(kCompositionBytes))
        return nullptr;
    const int32_t out_w = int32_t(out_wd), out_h = int32_t(out_hd);
    const uint64_t bytes = uint64_t(out_w) * out_h * 4;
    auto& cache = session->compositions;
    // Drops the least recently used images until the new one fits. Holders of an evicted image
    // keep it alive through their shared_ptr.
    while (!cache.empty() &&
           (cache.size() > kCompositionLimit - 1 || session->composition_bytes + bytes > kCompositionBytes)) {
        auto oldest = std::min_element(cache.begin(), cache.end(),
                                       [](const auto& a, const auto& b) { return a->last_used < b->last_used; });
        session->composition_bytes -= (*oldest)->pixels.size();
        cache.erase(oldest);
    }
    auto c = std::make_shared<Composition>();
    // The caller's signature is consumed only here; after a hit or a refusal it is still intact.
    c->signature = std::move(signature);
    c->width = out_w;
    c->height = out_h;
    c->parts_mask = mask;
    c->pixels.assign(bytes, 0);
    ++session->stats.composition_builds;
    session->stats.composition_pixels += uint64_t(out_w) * out_h;
    base_image(*c, q, clut);
    for (size_t i = 0; i < count; ++i)
        if (decoded[i].pixels) draw_part(*c, q, parts[i], decoded[i], linear);
    c->key = ++composition_serial | uint64_t(1) << 63;
    c->last_used = ++session->use_clock;
    cache.push_back(c);
    session->composition_bytes += bytes;
    return c;
}

}  // namespace hdsession
