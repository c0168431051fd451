// What the GPU front end calls in other subsystems.
#pragma once

#include "diag/guest_bus_port.h"
#include "diag/mod_hooks.h"
#include "diag/xlate_hooks.h"
#include "gpu/gpu_hooks.h"
#include "gte/pgxp.h"
#include "sio/sio.h"
#include "timing/timing.h"
