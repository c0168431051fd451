// Fills the hook tables that lower rooms declare for what they ask of this one.
#pragma once

void mods_install_hooks(void);
