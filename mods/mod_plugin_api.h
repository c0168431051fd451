// The plug-in C interface as the program's own code reaches it: resources' bytes, the disc plug-ins may extend
// while they are being activated (appended data extents and CD audio tracks) and the disc's files as the game
// will see them, all declared in psx_mod_plugin.h with the rest of the interface.
#pragma once

#include "psx_mod_plugin.h"
