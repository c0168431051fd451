// What the present path asks of the rooms above it: the savestate menu, the mod runtime, the overlay compiler and
// the host shell's netplay glue. Each room fills its members at start-up (its *_install.cpp); a member left null
// answers as the present path does without that room: no menu to draw or open, no mod request, no compile
// running, nothing cropped for netplay and nothing noted.
#pragma once

#include <cstdint>

struct PresentFeatureHooks {
    // ---- the savestate menu (savestate) ----
    void (*savestate_menu_note_slots_changed)(void);
    // Opens (1) or closes (0) the menu at the slot.
    int (*savestate_menu_set_state)(int open, int slot);
    int (*savestate_menu_needs_present)(void);
    // The menu's image over the game (null or 0: none).
    int (*savestate_menu_overlay_image)(const uint32_t** pixels, int* width, int* height);

    // ---- the mod runtime (mods) ----
    // The internal resolution a mod asks for (null or 0: none).
    int (*mod_internal_resolution_request)(void);
    // 1 when a mod took over the display aspect for a picture of w x h (null: 0, the present path sets it).
    int (*mod_set_adaptive_display_aspect)(uint32_t w, uint32_t h);
    void (*mod_on_savestate_loaded)(void);
    void (*projection_reset_session)(void);

    // ---- the overlay compiler (overlay) ----
    // 1 while a compile runs (null: 0).
    int (*autocompile_busy)(void);

    // ---- the host shell's netplay glue (shell) ----
    void (*netplay_note_present)(void);
    // 1 when the picture was cropped to the local player's viewport (null: 0, left whole).
    int (*crop_to_netplay_local_viewport)(uint32_t* pixels, int* width, int height);
};
extern PresentFeatureHooks g_present_feature_hooks;
