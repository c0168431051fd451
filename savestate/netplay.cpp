#include "savestate/netplay.h"

#include "sio/sio.h"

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

void psx_pad_apply_to_sio(uint32_t port, const PsxNetPad* pad) {
    if (port > 1 || pad == nullptr) return;
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == PSX_PAD_NEGCON) {
        sio_set_pad_sticks(port, pad->axes[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(port, pad->axes[2], pad->axes[3], pad->axes[1]);
    } else {
        sio_set_pad_sticks(port, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}

}  // extern "C"
