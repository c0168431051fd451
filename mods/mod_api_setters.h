// The host settings a plug-in may take over for its game: texture filter, display aspect, guest frame pacing,
// presentation-only blending, bezel artwork, FMV skipping, load acceleration, disc speed, gamepad shortcuts, host
// rumble and the savestate and rewind blocks. Each setter checks the request, stores it and logs the decision;
// a refusal leaves the previous value as it was. The setters are declared in psx_mod_plugin.h; this header adds
// what presentation reports back. Main thread only: plug-in callbacks and the host shell's start-up. (The
// controller-mode override and the controller-presentation policy are in sio/host_input.h.)
#pragma once

#include <cstdint>

#include "psx_mod_plugin.h"

extern "C" {

// Nonzero while presentation fast-forwards the current frame.
int psx_presentation_fast_forward(void);

// The FMV-skip settings as the debug server reports them: the automatic-skip switch, the game configuration's
// movie-total table and movie-id addresses and its no-XA hold, and the configuration file in use ("(null)" when
// none). Each non-null out-pointer is filled.
void debug_get_fmv_config(int* auto_skip, int* total_table, int* movie_id, int* no_xa_hold, const char** config_path);
// Where the configuration file in use is asked for: the host shell installs its own record at start-up. Without
// one (or with an empty path) there is none.
void psx_mod_set_config_path_source(const char* (*source)(void));

}  // extern "C"
