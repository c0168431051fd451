// Host audio device: one output stream behind a small interface. With a callback the device pulls audio
// from it on the audio library's thread (the callback runs with the stream locked); without one, audio is
// appended to the stream's queue. Every device-id argument is accepted and ignored: there is one stream.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*PsxAudioCallback)(void* userdata, uint8_t* stream, int32_t length);

struct PsxAudioSpec {
    int32_t frequency;
    uint32_t format;  // SDL audio format; 0x8010 = signed 16-bit little-endian
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint32_t size;
    PsxAudioCallback callback;
    void* userdata;
};

// Starts the audio library's audio subsystem; 0 on success, -1 with the reason printed on failure.
int32_t psx_sdl_audio_init_subsystem(void);
void psx_sdl_audio_quit_subsystem_for_test(void);
// Opens the default playback device. 0 when desired is null, a stream is already open or the device
// cannot be opened.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained);
int32_t psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int32_t psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

}  // extern "C"
