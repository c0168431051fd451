// The preference value parsers shared by game.toml and settings.toml.
#pragma once

#include <cstdint>
#include <string>

namespace KelvardinV4 {

// ---- Preference value parsers (shared by game.toml and settings.toml) -------------------------------------
// Kept in this namespace: the presentation subsystem carries its own copy of the resolution parser under the
// same name.

struct PsxIrPreset {
    const char* key;
    const char* label;
    int32_t value;
};
extern const PsxIrPreset k_psx_ir_presets[8];

// A resolution name or line count: true and *out written on success.
bool psx_ir_parse(const char* text, int32_t* out);
// A supersampling factor from 1.0 to 4.0 ("2", "2.5", "2x") in thousandths; 0 when the text is none.
int32_t psx_ss_parse_milli(const char* text);
// A "W:H" ratio between 4:3 and 32:9, each side 1..99: true and both written on success.
bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h);

// Pad-mode names: 1 analog, 2 digital.
int pad_mode_from_string(const std::string& text, int fallback);  // throws for "hybrid"
int pad_mode_from_settings_string(const std::string& text, int fallback);
const char* pad_mode_to_string(int mode);

}  // namespace KelvardinV4
