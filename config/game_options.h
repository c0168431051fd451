// game_options.toml: the options' record and its reader, and the store that keeps the options' guest values
// from one run to the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvardinV4 {

// ---- game_options.toml -------------------------------------------------------------------------------------

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 0;
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

struct GameOptions {
    std::vector<GameOption> options;
    ~GameOptions();
};

// Reads game_options.toml; a missing file gives an empty list; a bad file throws.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace KelvardinV4

// ---- Game-options persistence store (C linkage) -------------------------------------------------------------

extern "C" {
// Arms the store and reads back the values the previous run saved. A path that does not fit the store is
// refused with a message and leaves the store disarmed.
void game_options_configure(const char* options_file, const uint32_t* addresses, const uint8_t* widths,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
// Restore hook for generated code: the saved value of the option at addr, else value.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
// Exit handler: writes the options' current guest values (through a temporary file).
void game_options_save_now(void);
// The store's report as JSON, snprintf style; returns the length the whole report needs.
int game_options_debug_json(char* buf, int cap);
// The guest byte reader the store uses for current values (the bus's byte read). Without one the exit
// handler writes nothing, so saved values are never replaced by values that could not be read.
void game_options_set_guest_reader(uint32_t (*reader)(uint32_t address));
}
