#include "shell/command_line.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/env.h"

namespace {

bool exists_any(const std::string& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool starts_with_two_hyphens(const char* s) { return s[0] == '-' && s[1] == '-'; }

// Launchers may split a path with blanks into several arguments: re-join them while the joined text names an
// existing file. Leaves i on the last argument consumed.
const std::string& resolve_path_argument(int argc, char** argv, int& i, std::deque<std::string>& owned) {
    std::string text = argv[i + 1];
    std::string candidate = text;
    int consumed = i + 1;
    for (int j = i + 2; j < argc; ++j) {
        if (starts_with_two_hyphens(argv[j])) break;
        if (!text.empty()) text += ' ';
        text += argv[j];
        if (exists_any(text)) {
            candidate = text;
            consumed = j;
        }
    }
    i = consumed;
    owned.push_back(std::move(candidate));
    return owned.back();
}

void copy63(char (&field)[64], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, 63);
}

}  // namespace

int debug_port_to_start(const std::optional<int>& command_line_port, int config_port) {
    if (command_line_port) return *command_line_port;
    return config_port > 0 ? config_port : -1;
}

bool command_line_has(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

LaunchChoices parse_command_line(int argc, char** argv, std::deque<std::string>& owned, FILE* err) {
    LaunchChoices c;
    psx_netplay_config_defaults(&c.netplay);
    psx_netplay_apply_env(&c.netplay);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (has_value) {
            if (a == "--bios") {
                c.bios_path = resolve_path_argument(argc, argv, i, owned);
                c.bios_given = true;
                continue;
            }
            if (a == "--game") {
                c.game_path = resolve_path_argument(argc, argv, i, owned);
                continue;
            }
            if (a == "--disc") {
                c.disc_path = resolve_path_argument(argc, argv, i, owned);
                continue;
            }
            if (a == "--install-mod") {
                c.install_mod = resolve_path_argument(argc, argv, i, owned);
                continue;
            }
            if (a == "--enable-mod") {
                c.enable_mod = argv[++i];
                continue;
            }
            if (a == "--disable-mod") {
                c.disable_mod = argv[++i];
                continue;
            }
            if (a == "--remove-mod") {
                c.remove_mod = argv[++i];
                continue;
            }
            if (a == "--memcard-dir") {
                c.memcard_dir = resolve_path_argument(argc, argv, i, owned);
                continue;
            }
            if (a == "--renderer") {
                const std::string v = argv[++i];
                if (v == "software")
                    c.renderer_request = 0;
                else if (v == "opengl")
                    c.renderer_request = 1;
                else if (v == "vulkan")
                    c.renderer_request = 2;
                continue;
            }
            if (a == "--window-title") {
                c.window_title = argv[++i];
                continue;
            }
            if (a == "--debug-port") {
                const std::string v = argv[++i];
                if (!v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoi(v) <= 65535)
                    c.debug_port = std::stoi(v);
                else if (err)
                    std::fprintf(err,
                                 "kelvardin: --debug-port needs a port from 0 to 65535, not '%s'; the debug "
                                 "server stays off\n",
                                 v.c_str());
                continue;
            }
            if (a == "--netplay-query") {
                ++i;
                continue;
            }
            if (a == "--net-slot") {
                c.netplay.enabled = 1;
                c.netplay.slot = std::atoi(argv[++i]);
                continue;
            }
            if (a == "--net-input-player") {
                c.netplay.enabled = 1;
                c.netplay.input_player = std::atoi(argv[++i]);
                continue;
            }
            if (a == "--net-bind") {
                c.netplay.enabled = 1;
                copy63(c.netplay.bind_addr, argv[++i]);
                continue;
            }
            if (a == "--net-peer") {
                c.netplay.enabled = 1;
                copy63(c.netplay.peer_addr, argv[++i]);
                continue;
            }
            if (a == "--net-delay") {
                c.netplay.enabled = 1;
                c.netplay.input_delay = std::atoi(argv[++i]);
                continue;
            }
            if (a == "--net-session-id") {
                c.netplay.enabled = 1;
                c.netplay.session_id = uint32_t(std::strtoul(argv[++i], nullptr, 10));
                continue;
            }
        }
        if (a == "--launcher" || a == "--no-launcher") continue;
        if (a == "--headless-opengl") {
            c.headless = c.headless_opengl = true;
            continue;
        }
        if (a == "--headless") {
            c.headless = true;
            continue;
        }
        if (a == "--hidden-window") {
            c.hidden_window = true;
            continue;
        }
        if (a == "--netplay") {
            c.netplay.enabled = 1;
            continue;
        }
        if (a == "--debug-port" && err) {
            std::fprintf(err, "kelvardin: --debug-port needs a port from 0 to 65535; the debug server stays off\n");
            continue;
        }
        if (a == "--list-mods") {
            c.list_mods = true;
            continue;
        }
        if (!a.empty() && a[0] == '-') continue;
        if (!c.bios_given) {
            c.bios_path = a;
            c.bios_given = true;
        } else if (err) {
            std::fprintf(err, "kelvardin: ignoring unexpected positional argument after BIOS selection: %s\n",
                         a.c_str());
        }
    }
    return c;
}

void print_command_line_help(FILE* out) {
    std::fputs(
        "Usage: zorvane-port [options] [BIOS]\n"
        "\n"
        "  --disc IMAGE           disc image to run (.cue, .bin, .img, .iso or .chd); without it the disc in\n"
        "                         settings.toml or disc.cfg is used, or a file picker asks\n"
        "  --bios FILE            BIOS image (a positional BIOS path does the same); the built-in image is used\n"
        "                         when none is given or the file cannot be used\n"
        "  --game FILE            game configuration (game.toml)\n"
        "  --memcard-dir FOLDER   folder for memory cards and savestates (created when missing);\n"
        "                         a relative FOLDER is taken from the program's folder\n"
        "  --renderer NAME        opengl or software\n"
        "  --window-title TEXT    title of the window\n"
        "  --headless             run without a window, sound or pacing\n"
        "  --headless-opengl      run without a visible window on a hidden OpenGL context\n"
        "  --hidden-window        create the window hidden\n"
        "  --debug-port N         start the debug server on 127.0.0.1 port N (0: a free port, named on start)\n"
        "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR, --net-delay N,\n"
        "  --net-session-id N     netplay session (not available in this build: the run ends with status 1)\n"
        "  --zorvane-runtime-info print the build identity and exit\n"
        "  --zorvane-settings-info\n"
        "                         print the launcher settings and exit\n"
        "  --install-mod ARCHIVE  install a mod package (.zip) into the mods folder beside the program, select\n"
        "                         and enable that version, and exit (0 installed, 1 not); refused when the\n"
        "                         selections would not launch for the game (and --disc, or the remembered disc)\n"
        "  --list-mods            list the installed mod packages and their selections, and exit\n"
        "  --enable-mod ID        switch a mod package on (checked as --install-mod is), and exit\n"
        "  --disable-mod ID       switch a mod package off, and exit\n"
        "  --remove-mod ID[@VERSION]\n"
        "                         remove an installed version (the selected one without VERSION), and exit\n"
        "  --audit-mod-plugins FOLDER...\n"
        "                         check the plug-ins that the manifests under the folders declare against the\n"
        "                         registered ones and exit (0 PASS, 1 FAIL)\n"
        "  --help, -h             print these options and exit\n",
        out);
}

uint64_t env_number_or(const char* name, uint64_t def) {
    const char* v = platform_env_string(name);
    if (!v || !*v) return def;
    return std::strtoull(v, nullptr, 0);
}
