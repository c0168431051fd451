// The save-state slots as the host's save-state menu reaches them (slots 0..11).
#pragma once

extern "C" {

// Non-zero when the slot holds a state / when the request was accepted.
int savestate_slot_exists(int slot);
int savestate_request_save(int slot);
int savestate_request_load(int slot);
// Non-zero while the title does not allow save states.
int savestate_title_blocked(void);
// Tells the save-state overlay whether the menu is open and which slot is selected.
void psx_savestate_menu_set_state(int open, int slot);

}  // extern "C"
