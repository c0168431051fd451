#include "savestate/netplay.h"

// This is an offline build: no netplay session ever runs and rewind keeps no history.
extern "C" {

int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t* pc) {
    if (pc) *pc = 0;
    return 0;
}
void psx_rewind_poll(CPUState*, uint32_t) {}

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

}  // extern "C"
