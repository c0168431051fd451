// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "savestate/savestate_install.h"

#include "overlay/overlay_loader.h"
#include "savestate/netplay.h"

void savestate_install_hooks(void) {
    // core

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl

    // hdtex

    // present

    // others
    g_overlay_savestate_hooks.netplay_is_resimulating = psx_netplay_is_resimulating;
}
