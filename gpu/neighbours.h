// What the GPU front end calls in other subsystems.
#pragma once

#include "core/core.h"
#include "core/mod_hooks.h"
#include "gl/gl_renderer.h"
#include "gte/pgxp.h"
#include "hdtex/gpu_hd_textures.h"
#include "present/screen_color.h"
#include "savestate/netplay.h"
#include "sio/sio.h"
#include "xlate/text_xlate.h"
