// Savestates, the determinism self-check and the netplay and rewind interfaces, as the execution core sees
// them. Netplay and rewind are inert in this build.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

// One sampled pad frame: active-low buttons, sticks (lx, ly, rx, ry; for the NeGcon twist, L, I, II), the
// pad type and whether a local device produced it.
struct PsxNetPad {
    uint16_t buttons;
    uint8_t axes[4];
    uint8_t type;
    uint8_t supplied;
};
static_assert(sizeof(PsxNetPad) == 8, "a pad frame is 8 bytes");

extern "C" {

extern uint32_t g_boot_state_cpu_timing_restored;

// Applies a pad frame to a serial-port pad (ports 0 and 1; other ports and null frames are ignored).
void psx_pad_apply_to_sio(uint32_t port, const PsxNetPad* pad);

void boot_state_trigger_capture(CPUState* ctx);
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
int psx_selfcheck_enabled(void);
int psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
int psx_selfcheck_resim_active(void);
// 1 and the button word when the self-check supplies this VBlank's pad input.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(uint32_t port, const PsxNetPad* pad);
void savestate_poll(CPUState* ctx, uint32_t resume_pc);

uint32_t psx_netplay_rb_sticky_bb_pc(void);

}  // extern "C"
