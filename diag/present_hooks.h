// What the machine asks of the presentation. The presentation fills the table at start-up
// (present/present_install.cpp); while a member is null the machine answers as a run without a presentation
// would: no stack profile in a crash report, full volume on the host audio output.
#pragma once

#include <cstdint>

struct PresentHooks {
    // The stack-depth profile as a JSON object, at most size - 1 characters; answers the length written.
    int (*stack_profile_json)(char* buffer, int size);
    // The host volume the user set, 0..100.
    int32_t (*host_volume)(void);
};
extern PresentHooks g_present_hooks;

extern "C" {
// The SDL present path's slow presents in a row, and whether it turned vsync off after them. The presentation
// writes them; the freeze watchdog reports them.
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
}
