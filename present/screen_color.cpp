#include "present/screen_color.h"

#include <cstring>

// No colour model is built yet: every kind maps to no table, so colours pass through raw.

extern "C" {

int screen_kind_from_name(const char* name, int* kind) {
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name) return 0;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(kNames[i], name) == 0) {
            if (kind) *kind = i;
            return 1;
        }
    }
    return 0;
}

ColorLut* color_lut_create(const ColorLutParams*) { return nullptr; }
int color_lut_is_passthrough(const ColorLut*) { return 1; }

void color_lut_map555(const ColorLut*, uint16_t p, uint8_t* r, uint8_t* g, uint8_t* b) {
    *r = uint8_t((p & 0x1F) << 3);
    *g = uint8_t(((p >> 5) & 0x1F) << 3);
    *b = uint8_t(((p >> 10) & 0x1F) << 3);
}

void color_lut_destroy(ColorLut*) {}

}  // extern "C"
