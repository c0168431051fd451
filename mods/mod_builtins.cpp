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

// Copies text into a buffer of `size` bytes with its terminator; empty or too long counts as not readable.
bool fits(const std::string& text, size_t size, char* out) {
    out[0] = '\0';
    if (text.empty() || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The option's value under the plan's selection for the package, read into a buffer of `size` bytes.
bool read_option(const std::string& package, const std::string& feature, const char* option, char* out,
                 size_t size) {
    out[0] = '\0';
    try {
        const RuntimeMods& s = KelvardinV4::mod_runtime_state();
        if (!KelvardinV4::mod_plan_installed(s)) return false;
        return fits(s.manager.feature_option_value(s.plan, package, feature, option), size, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The same for the package and feature of the plan entry that activated the running plug-in.
bool read_current_option(const char* option, char* out, size_t size) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    out[0] = '\0';
    if (!s.current_plugin) return false;
    return read_option(s.current_plugin->package, s.current_plugin->feature, option, out, size);
}

// The selected path of the running plug-in's resource, when it fits the buffer.
bool read_current_resource_path(const char* resource, char* out, size_t size) {
    out[0] = '\0';
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.current_plugin || !KelvardinV4::mod_plan_installed(s)) return false;
    try {
        for (const ModResolution::Resource& r : s.plan.resources) {
            if (r.package != s.current_plugin->package || r.feature != s.current_plugin->feature || r.id != resource)
                continue;
            return fits(r.path.string(), size, out);
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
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

// The host's setters for what these plug-ins choose; each refuses what the host cannot honour.
void set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "kelvardin: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
}

void set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool ok = divisor ? divisor <= 1024 : instant_budget >= 1 && instant_budget <= 256;
    if (!ok) {
        std::fprintf(stderr, "kelvardin: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return;
    }
    g_mod_disc_speed_divisor = int32_t(divisor);
    g_mod_disc_instant_rate = divisor ? -1 : int32_t(instant_budget);
}

void set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "kelvardin: mod rejected empty bezel artwork path\n");
        return;
    }
    mod_owned_set_bezel_path(path);
    g_video_renderer = 1;  // the artwork is drawn by the OpenGL renderer only
    std::printf("kelvardin: mod selected bezel artwork %s\n", mod_owned_bezel_path());
}

void set_hd_texture_pack(const char* resource, int replacements, int dumping) {
    char folder[kPackPathBuffer];
    if (!read_current_resource_path(resource, folder, sizeof folder)) {
        std::fprintf(stderr, "kelvardin: HD textures require a selected pack folder\n");
        return;
    }
    char error[512] = {};
    if (!gpu_hd_textures_configure(folder, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "kelvardin: HD textures: %s\n", error);
        return;
    }
    std::printf("kelvardin: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
                dumping ? "on" : "off");
}

const std::string kFastLoadingPackage = "psx.enhancement.fast-loading", kFastLoadingFeature = "fast-loading";
const std::string kCdSpeedPackage = "psx.enhancement.cd-speed", kCdSpeedFeature = "cd-speed";
const std::string kPgxpPackage = "psx.enhancement.pgxp", kPgxpFeature = "pgxp";

void builtin_fast_loading_activate(void) {
    if (switch_on(kFastLoadingPackage, kFastLoadingFeature, "uncapped")) set_load_acceleration(0, 0);
    else set_load_acceleration(uint32_t(number_or(kFastLoadingPackage, kFastLoadingFeature, "multiplier", 4)), 0);
}

void builtin_cd_speed_activate(void) {
    if (switch_on(kCdSpeedPackage, kCdSpeedFeature, "instant"))
        set_disc_speed(0, uint32_t(number_or(kCdSpeedPackage, kCdSpeedFeature, "instant_budget", 32)));
    else set_disc_speed(uint32_t(number_or(kCdSpeedPackage, kCdSpeedFeature, "multiplier", 4)), 0);
}

void builtin_pgxp_activate(void) {
    pgxp_mod_request(1, switch_on(kPgxpPackage, kPgxpFeature, "cpu_mode") ? 1 : 0,
                     switch_on(kPgxpPackage, kPgxpFeature, "culling") ? 1 : 0);
}

void builtin_bezel_activate(void) {
    char path[kPathBuffer];
    if (read_current_resource_path("artwork", path, sizeof path)) set_bezel_artwork(path);
    else std::printf("kelvardin: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate(void) { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate(void) {
    char text[kSwitchBuffer];
    // Replacements are what a pack is for: on unless the option says otherwise in a readable way.
    const int replacements =
        read_current_option("replacements", text, sizeof text) ? std::strcmp(text, "true") == 0 : 1;
    const int dump = read_current_option("dump", text, sizeof text) && std::strcmp(text, "true") == 0;
    set_hd_texture_pack("pack", replacements, dump);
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
