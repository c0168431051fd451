// Names of the name-keyed texture pack and the XXH3-64 hashes they carry. Pure functions: no state, any thread.
#define XXH_STATIC_LINKING_ONLY  // the streaming state on the stack
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace named_texture {

namespace {

// Caps the text that parse accepts and sizes the buffer in stem. The longest name of a valid key
// takes less than half of it.
constexpr size_t kNameLimit = 192;

// Reads text such as 64x32, splitting at the first x and refusing a zero on either side.
bool dimensions(const std::string& text, uint16_t& w, uint16_t& h) {
    const size_t at = text.find('x');
    if (at == std::string::npos) return false;
    return number(text.substr(0, at), w, 10) && number(text.substr(at + 1), h, 10) && w != 0 && h != 0;
}

int texels_per_word(uint8_t format) { return format == 0 ? 4 : (format == 1 ? 2 : 1); }

}  // namespace

// Gate for both parsing and formatting, so a key that parsed can be written out again. The width
// is in VRAM words, while x and the rectangle's width are in texels.
bool valid_key(const NamedTextureKey& k) {
    if (k.texpage > 1 || k.semitransparent > 1 || k.format > 2) return false;
    if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512 || !k.rect_width || !k.rect_height)
        return false;
    const int t = texels_per_word(k.format);
    // Rectangles must start and end on whole words, since the matching divides by t to find them
    // in VRAM.
    if (k.format < 2 && (k.x % t != 0 || k.rect_width % t != 0)) return false;
    // A P4 texture 64 words wide has 256 texels: x 240 with width 16 just fits, x 244 with width
    // 16 does not.
    if (uint32_t(k.x) + k.rect_width > uint32_t(k.width) * uint32_t(t) || uint32_t(k.y) + k.rect_height > k.height)
        return false;
    if (k.texpage) {
        // Page widths in words by format; each comes to 256 texels.
        static const uint16_t kPageWidth[3] = {64, 128, 256};
        if (k.height != 256 || k.width != kPageWidth[k.format] || uint32_t(k.x) + k.rect_width > 256) return false;
    }
    if (k.format < 2) return k.palette_min <= k.palette_max && (k.format != 0 || k.palette_max <= 15);
    // A C16 name has no place for palette values, so non-zero ones would be lost when formatting.
    return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
}

// Judges by the last extension, with ASCII capitals folded, so PNG and png are equal. A name
// without a dot is refused.
bool image_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Gives the name without an extension, or an empty string for a key that is not valid.
std::string stem(const NamedTextureKey& key) {
    char buf[kNameLimit];
    return named_texture_format_name(&key, buf, sizeof buf) ? std::string(buf) : std::string();
}

namespace {

// Fills the key field by field, so it must arrive zeroed and may be half filled when this returns
// false.
bool parse(const char* name, NamedTextureKey& key) {
    std::string text(name);
    if (text.size() > kNameLimit || text.find('/') != std::string::npos || text.find('\\') != std::string::npos)
        return false;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        if (!image_extension(std::filesystem::path(text))) return false;
        // The name is cut at its first dot although the extension was judged at the last, so text
        // between the two is ignored: x.old.png reads like x.png.
        text.resize(dot);
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dash = text.find('-', start);
        // Two dashes in a row yield an empty field instead of being merged, so the field count
        // below stays strict.
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    // Seven fields are kind, format, hash, size, x, y and rectangle. A palette adds its hash,
    // minimum and maximum.
    if (fields.size() != 7 && fields.size() != 10) return false;
    if (fields[0] == "texpage")
        key.texpage = 1;
    else if (fields[0] != "texupload")
        return false;
    std::string format = fields[1];
    if (format.size() >= 3 && format.compare(0, 2, "ST") == 0) {
        key.semitransparent = 1;
        format.erase(0, 2);
    }
    if (format == "P4")
        key.format = 0;
    else if (format == "P8")
        key.format = 1;
    else if (format == "C16")
        key.format = 2;
    else
        return false;
    if (fields[2].size() != 16 || !number(fields[2], key.texture_hash, 16)) return false;
    // Index of the size field, which moves up by one when a palette hash stands before it.
    size_t at = 3;
    if (key.format == 2) {
        if (fields.size() != 7) return false;
    } else {
        if (fields.size() != 10 || fields[3].size() != 16 || !number(fields[3], key.palette_hash, 16)) return false;
        at = 4;
    }
    if (!dimensions(fields[at], key.width, key.height) || !number(fields[at + 1], key.x, 10) ||
        !number(fields[at + 2], key.y, 10) || !dimensions(fields[at + 3], key.rect_width, key.rect_height))
        return false;
    if (key.format < 2) {
        const std::string& lo = fields[at + 4];
        // Read into 32 bits first, so that 256 is refused here instead of becoming 0 in the cast.
        // The range P0-15 arrives as two fields, P0 and 15, because the dash also separates
        // fields.
        uint32_t mn = 0, mx = 0;
        if (lo.empty() || lo[0] != 'P' || !number(lo.substr(1), mn, 10) || mn > 255) return false;
        if (!number(fields[at + 5], mx, 10) || mx > 255) return false;
        key.palette_min = uint8_t(mn);
        key.palette_max = uint8_t(mx);
    }
    return valid_key(key);
}

}  // namespace

}  // namespace named_texture

extern "C" {

// Parses into a local key, so out is left untouched on failure. Exceptions, for instance from
// allocation, become 0 before they can cross the C boundary.
int named_texture_parse_name(const char* name, NamedTextureKey* out) {
    if (!name || !out) return 0;
    try {
        NamedTextureKey key{};
        if (!named_texture::parse(name, key)) return 0;
        *out = key;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Writes names such as texupload-P4-(hash)-(palette hash)-64x32-0-0-256x32-P0-15. It returns 1
// only if the whole name fitted; after a 0 the buffer may hold a cut name.
int named_texture_format_name(const NamedTextureKey* key, char* buf, size_t size) {
    if (!key || !buf || size == 0 || !named_texture::valid_key(*key)) return 0;
    static const char* const kFormats[3] = {"P4", "P8", "C16"};
    const char* kind = key->texpage ? "texpage" : "texupload";
    const char* st = key->semitransparent ? "ST" : "";
    int n;
    if (key->format == 2)
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, kFormats[key->format],
                          static_cast<unsigned long long>(key->texture_hash), unsigned(key->width),
                          unsigned(key->height), unsigned(key->x), unsigned(key->y), unsigned(key->rect_width),
                          unsigned(key->rect_height));
    else
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                          kFormats[key->format], static_cast<unsigned long long>(key->texture_hash),
                          static_cast<unsigned long long>(key->palette_hash), unsigned(key->width),
                          unsigned(key->height), unsigned(key->x), unsigned(key->y), unsigned(key->rect_width),
                          unsigned(key->rect_height), unsigned(key->palette_min), unsigned(key->palette_max));
    // snprintf reports the length it needed without the terminator, so n equal to size already
    // means a lost character.
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

// Hashes words as bytes, low byte first, so the result is the same on hosts of either byte order.
// Zero words give the hash of empty input, while a count above 524288 or a missing pointer gives
// 0.
uint64_t named_texture_hash_words_le(const uint16_t* words, size_t count) {
    if (count > 524288 || (!words && count > 0)) return 0;
    XXH3_state_t state;
    // A state on the stack must be initialised before its first reset.
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    uint8_t staging[2048];
    for (size_t done = 0; done < count;) {
        // Feeds up to 1024 words at a time, as many as the staging buffer holds; the streaming
        // hash does not depend on how the input is divided.
        const size_t n = count - done < 1024 ? count - done : 1024;
        for (size_t i = 0; i < n; ++i) {
            staging[2 * i] = uint8_t(words[done + i]);
            staging[2 * i + 1] = uint8_t(words[done + i] >> 8);
        }
        XXH3_64bits_update(&state, staging, n * 2);
        done += n;
    }
    return XXH3_64bits_digest(&state);
}

// Gives the same hash as copying the rectangle's rows tightly together and calling
// named_texture_hash_words_le, but without the copy. Arguments that do not fit VRAM give 0.
uint64_t named_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                                 uint16_t h) {
    if (!vram || vram_words < 524288 || w < 1 || h < 1 || uint32_t(x) + w > 1024 || uint32_t(y) + h > 512) return 0;
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    uint8_t staging[2048];
    for (uint32_t r = 0; r < h; ++r) {
        // The x and w check above limits a row to 1024 words, which exactly fills the staging
        // buffer.
        const uint16_t* row = vram + size_t(y + r) * 1024 + x;
        for (uint32_t i = 0; i < w; ++i) {
            staging[2 * i] = uint8_t(row[i]);
            staging[2 * i + 1] = uint8_t(row[i] >> 8);
        }
        XXH3_64bits_update(&state, staging, size_t(w) * 2);
    }
    return XXH3_64bits_digest(&state);
}

}  // extern "C"
