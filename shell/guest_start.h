// The guest context at the BIOS reset vector, the BIOS boot shortcuts and the diagnostic traces, up to the
// hand-over to the scheduler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "bios/bios.h"
#include "bus/bus.h"
#include "diag/diag.h"
#include "timing/timing.h"

struct GuestStartChoices {
    int bios_hle = 0;
    int bios_hle_keep_intro = 0;
    int fast_boot = 0;
    uint32_t entry_pc = 0;              // 0: the game's entry is not known
    std::filesystem::path state_dir{};  // the writable-state folder
    int disc_scope = 0;                 // the disc's 1-based roster index, 0 with fewer than two discs
    bool has_disc = false;              // a disc is in the drive: its boot executable is the game
    std::filesystem::path disc{};       // that disc's image: without a configured entry its identity names the slots
    std::string disc_identity{};        // that identity, as prepare_guest_context derives it from `disc`
};

// Fills the context as at power-on with pc at the reset vector, applies the BIOS shortcuts, binds the
// context to the bus, the interrupt controller and the debug server, arms the traces the environment asks
// for and prints the lines that precede the run. With the game's entry known it also sets up savestates (in
// the writable-state folder, under the BIOS's own subfolder) and rewind, and stages PSX_LOAD_SLOT; without it
// that set-up waits for the game to start (the kernel's jump to the boot executable), whose entry it takes.
void prepare_guest_context(CPUState* ctx, const GuestStartChoices& choices);

// Savestates and rewind for a game whose entry is known: the disc scope (or, without a disc number, the disc
// identity), the slot folder in the writable-state folder, the rewind settings, and a PSX_LOAD_SLOT (0..11)
// staged for the first safe point.
void configure_savestates(const GuestStartChoices& choices);

// The comma-separated watch list of the parity trace (empty items skipped, at most 6, automatic base).
int parse_parity_watch(const char* text, uint32_t* out);

// The host key map's file: "config.ini" beside the executable when it is a regular file, else in the current
// folder, else none (the built-in bindings).
std::filesystem::path host_keymap_file(const std::filesystem::path& exe_dir);
void load_host_keymap(const std::filesystem::path& exe_dir);
