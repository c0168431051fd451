// The host shell's debug toggle keys, as the debug server's "debug_key" command and the key handler ask them.
#pragma once

// key: the key's character ('0'..'9', 'b'..'d'); writes the state text into state (size bytes with its NUL) and
// answers whether anything was toggled.
extern "C" int psx_debug_toggle_key(int key, char* state, int size);
