// The host audio stream on SDL2: a device with a callback for pulled audio, or SDL's queue for pushed audio.
// SDL2 runs the callback with the device locked, so SDL_LockAudioDevice is the stream lock.
#include "platform/audio.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Largest request handed to the remembered callback at once.
constexpr int32_t kFeedChunk = 16384;

struct Stream {
    SDL_AudioDeviceID device = 0;
    std::atomic<PsxAudioCallback> callback{nullptr};
    std::atomic<void*> userdata{nullptr};
};
Stream s_stream;

// SDL's audio thread: fills the device buffer through the remembered callback in chunks.
void feed(void*, Uint8* stream, int len) {
    std::memset(stream, 0, size_t(len));
    int32_t offset = 0;
    while (offset < len) {
        const int32_t chunk = len - offset < kFeedChunk ? len - offset : kFeedChunk;
        PsxAudioCallback cb = s_stream.callback.load(std::memory_order_acquire);
        if (!cb) return;
        cb(s_stream.userdata.load(std::memory_order_acquire), stream + offset, chunk);
        offset += chunk;
    }
}

}  // namespace

extern "C" {

int32_t psx_sdl_audio_init_subsystem(void) {
    if (SDL_WasInit(SDL_INIT_AUDIO)) return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "kelvardin: audio unavailable: %s\n", SDL_GetError());
        return -1;
    }
    return 0;
}

void psx_sdl_audio_quit_subsystem_for_test(void) {
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained) {
    if (!desired || s_stream.device != 0) return 0;
    s_stream.callback.store(desired->callback, std::memory_order_release);
    s_stream.userdata.store(desired->userdata, std::memory_order_release);
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = desired->frequency;
    want.format = SDL_AudioFormat(desired->format);
    want.channels = desired->channels;
    want.samples = desired->samples;
    want.callback = desired->callback ? feed : nullptr;
    SDL_AudioSpec have;
    // SDL converts to the device's own format, so the stream keeps the requested one.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        s_stream.callback.store(nullptr, std::memory_order_release);
        s_stream.userdata.store(nullptr, std::memory_order_release);
        return 0;
    }
    s_stream.device = dev;
    if (obtained) {
        std::memset(obtained, 0, sizeof *obtained);
        obtained->frequency = desired->frequency;
        obtained->format = desired->format;
        obtained->channels = desired->channels;
        obtained->samples = desired->samples;
    }
    return dev;
}

int32_t psx_sdl_audio_resume(uint32_t) {
    if (!s_stream.device) return -1;
    SDL_PauseAudioDevice(s_stream.device, 0);
    return 0;
}

void psx_sdl_audio_close(uint32_t) {
    if (s_stream.device) SDL_CloseAudioDevice(s_stream.device);
    s_stream.device = 0;
    s_stream.callback.store(nullptr, std::memory_order_release);
    s_stream.userdata.store(nullptr, std::memory_order_release);
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_stream.device) SDL_ClearQueuedAudio(s_stream.device);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) { return s_stream.device ? SDL_GetQueuedAudioSize(s_stream.device) : 0; }

int32_t psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_stream.device) return -1;
    return SDL_QueueAudio(s_stream.device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_stream.device) SDL_LockAudioDevice(s_stream.device);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_stream.device) SDL_UnlockAudioDevice(s_stream.device);
}

}  // extern "C"
