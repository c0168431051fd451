// From a capture window to its overlay unit: the functions its dispatch entries start, each with its code
// range and CRC, the C text of the unit, and the range manifest that goes beside the shared object.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/overlay-compiler/capture_reader.h"

namespace overlay_compiler {

struct OverlayFunction {
    uint32_t entry = 0;                                 // KSEG0
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // (KSEG0 start, length in bytes), entry at the lowest
    uint32_t crc = 0;
};

struct WindowUnit {
    uint32_t region = 0;    // physical address of the window's first byte
    uint32_t name_crc = 0;  // CRC-32 of the window's bytes
    uint64_t pair_id = 0;
    std::vector<OverlayFunction> functions;
    std::vector<std::string> skipped;  // why entries were left to the interpreter
    std::string c_text;
    std::string manifest;
};

struct UnitRules {
    uint32_t region_floor = 0x98000;        // physical
    std::set<uint32_t> excluded_addresses;  // widescreen sites, hooks and patches (physical)
    // The game's sprite routines (physical): compiled with a call to the sprite-tag slot on entry, which records
    // the packet at a0 for the widescreen engine before the routine builds it.
    std::set<uint32_t> sprite_tag_entries;
};

// Builds the unit of one window; false when no function of it can be compiled.
bool build_window_unit(const CaptureWindow& window, const UnitRules& rules, WindowUnit* out);

}  // namespace overlay_compiler
