// The everyday calls of the plug-in C interface: options and resources from the installed plan, the HD texture
// pack, guest memory under the host-output rules, the private arenas, named counters and the display forwards.
// These are called from plug-in code, so nothing here lets a C++ exception out: a failed allocation is a refusal.
#include "bus/bus_peek.h"
#include "mods/mod_api_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bus/bus.h"
#include "gpu/gpu.h"
#include "widescreen/widescreen.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

using KelvardinV4::ModResolution;
using KelvardinV4::RuntimeMods;

namespace {

// Empties the caller's buffer when there is room for the NUL.
void clear_out(char* out, uint32_t size) {
    if (out && size) out[0] = '\0';
}

// Copies text and its NUL when it fits; an empty text or one that does not fit leaves the buffer empty.
int copy_out(const std::string& text, char* out, uint32_t size) {
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

int option_value(const std::string& package, const std::string& feature, const char* option, char* out, uint32_t size) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!KelvardinV4::mod_plan_installed(s)) return 0;
    return copy_out(s.manager.feature_option_value(s.plan, package, feature, option), out, size);
}

// The plan's resource of the running plug-in with that id, or null.
const ModResolution::Resource* current_resource(const char* id) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.current_plugin || !KelvardinV4::mod_plan_installed(s)) return nullptr;
    const ModResolution::Plugin& plugin = *s.current_plugin;
    for (const ModResolution::Resource& r : s.plan.resources)
        if (r.package == plugin.package && r.feature == plugin.feature && r.id == id) return &r;
    return nullptr;
}

// A netplay view is on and a host-output callback runs: the plug-in may only observe.
bool host_output_scope(const RuntimeMods& s) { return s.host_output_depth > 0 && s.local_view_plan; }

// Whether a plug-in's guest write must be dropped: every write inside the scope during a netplay view, and a
// host_output plug-in's writes during a netplay view even outside it.
bool write_blocked() {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.local_view_plan) return false;
    if (s.host_output_depth > 0) return true;
    return s.current_plugin && s.current_plugin->netplay_host_output;
}

// The aligned word at the address without side effects; 0 where nothing can be peeked (I/O, above the map).

// ---- named counters ----
constexpr int kMaxCounters = 128;

// Plain memory, so it is usable at any time of the run and its names never move. Each name is the counter's
// own copy: the caller's string may be a buffer it reuses.
struct Counter {
    char* name;
    uint64_t total;
    uint64_t stamp;
};
Counter g_counters[kMaxCounters];
int g_counter_count = 0;
uint64_t g_counter_overflow = 0;

Counter* find_counter(const char* name) {
    for (int i = 0; i < g_counter_count; ++i)
        if (std::strcmp(g_counters[i].name, name) == 0) return &g_counters[i];
    return nullptr;
}

}  // namespace

extern "C" {

// ---- options and resources ----

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size) {
    clear_out(out, size);
    if (!package || !feature || !option || !out || !size) return 0;
    try {
        return option_value(package, feature, option, out, size);
    } catch (...) {
        clear_out(out, size);
        return 0;
    }
}

int psx_mod_current_option_value(const char* option, char* out, uint32_t size) {
    clear_out(out, size);
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!option || !out || !size || !s.current_plugin) return 0;
    try {
        return option_value(s.current_plugin->package, s.current_plugin->feature, option, out, size);
    } catch (...) {
        clear_out(out, size);
        return 0;
    }
}

int psx_mod_current_resource_path(const char* resource, char* out, uint32_t size) {
    clear_out(out, size);
    if (!resource || !*resource || !out || !size) return 0;
    try {
        const ModResolution::Resource* r = current_resource(resource);
        if (!r) return 0;
        const std::u8string path = r->path.u8string();
        return copy_out(std::string(path.begin(), path.end()), out, size);
    } catch (...) {
        clear_out(out, size);
        return 0;
    }
}

int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!resource || !*resource || !data || !size) return 0;
    try {
        const ModResolution::Resource* r = current_resource(resource);
        if (!r || !r->media) return 0;
        *data = r->media->data();
        *size = r->media->size();
        return 1;
    } catch (...) {
        return 0;
    }
}

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping) {
    char folder[4096];
    if (!psx_mod_current_resource_path(resource, folder, sizeof folder)) {
        std::fputs("kelvardin: HD textures require a selected pack folder\n", stderr);
        return 0;
    }
    char error[512] = {};
    if (!gpu_hd_textures_configure(folder, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "kelvardin: HD textures: %s\n", error);
        return 0;
    }
    std::printf("kelvardin: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enable) {
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !*diag.root) return 0;
    gpu_hd_textures_set_dump_enabled(enable);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = {};
    const int ok = gpu_hd_textures_reload(error, sizeof error);
    if (!ok) std::fprintf(stderr, "kelvardin: HD textures: %s\n", error);
    return ok;
}

// ---- guest memory ----

int psx_mod_host_output_scope(void) { return host_output_scope(KelvardinV4::mod_runtime_state()) ? 1 : 0; }

uint32_t psx_mod_read_byte(uint32_t address) {
    if (psx_mod_host_output_scope()) return psx_peek_byte_or_zero(address);
    return psx_read_byte(address);
}

uint32_t psx_mod_read_half(uint32_t address) {
    if (psx_mod_host_output_scope()) return psx_peek_half_or_zero(address);
    return psx_read_half(address);
}

uint32_t psx_mod_read_word(uint32_t address) {
    if (psx_mod_host_output_scope()) return psx_peek_word_or_zero(address);
    return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_word(address, value);
}

void mod_write_guest_stores(const PsxHostStore* stores, uint32_t count) {
    // One decision for all: write_blocked reads the netplay view (switched by the front end between frames) and the
    // host-output depth and running plug-in, which a nested callback restores before it returns. The stores run no
    // plug-in code of their own, so the answer cannot change between the first store and the last.
    if (!write_blocked()) psx_host_write_stores(stores, count);
}

void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    if (write_blocked()) return;
    psx_host_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

// ---- named counters ----

void psx_mod_counter_add(const char* name, int64_t delta) {
    if (!name || !*name) return;
    const uint64_t amount = uint64_t(delta);
    if (Counter* c = find_counter(name)) {
        c->total += amount;
        c->stamp = g_mod_vblanks;
        return;
    }
    // A name that finds no entry, for want of a free one or of memory for its copy, counts as overflow.
    char* copy = g_counter_count < kMaxCounters ? strdup(name) : nullptr;
    if (!copy) {
        g_counter_overflow += amount;
        return;
    }
    g_counters[g_counter_count++] = {copy, amount, g_mod_vblanks};
}

int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* stamps, int capacity,
                              uint64_t* overflow) {
    const int copied = capacity > 0 ? (capacity < g_counter_count ? capacity : g_counter_count) : 0;
    for (int i = 0; i < copied; ++i) {
        if (names) names[i] = g_counters[i].name;
        if (totals) totals[i] = g_counters[i].total;
        if (stamps) stamps[i] = g_counters[i].stamp;
    }
    if (overflow) *overflow = g_counter_overflow;
    return g_counter_count;
}

// ---- widescreen and display ----

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_tag_hud_primitive(uint32_t packet, int side) { gpu_ws_tag_hud_primitive(packet, side); }
int psx_mod_anchor_hud_primitive(uint32_t packet, int side) { return gpu_ws_tag_hud_prim(packet, side); }
int psx_mod_tag_screen_mask_quad(uint32_t packet) { return gpu_ws_tag_screen_mask_quad(packet); }
int psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius_factor) {
    return gpu_ws_tag_radial_screen_mask_quad(packet, radius_factor);
}
void psx_mod_tag_world_primitive(uint32_t packet, int flag) { gpu_ws_tag_world_primitive(packet, flag); }

int psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

}  // extern "C"
