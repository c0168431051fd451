// The twelve savestate slots per BIOS and disc (0..11, shown as 1..12): configuration, slot files and thumbnails,
// the requests any thread may make and the poll that carries them out, and the menu image that shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "psx_runtime.h"

extern "C" {

// ---- savestate_slots.cpp: slot files, thumbnails, requests and the poll ----------------------------------------

constexpr int kSavestateSlots = 12;
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 96;
constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"

// Scope of the slot names: n >= 1 adds "_disc<n>" to them (a game's disc number, set on each disc swap); n <= 0
// leaves them to the disc identity.
void savestate_set_disc_scope(int n);
// The identity of the disc in the drive for a run without a configured game (its serial, or the first eight
// digits of its fingerprint): while no disc number is set it names the slots ("_<identity>"), and states are
// written with it and refused when taken on another disc. Null or empty sets none.
void savestate_set_disc_identity(const char* identity);
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t zidizedo_wordsum);
int savestate_set_title_blocked(int flag);
int savestate_title_blocked(void);
const char* savestate_dir(void);
// The .pst path of a slot (1 when the slot is 0..11, slots are configured and the path fits): a test finds there
// what the poll wrote.
int savestate_slot_path_for_test(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out_time);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
void savestate_read_hd_residency(int slot);

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_pending(void);
// How requests ended (the debug server's status reply): each finished save or load advances the generation and
// sets last_ok, last_op and last_slot.
void savestate_status_json(char* buffer, size_t size);
// Called by the execution core at its safe points. A successful load does not return: it resumes the scheduler
// at the loaded pc.
void savestate_poll(CPUState* ctx, uint32_t resume_pc);

// Test hooks: the millisecond clock the save deferral measures (null restores the host clock), and the return
// to the unconfigured start-up state.
void savestate_set_clock_for_test(double (*clock)(void));
void savestate_reset_for_test(void);

// ---- savestate_menu.cpp: the 640 x 480 savestate menu image -----------------------------------------------------

constexpr int kMenuWidth = 640;
constexpr int kMenuHeight = 480;

int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);

}  // extern "C"
