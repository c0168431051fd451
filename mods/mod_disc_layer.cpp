// The mod runtime's disc layer as the disc interface reaches it, the runtime's named counters and the committed
// plan's fingerprint the resident packs key on. No mod plan is ever committed in this build, so there are no
// extents, audio tracks or patches.
#include <map>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

std::map<std::string, int64_t>& counters() {
    static std::map<std::string, int64_t> m;
    return m;
}

}  // namespace

extern "C" {

int mod_runtime_disc_extent_start(void) { return 0; }
int mod_runtime_disc_sector_count(int image_count) { return image_count; }
int mod_runtime_read_disc_extent(int, int, uint8_t*, int) { return 0; }
void mod_runtime_patch_disc_sector(int, int, uint8_t*, int) {}
void mod_runtime_enable_disc_patches(void) {}
int mod_runtime_cdda_track_count(void) { return 0; }
int mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(int, uint8_t*, int, int*) { return 0; }

void psx_mod_counter_add(const char* name, int64_t delta) {
    if (name) counters()[name] += delta;
}

int64_t psx_mod_counter_get(const char* name) {
    if (!name) return 0;
    auto it = counters().find(name);
    return it == counters().end() ? 0 : it->second;
}

}  // extern "C"

namespace KelvardinV4 {

void patch_committed_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}

void mod_build_disc_indices(RuntimeMods&) {}

}  // namespace KelvardinV4
