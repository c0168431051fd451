// Every room's hooks into the rooms below it, installed once before the machine runs.
#pragma once

void runtime_install_hooks(void);
