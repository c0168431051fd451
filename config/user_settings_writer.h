// The writer of settings.toml and the one in-place edit of game.toml.
#pragma once

#include <filesystem>

#include "config/user_settings.h"

namespace KelvardinV4 {

// Writes settings.toml in its reference layout (through a temporary file). False when it cannot be written.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings);
// Sets one boolean key of game.toml's [controller] section by editing the text, keeping every other line.
// Refuses (false) when game.toml cannot be read or is not valid TOML, or when the result would not be.
bool upsert_game_toml_controller_bool(const std::filesystem::path& game_toml, const char* key, bool value);

}  // namespace KelvardinV4
