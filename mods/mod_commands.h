// The command line's mod options: installing an archive, listing, enabling, disabling and removing packages.
// Each is one load-change-save of the selection state file under its lock, prints what it changed (stdout) or
// why it changed nothing (stderr), and answers the process's exit status: 0, or 1 with the state unchanged.
#pragma once

#include <filesystem>
#include <string>

namespace KelvardinV4 {

// The game a launch would judge the packages for: the game id and executable image of game.toml, and the disc
// the launch would mount (each may be empty; with no disc known a package is judged for the disc it targets).
struct ModCommandGame {
    std::string game_id;
    std::filesystem::path exe;
    std::filesystem::path disc;
};

// --install-mod: installs the archive, selects that version and switches it on (a package without features
// whole; otherwise the features on by default, or every visible one when none is). The selections it leaves
// must resolve for the game as a launch would resolve them, or nothing is kept. The same version installed
// again is kept as it is and selected and switched on.
int mod_command_install(const std::filesystem::path& mods_root, const ModCommandGame& game,
                        const std::filesystem::path& archive);
// --list-mods: every package version with its origin, the selected one with its state and features.
int mod_command_list(const std::filesystem::path& mods_root);
// --enable-mod ID: switches the selected version on as --install-mod does, with the same check.
int mod_command_enable(const std::filesystem::path& mods_root, const ModCommandGame& game, const std::string& id);
// --disable-mod ID: switches the package off (every feature that is on, or its package switch).
int mod_command_disable(const std::filesystem::path& mods_root, const std::string& id);
// --remove-mod ID[@VERSION]: removes an installed version (the selected one without VERSION); a selection that
// named that version falls back to the newest remaining one.
int mod_command_remove(const std::filesystem::path& mods_root, const std::string& id_at_version);

// The line a refused launch adds: where the selections are kept and the option that switches off the installed
// packages its errors name (all enabled packages when they name none).
std::string mod_runtime_refusal_hint(const std::string& errors);

}  // namespace KelvardinV4
