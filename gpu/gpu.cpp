#include "gpu/gpu.h"

#include "psx_runtime.h"

// The GPU front end lives in the files beside this one, each owning its part of the state.

extern "C" {}  // extern "C"
