// Screen-colour models: tables that map 15-bit guest colours to the host's colours for a chosen screen kind.
#pragma once

#include <cstdint>

extern "C" {

struct ColorLut;
struct ColorLutParams {
    int kind;
    double strength;
    int flags;
};

// Kinds by name: "raw", "crt", "composite", "trinitron" (0..3). 1 when the name is known.
int screen_kind_from_name(const char* name, int* kind);
ColorLut* color_lut_create(const ColorLutParams* params);
int color_lut_is_passthrough(const ColorLut* table);
void color_lut_map555(const ColorLut* table, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
void color_lut_destroy(ColorLut* table);

}  // extern "C"
