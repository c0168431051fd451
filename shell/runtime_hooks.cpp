// The rooms above the machine hand their functions down through the tables the lower rooms declare; this is
// the one place that installs them all. Idempotent: the tables only ever receive the same pointers.
#include "shell/runtime_hooks.h"

#include "bus/bus.h"
#include "debug/debug_install.h"
#include "gl/gl_install.h"
#include "hdtex/hdtex_install.h"
#include "mods/mods_hook_install.h"
#include "overlay/overlay_install.h"
#include "present/present_install.h"
#include "savestate/savestate_install.h"
#include "shell/shell_install.h"
#include "widescreen/widescreen.h"
#include "xlate/xlate_install.h"

void runtime_install_hooks(void) {
    // The machine's own rooms first: the devices reach guest memory and their DMA neighbours through the bus.
    bus_install_device_ports();
    widescreen_install_hooks();
    gl_install_hooks();
    hdtex_install_hooks();
    present_install_hooks();
    savestate_install_hooks();
    overlay_install_hooks();
    mods_install_hooks();
    xlate_install_hooks();
    debug_install_hooks();
    shell_install_hooks();
}
