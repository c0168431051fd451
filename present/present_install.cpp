// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "present/present_install.h"

#include "diag/present_hooks.h"
#include "gl/gl_present_hooks.h"
#include "present/present.h"

void present_install_hooks(void) {
    // core
    g_present_hooks.stack_profile_json = stack_profile_json;
    g_present_hooks.host_volume = host_volume_get;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl
    g_gl_present_hooks.osd_image = host_osd_image;
    g_gl_present_hooks.osd_volume_image = host_osd_volume_image;
    g_gl_present_hooks.osd_present_done = host_osd_present_done;
    g_gl_present_hooks.osd_needs_present = host_osd_needs_present;
    g_gl_present_hooks.latency_mark = latency_ring_mark;
    g_gl_present_hooks.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    g_gl_present_hooks.shot_take = present_shot_take;
    g_gl_present_hooks.shot_done = present_shot_done;
    g_gl_present_hooks.write_png_file = present_write_png_file;
    g_gl_present_hooks.write_png_file_quiet = present_write_png_file_quiet;

    // hdtex

    // present

    // others
}
