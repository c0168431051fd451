// Pictures and raw dumps the debug server writes: each file is written under a temporary name in its folder and
// renamed over the target once complete, so a failure leaves no file, empty or partial. A link is followed to
// the file it names; a target that exists and is not a regular file is refused.
#pragma once

#include <cstddef>
#include <cstdint>

// The folder part of the failure texts the commands answer with.
constexpr const char* kDebugCannotOpen = "cannot open file";
constexpr const char* kDebugPngFailed = "png encode failed";

// rgb: height rows of width x 3 bytes, top row first. Null when written, else kDebugCannotOpen (no temporary
// could be made, or it could not replace the target) or kDebugPngFailed (the encoder or the stream failed).
const char* debug_png_save(const char* path, const uint8_t* rgb, int width, int height);
// Pixels 0x00RRGGBB (the top byte ignored) to rgb; null when memory ran out.
uint8_t* debug_argb_to_rgb(const uint32_t* pixels, size_t count);
// Raw bytes: null when written, else kDebugCannotOpen or "write failed".
const char* debug_raw_save(const char* path, const void* data, size_t size);

// The widescreen composition of the displayed frame (the game's 4:3 area with the extra native-wide columns) at
// the renderer's internal resolution, as a PNG. Null on success with the picture's size through the optional
// pointers, else the reason.
const char* write_wide_png(const char* path, int* width_out, int* height_out);
