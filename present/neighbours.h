// The services of other rooms that the presentation calls: the OpenGL back end's present operations and the
// CD-ROM's load diagnostics through their headers, the rooms above (the savestate menu, the mod runtime, the
// netplay glue) through the table they fill at start-up, whose null members give the answer of the room absent.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "disc/cdrom.h"
#include "gl/fg/fg.h"
#include "gl/gl_renderer.h"
#include "present/feature_hooks.h"

// Calls a hook when it is set, else gives the fallback.
#define ZP_CALL_OR(fn, fallback, ...) ((fn) ? (fn)(__VA_ARGS__) : (fallback))
#define ZP_CALL(fn, ...)         \
    do {                         \
        if (fn) fn(__VA_ARGS__); \
    } while (0)
