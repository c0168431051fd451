// What a running plug-in may read of its own resources: the verified bytes the installed plan holds for them.
#include "mods/mod_plugin_api.h"

#include "mods/mod_runtime_state.h"

extern "C" int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    const KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!resource || !*resource || !data || !size || !s.current_plugin || !s.plan.ok || !s.initialized) return 0;
    const KelvardinV4::ModResolution::Plugin& plugin = *s.current_plugin;
    for (const KelvardinV4::ModResolution::Resource& r : s.plan.resources) {
        if (r.package != plugin.package || r.feature != plugin.feature || r.id != resource) continue;
        if (!r.media) return 0;
        *data = r.media->data();
        *size = r.media->size();
        return 1;
    }
    return 0;
}
