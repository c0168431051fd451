// Host audio output: moves the SPU's output ring to the host audio device, either through the
// rate-adaptive buffer (the device pulls from it on its own thread) or through the device's queue.
#pragma once

#include <cstdint>

#include "config/settings_records.h"

#include "devices/rate_adaptive_buffer.h"

extern "C" {

// Gate modes driven by the presentation: 0 audible, 1 muted, 2 turbo audio sink.
enum AudioGateMode : int32_t { AUDIO_GATE_AUDIBLE = 0, AUDIO_GATE_MUTED = 1, AUDIO_GATE_SINK = 2 };

extern uint32_t sdl_audio_device;
extern int32_t g_audio_host_rate;
extern int32_t sdl_audio_fadein_left;
extern int32_t g_audio_unmute_resync;
// Set by the presentation after a savestate or rollback snapshot load: the next pump drops the SPU's output
// produced so far and clears it.
extern int g_audio_cycle_resync;
extern uint64_t g_legacy_underruns;
extern uint64_t g_turbo_audio_sink_frames;

bool audio_legacy_mode(void);
void sdl_drc_callback(void* userdata, uint8_t* buffer, int32_t bytes);
void sdl_audio_pump(bool midframe);
void sdl_audio_pump_midframe(void);
int32_t spu_output_suppressed(uint64_t elapsed_cycles, uint64_t samples, uint64_t start_cycle);
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                            double* correction, int32_t* legacy, int32_t* host_rate);

// Start-up for the host shell, after spu_init, with the audio settings: the SPU's float mix switch, trace,
// device at the settings' frequency (the SPU's own rate in legacy queue mode, which cannot resample),
// rate-adaptive buffer (target buffer_ms), then the mid-frame pump, the SPU output gate and one pump.
// A headless run opens no device.
void sdl_audio_start(const KelvardinV4::AudioSettings& settings, bool headless);
// Shutdown for the host shell: clears and closes the device and frees the rate-adaptive buffer.
void sdl_audio_shutdown(void);

// Gate transitions for the presentation's per-frame work: muting fades out and hands over what the SPU
// has produced so far, unmuting arms the fade-in, the sink drains audio during turbo.
void sdl_audio_gate_set(int32_t mode);

// Whether the rate-adaptive buffer is ready (rab_init succeeded at start-up).
bool sdl_audio_drc_ready_for_test(void);
// Test hook: forget the cached KELVARDIN_AUDIO_LEGACY answer.
void audio_output_reload_env_switches_for_test(void);

}  // extern "C"
