#include "diag/mod_hooks.h"

extern "C" {

int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_guest_function_plugins = 0;
GteCommandHook g_psx_projection_command = nullptr;
int g_psx_render_pass_active = 0;

}  // extern "C"

ModHooks g_mod_hooks = {};
