// Fills the hook tables that lower rooms declare for what they ask of this one.
#pragma once

void gl_install_hooks(void);
