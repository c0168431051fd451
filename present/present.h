// Presentation as the execution core and the devices reach it.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
extern int g_audio_cycle_resync;

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
int32_t host_volume_get(void);
void host_volume_set(int32_t volume);
void present_session_reset(void);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
int stack_profile_json(char* buffer, int size);

}  // extern "C"
