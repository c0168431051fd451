// What the GPU front end calls in other subsystems.
#pragma once

#include "core/core.h"
#include "core/mod_hooks.h"
#include "core/xlate_hooks.h"
#include "gpu/gpu_hooks.h"
#include "gte/pgxp.h"
#include "sio/sio.h"
