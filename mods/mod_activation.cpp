// Plug-in activation once per launch, and the plug-ins' per-VBlank callbacks.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {

void mod_runtime_activate_plugins() {}

}  // namespace KelvardinV4

extern "C" void mod_runtime_on_vblank(void) {}
