// Replacement image probe and decode: PNG and JPEG through stb_image, WebP through libwebp.
#include "hdtex/texture_image.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_read.h"

namespace {

// Small enough that the size also fits the int that stb_image takes.
constexpr size_t kEncodedLimit = 67108864;
constexpr uint32_t kSideLimit = 8192;
// Tighter than the side limit alone: 8192x2048 just passes, while 8192x8192 is refused.
constexpr uint64_t kPixelLimit = 16777216;

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

// stb_image grows its compressed-data buffer to each chunk's declared length before reading the chunk, so a
// length pointing far past the input makes it allocate up to 2 GiB for nothing. Every chunk up to IEND must fit
// in what was given (a PNG without IEND is refused by the decoder anyway).
bool png_chunks_fit(const uint8_t* data, size_t size) {
    // Starts behind the 8-byte signature, which probe_impl has already matched, so size is at
    // least 8 and the subtraction below cannot wrap.
    size_t at = 8;
    while (size - at >= 8) {
        const uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                                uint32_t(data[at + 3]);
        const size_t room = size - at - 8;
        // The order matters, because room - length would wrap if length were larger. With 20 bytes
        // of room, a length of 17 leaves 3, too few for the 4-byte CRC, and is refused.
        if (length > room || room - length < 4) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        // Length, type and CRC take 12 bytes around the data. The test above keeps the new
        // position within size.
        at += 12 + size_t(length);
    }
    return false;
}

// What the header says.
struct TextureImageProbe {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;  // 0 PNG, 1 JPEG, 2 WebP
};

// Reads only the header, so an oversized picture is refused before its pixels are allocated. out
// is filled only on success.
bool probe_impl(const uint8_t* data, size_t size, size_t rgba_budget, TextureImageProbe& out, std::string& error) {
    out = TextureImageProbe{};
    if (!data || size == 0) return fail(error, "texture image is empty");
    if (size > kEncodedLimit) return fail(error, "texture image exceeds 64 MiB encoded limit");
    static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    int w = 0, h = 0, comp = 0;
    uint32_t format;
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        format = 0;
        if (!stbi_info_from_memory(data, int(size), &w, &h, &comp))
            return fail(error, "malformed PNG texture image header");
    } else if (size < 2) {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        format = 1;
        if (!stbi_info_from_memory(data, int(size), &w, &h, &comp))
            return fail(error, "malformed JPEG texture image header");
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        format = 2;
        WebPBitstreamFeatures features;
        if (WebPGetFeaturesInternal(data, size, &features, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
        w = features.width;
        h = features.height;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || uint32_t(w) > kSideLimit || uint32_t(h) > kSideLimit)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // Computed in 64 bits so the product cannot wrap. A 1024x1024 image needs 4 MiB and is refused
    // under a smaller budget.
    if (pixels > kPixelLimit || pixels * 4 > uint64_t(rgba_budget))
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    out.format = format;
    return true;
}

}  // namespace

bool texture_image_decode(const uint8_t* data, size_t size, size_t rgba_budget, DecodedTextureImage& out,
                          std::string& error) {
    out.width = 0;
    out.height = 0;
    // Swapping with an empty vector gives the old memory back, which clear() would not do.
    std::vector<uint8_t>().swap(out.pixels);
    error.clear();
    TextureImageProbe probe;
    if (!probe_impl(data, size, rgba_budget, probe, error)) return false;
    const size_t bytes = size_t(probe.width) * probe.height * 4;
    std::vector<uint8_t> pixels;
    try {
        if (probe.format == 2) {
            pixels.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, int(probe.width * 4)))
                return fail(error, "malformed WebP texture image payload");
        } else {
            // Must come before stb_image sees the data, since the check is there to prevent its
            // large allocation.
            if (probe.format == 0 && !png_chunks_fit(data, size))
                return fail(error, "malformed PNG/JPEG texture image payload");
            int w = 0, h = 0, comp = 0;
            // The last argument asks for four channels whatever the file holds; comp only reports
            // the file's own count.
            stbi_uc* decoded = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
            if (!decoded) return fail(error, "malformed PNG/JPEG texture image payload");
            // The copy below uses the byte count from the probe, so a smaller decoded picture
            // would be read past its end.
            if (uint32_t(w) != probe.width || uint32_t(h) != probe.height) {
                stbi_image_free(decoded);
                return fail(error, "texture dimensions changed during decode");
            }
            try {
                pixels.assign(decoded, decoded + bytes);
            } catch (...) {
                // stb_image's buffer has no owner that frees it, so it is released before the
                // exception travels on.
                stbi_image_free(decoded);
                throw;
            }
            stbi_image_free(decoded);
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "texture image allocation failed");
    }
    // Set only after everything succeeded, so each failure above leaves out empty.
    out.width = probe.width;
    out.height = probe.height;
    out.pixels = std::move(pixels);
    return true;
}

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& data) {
    // Opened without blocking and taken only as a regular file: a FIFO among a pack's images would hold its
    // worker (and every image queued behind it) forever.
    PlatformRegularFile file;
    // The size is checked before the allocation, so a huge file costs no memory.
    if (!file.open(path) || file.size() == 0 || file.size() > kEncodedLimit) return false;
    try {
        data.resize(size_t(file.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // data is already resized when a read fails, so its contents count only when the result is
    // true.
    return file.read_at(0, data.data(), data.size());
}

void texture_worker_lower_priority() {
    const pid_t tid = pid_t(syscall(SYS_gettid));
    // On Linux a thread id given here changes that one thread and not the whole process. The
    // result is ignored: if the call fails, the worker just keeps its priority.
    setpriority(PRIO_PROCESS, id_t(tid), 10);
}

namespace {

// Holding the shared pointer keeps the pixel buffer alive and in place for as long as the lease
// exists.
struct TextureLease {
    std::shared_ptr<const DecodedTextureImage> image;
};

}  // namespace

void* texture_image_lend(const std::shared_ptr<const DecodedTextureImage>& image, const uint8_t** pixels,
                         uint32_t* width, uint32_t* height, uint32_t* stride) {
    // Allocated without throwing, so callers get a null lease to test. In that case the output
    // pointers are not written.
    auto* lease = new (std::nothrow) TextureLease;
    if (!lease) return nullptr;
    lease->image = image;
    *pixels = image->pixels.data();
    *width = image->width;
    *height = image->height;
    *stride = image->width * 4;
    return lease;
}

// A null lease is accepted, as delete ignores it. Any other lease must be released exactly once.
void texture_image_lease_release(void* lease) { delete static_cast<TextureLease*>(lease); }
