// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "xlate/xlate_install.h"

#include "diag/xlate_hooks.h"
#include "xlate/text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace {
bool s_installed = false;
}  // namespace

void xlate_sync_dispatch_hook(void) {
    if (!s_installed) return;
    const bool on = xlate::state().capture_on.load(std::memory_order_relaxed) ||
                    xlate::state().apply_armed.load(std::memory_order_relaxed);
    g_xlate_hooks.on_dispatch = on ? text_xlate_on_dispatch : nullptr;
}

void xlate_install_hooks(void) {
    // core
    s_installed = true;
    xlate_sync_dispatch_hook();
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
