// Projection capture for plug-ins. No plug-in of this build captures projections yet, so a session holds
// nothing and its reset has nothing to forget.
#include "mods/mod_runtime.h"

extern "C" void psx_projection_reset_session(void) {}
