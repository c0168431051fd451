// SDL front end: the window, its streaming picture, audio, and the per-VBlank work of the host (present the
// frame, drain host events and hotkeys).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "config/settings_records.h"

struct SDL_Window;

extern SDL_Window* sdl_window;

// Opens the window (none when headless) and the audio device with the audio settings; input_setup runs once SDL is up
// (not when headless). False after the error was printed. exe_dir anchors the bezel artwork's relative path (empty: the
// current folder).
bool frontend_start(const std::string& title, const KelvardinV4::AudioSettings& audio,
                    const std::function<void()>& input_setup = {}, const std::filesystem::path& exe_dir = {});
// Renderer objects and SDL itself.
void frontend_release();
// The window with its OpenGL context, SDL renderer, texture and staging pixels, leaving SDL itself running.
void frontend_destroy_window();
// Paints the last displayed picture again (pause loops).
void frontend_repaint();

// Frames after which the run returns from the scheduler as at the end of the top-level dispatch (0: never);
// ZORVANE_EXIT_AFTER_FRAMES sets it for unattended runs.
void frontend_set_frame_limit(uint64_t frames);
// A headless run ended because the guest stopped for good (the BIOS's boot error, a halt loop): its exit status
// is 1. A window run ends when the user closes the window, as any other.
bool frontend_guest_stopped();
