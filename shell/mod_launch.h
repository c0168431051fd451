// The user's mods in the program's start-up: the runtime started on the mods folder beside the executable,
// the plan committed for the chosen disc, every mod-owned setting put back before the plug-ins activate, and
// the installation of a package archive from the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Starts the mod runtime on exe_dir/"mods"; a runtime that cannot start is reported and the run goes on
// without mods.
void start_mod_runtime(const std::filesystem::path& exe_dir, const std::string& game_id, uint32_t entry_pc,
                       const std::filesystem::path& game_exe);

struct PsxLobbyMatchCaps;

// Sets the netplay content-negotiation switch of the mod runtime and of the admit barrier: game.toml's
// [netplay] content_negotiation, or on when a registered title profile names a settings package.
void choose_netplay_content_negotiation(bool from_game_config);
// The title profile's aspect mode for a session: from the host's display aspect when the lobby record is valid,
// else from this machine's; 21:9 gives 2, 16:9 gives 1, anything else 0.
uint32_t netplay_profile_aspect_for(const PsxLobbyMatchCaps* caps);

// Commits the selected mods for the disc inside the launch's commit timing record; with netplay requested, the
// session's mods instead. False after the sentence was printed: the launch cannot go on.
bool commit_mods_for_disc(const std::filesystem::path& disc, bool netplay_requested);

// Puts every mod-owned setting back to its default, activates the plan's plug-ins, then applies what they
// chose for the pads and for loading.
void reset_mod_owned_features_and_activate(bool netplay_requested, int& p1_pad_mode, int& p2_pad_mode);

struct LaunchChoices;

// The command line's mod options (--install-mod, --list-mods, --enable-mod, --disable-mod, --remove-mod) on
// exe_dir/"mods", judged for the configured game and the disc the launch would mount: the process's exit
// status, or nothing when the command line asks for none of them.
std::optional<int> run_mod_command(const LaunchChoices& choices, const std::filesystem::path& exe_dir,
                                   const std::string& game_id, const std::string& game_exe);
