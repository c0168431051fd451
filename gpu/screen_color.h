// Output colour tables: the 8-bit RGB shown for each 15-bit guest colour, raw or through a model of a
// television screen (tube gamma, white level, phosphor primaries, black lift, sRGB encoding).
#pragma once

#include <cstdint>

extern "C" {

enum ScreenKind : int32_t { SCREEN_RAW = 0, SCREEN_CRT = 1, SCREEN_COMPOSITE = 2, SCREEN_TRINITRON = 3 };

struct ColorLutParams {
    int32_t kind;
    double strength;    // gamma strength of crt and composite, 0..1; negative = the kind's default
    int32_t primaries;  // 1 = Display P3, anything else = sRGB
};

// 32,768 RGB triples indexed by the 15-bit colour, then the identity flag.
struct ColorLut {
    uint8_t rgb[32768][3];
    uint8_t identity;
};

// "raw", "crt", "composite", "trinitron" (exact case). 1 and the kind stored, or 0 with nothing stored.
int screen_kind_from_name(const char* name, int* kind);
// Null only when the allocation fails; null params or kind 0 give the identity table.
ColorLut* color_lut_create(const ColorLutParams* params);
int color_lut_is_passthrough(const ColorLut* table);
void color_lut_map555(const ColorLut* table, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
void color_lut_destroy(ColorLut* table);

}  // extern "C"
