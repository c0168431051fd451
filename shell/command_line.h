// The command line of zorvane-port: the launch choices it gives the rest of the start-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>

#include "savestate/netplay.h"

struct LaunchChoices {
    std::string bios_path = "bios/zidizedo.bin";
    bool bios_given = false;
    std::optional<std::string> game_path;
    std::optional<std::string> disc_path;
    std::optional<std::string> memcard_dir;
    int renderer_request = -1;  // 0 software, 1 OpenGL, 2 Vulkan
    std::optional<std::string> window_title;
    // --install-mod: a package archive to install beside the executable instead of running.
    std::optional<std::string> install_mod;
    // --list-mods, --enable-mod ID, --disable-mod ID, --remove-mod ID[@VERSION]: a change of the mod selections
    // instead of running.
    bool list_mods = false;
    std::optional<std::string> enable_mod, disable_mod, remove_mod;
    // Defaults, then the PSX_NET* environment, then the netplay options of the command line.
    PsxNetplayConfig netplay{};
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    // --debug-port N (0 to 65535; 0 binds a free port): starts the debug server. A value that is no port is
    // consumed with no effect.
    std::optional<int> debug_port;
};

// The program's version, printed by --version beside the build marker.
extern const char* const k_zorvane_port_version;

// Parses argv[1..argc-1]; the netplay record starts from its defaults and the environment. Texts of resolved paths are
// kept in `owned` (run-long, stable addresses). No option is refused, but each one that is not taken gets one line on
// err: a second positional argument, an unknown option, an option without its value, a value it cannot take.
LaunchChoices parse_command_line(int argc, char** argv, std::deque<std::string>& owned, FILE* err);

// The debug server's port for this run: the command line's --debug-port when it gave one, else a non-zero
// [runtime] debug_port; -1 when neither asks for the server.
int debug_port_to_start(const std::optional<int>& command_line_port, int config_port);

// Whether any argument after the program name equals option.
bool command_line_has(int argc, char** argv, const char* option);

// The options the program understands, for --help.
void print_command_line_help(FILE* out);

// The environment variable as an unsigned number with automatic base; def when unset or empty.
uint64_t env_number_or(const char* name, uint64_t def);
