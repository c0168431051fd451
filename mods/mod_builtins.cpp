// The plug-ins that ship inside the program: each switches on one feature of the emulator (load acceleration,
// disc speed, precise geometry, bezel artwork, 8 MiB main RAM, HD textures) when a package's plan names it.
// They register from static constructors, which is why this library links whole into every executable: no
// code refers to them, and a plain archive link would leave them out.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bus/bus.h"
#include "gte/pgxp.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/mod_api_memory.h"
#include "mods/mod_api_setters.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"

namespace {

using KelvardinV4::ModResolution;
using KelvardinV4::RuntimeMods;

constexpr size_t kSwitchBuffer = 16;
constexpr size_t kNumberBuffer = 32;
constexpr size_t kPathBuffer = 1024;
constexpr size_t kPackPathBuffer = 4096;

// The option's value under the plan's selection for the package, read into a buffer of `size` bytes.
bool read_option(const std::string& package, const std::string& feature, const char* option, char* out, size_t size) {
    return psx_mod_option_value(package.c_str(), feature.c_str(), option, out, uint32_t(size)) != 0 && out[0];
}

// The same for the package and feature of the plan entry that activated the running plug-in.
bool read_current_option(const char* option, char* out, size_t size) {
    return psx_mod_current_option_value(option, out, uint32_t(size)) != 0 && out[0];
}

// The selected path of the running plug-in's resource, when it fits the buffer.
bool read_current_resource_path(const char* resource, char* out, size_t size) {
    return psx_mod_current_resource_path(resource, out, uint32_t(size)) != 0 && out[0];
}

bool switch_on(const std::string& package, const std::string& feature, const char* option) {
    char text[kSwitchBuffer];
    return read_option(package, feature, option, text, sizeof text) && std::strcmp(text, "true") == 0;
}

// A positive decimal number with nothing after it, else the default.
int32_t number_or(const std::string& package, const std::string& feature, const char* option, int32_t fallback) {
    char text[kNumberBuffer];
    if (!read_option(package, feature, option, text, sizeof text) || !text[0]) return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end || value <= 0 || value > INT32_MAX) return fallback;
    return int32_t(value);
}

const std::string kFastLoadingPackage = "psx.enhancement.fast-loading", kFastLoadingFeature = "fast-loading";
const std::string kCdSpeedPackage = "psx.enhancement.cd-speed", kCdSpeedFeature = "cd-speed";
const std::string kPgxpPackage = "psx.enhancement.pgxp", kPgxpFeature = "pgxp";

void builtin_fast_loading_activate(void) {
    if (switch_on(kFastLoadingPackage, kFastLoadingFeature, "uncapped"))
        psx_mod_set_load_acceleration(0, 0);
    else
        psx_mod_set_load_acceleration(uint32_t(number_or(kFastLoadingPackage, kFastLoadingFeature, "multiplier", 4)),
                                      0);
}

void builtin_cd_speed_activate(void) {
    if (switch_on(kCdSpeedPackage, kCdSpeedFeature, "instant"))
        psx_mod_set_disc_speed(0, uint32_t(number_or(kCdSpeedPackage, kCdSpeedFeature, "instant_budget", 32)));
    else
        psx_mod_set_disc_speed(uint32_t(number_or(kCdSpeedPackage, kCdSpeedFeature, "multiplier", 4)), 0);
}

void builtin_pgxp_activate(void) {
    pgxp_mod_request(1, switch_on(kPgxpPackage, kPgxpFeature, "cpu_mode") ? 1 : 0,
                     switch_on(kPgxpPackage, kPgxpFeature, "culling") ? 1 : 0);
}

void builtin_bezel_activate(void) {
    char path[kPathBuffer];
    if (read_current_resource_path("artwork", path, sizeof path))
        psx_mod_set_bezel_artwork(path);
    else
        std::printf("kelvardin: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate(void) { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate(void) {
    char text[kSwitchBuffer];
    // Replacements are what a pack is for: on unless the option says otherwise in a readable way.
    const int replacements =
        read_current_option("replacements", text, sizeof text) ? std::strcmp(text, "true") == 0 : 1;
    const int dump = read_current_option("dump", text, sizeof text) && std::strcmp(text, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replacements, dump);
}

}  // namespace

extern "C" {

__attribute__((constructor)) void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void) {
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void) {
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

__attribute__((constructor)) void psx_register_builtin_ram_plugins(void) {
    psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}

__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin(void) {
    psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

}  // extern "C"
