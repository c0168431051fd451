// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "xlate/xlate_install.h"

#include "diag/xlate_hooks.h"
#include "xlate/text_xlate.h"

void xlate_install_hooks(void) {
    // core
    g_xlate_hooks.on_dispatch = text_xlate_on_dispatch;
    g_xlate_hooks.vram_upload = text_xlate_vram_upload;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl

    // hdtex

    // present

    // others
}
