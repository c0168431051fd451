// Names of the overlay cache: the code-generation tag folder and the shared-object and manifest names, shared
// by the overlay compiler that writes the cache and the loader that reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/abi.h"

inline constexpr uint32_t kOverlayCodegenVersion = 18;
inline constexpr uint32_t kOverlayCodegenHash = 0x0BEA7895u;
inline constexpr uint32_t kOverlayFlavor = 2;

// "cg18_0bea7895_gc<config hash>_f2".
inline std::string overlay_codegen_tag(uint32_t config_hash) {
    char b[64];
    std::snprintf(b, sizeof b, "cg%u_%08x_gc%08x_f%u", kOverlayCodegenVersion, kOverlayCodegenHash, config_hash,
                  kOverlayFlavor);
    return b;
}

// <cache root>/<game id>/<tier>/<ABI tag>/<codegen tag>
inline std::string overlay_tier_folder(const std::string& cache_root, const std::string& game_id, const char* tier,
                                       uint32_t config_hash) {
    return cache_root + "/" + game_id + "/" + tier + "/" + kPlatformAbiTag + "/" + overlay_codegen_tag(config_hash);
}

// "AAAAAAAA_CCCCCCCC" + the platform's shared-object extension.
inline std::string overlay_object_name(uint32_t region, uint32_t name_crc) {
    char b[32];
    std::snprintf(b, sizeof b, "%08X_%08X", region, name_crc);
    return std::string(b) + kPlatformSharedLibExtension;
}
