#include "savestate/savestate_slots.h"

// No slot can be saved or loaded yet: every slot is empty and every request is refused.

extern "C" {

int savestate_slot_exists(int) { return 0; }
int savestate_request_save(int) { return 0; }
int savestate_request_load(int) { return 0; }
int savestate_title_blocked(void) { return 0; }
void psx_savestate_menu_set_state(int, int) {}

}  // extern "C"
