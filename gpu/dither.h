// The console's 4x4 dither offsets, shared by every renderer: while GP0 E1's dither bit is set, an 8-bit
// channel of a shaded or texture-blended polygon or of a line gets the offset of its pixel at (y & 3, x & 3)
// before it keeps its top five bits (clamped to 0..255 first).
#pragma once

inline int gpu_dither_offset(int x, int y) {
    static constexpr signed char kOffsets[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};
    return kOffsets[(y & 3) * 4 + (x & 3)];
}

// An 8-bit channel with a dither offset (0 when not dithering), clamped and reduced to five bits.
inline int gpu_reduce8(int c8, int offset) {
    const int c = c8 + offset;
    return (c < 0 ? 0 : (c > 255 ? 255 : c)) >> 3;
}
