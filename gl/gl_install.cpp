// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "gl/gl_install.h"

void gl_install_hooks(void) {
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
}
