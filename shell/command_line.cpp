/*
 * Turns the program's arguments into one LaunchChoices value, prints the help text and reads
 * numbers from the environment. parse_command_line starts from the netplay defaults, lets the
 * environment change them and then walks the arguments once from left to right, so the command
 * line wins over the environment. No argument makes parsing fail: a bad value or unknown option is
 * reported on err, if there is one, and passed over. Path options take their text through
 * resolve_path_argument, which may use up several arguments and moves the loop index along.
 */
#include "shell/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <type_traits>
#include <cstring>
#include <filesystem>

#include "platform/env.h"

namespace {

// Does not follow symbolic links, so a dangling link counts as existing, and so does a folder.
bool exists_any(const std::string& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// An empty string is fine: s[1] is read only when s[0] is a hyphen.
bool starts_with_two_hyphens(const char* s) { return s[0] == '-' && s[1] == '-'; }

// Launchers may split a path with blanks into several arguments: re-join them while the joined text names an
// existing file. Leaves i on the last argument consumed.
const std::string& resolve_path_argument(int argc, char** argv, int& i, std::deque<std::string>& owned) {
    // The caller must have checked that argument i + 1 exists. That piece is the result when no
    // longer text names a file, and the pieces after it are then left for the main loop.
    std::string text = argv[i + 1];
    std::string candidate = text;
    int consumed = i + 1;
    for (int j = i + 2; j < argc; ++j) {
        // Two hyphens start the next option and end the path. A piece with a single hyphen, as in
        // "My Game - Disc 1.cue", is still joined.
        if (starts_with_two_hyphens(argv[j])) break;
        if (!text.empty()) text += ' ';
        text += argv[j];
        // The loop goes on after a hit, so the longest existing text wins. If "/g/My" and
        // "Game.cue" arrive apart and "/g/My Game.cue" exists, the joined path is taken and both
        // pieces are consumed, even if "/g/My" exists too. Pieces are joined with one blank, so a
        // run of several blanks is not restored.
        if (exists_any(text)) {
            candidate = text;
            consumed = j;
        }
    }
    i = consumed;
    // Adding at the end of a deque leaves references to its elements valid, so the returned one
    // holds as long as owned keeps the element. A vector could move its strings when it grows.
    owned.push_back(std::move(candidate));
    return owned.back();
}

// strncpy writes no final zero when the text fills the count, so the cleared 64th byte supplies
// it. A 70-character text is cut to its first 63 characters.
void copy63(char (&field)[64], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, 63);
}

}  // namespace

// The command line wins, and its port is passed on as it is, 0 included. In the configuration 0 or
// less means no server, which is returned as -1.
int debug_port_to_start(const std::optional<int>& command_line_port, int config_port) {
    if (command_line_port) return *command_line_port;
    return config_port > 0 ? config_port : -1;
}

// Compares whole arguments and does not pair options with their values, so it can be used without
// parse_command_line. Argument 0, the program's name, is left out.
bool command_line_has(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

const char* const k_zorvane_port_version = "0.1.0";

namespace {

// The options that take a value, and what the value is, for the line that names one without it.
constexpr struct {
    const char* option;
    // Carries its article because it is put straight into the message "needs ... after it".
    const char* value;
} kValueOptions[] = {
    {"--bios", "a path"},
    {"--game", "a path"},
    {"--disc", "a path"},
    {"--install-mod", "a path"},
    {"--memcard-dir", "a path"},
    {"--enable-mod", "a mod id"},
    {"--disable-mod", "a mod id"},
    {"--remove-mod", "a mod id"},
    {"--renderer", "a renderer name"},
    {"--window-title", "a text"},
    {"--netplay-query", "a value"},
    {"--net-slot", "a number"},
    {"--net-input-player", "a number"},
    {"--net-bind", "an address"},
    {"--net-peer", "an address"},
    {"--net-delay", "a number"},
    {"--net-session-id", "a number"},
};

// The options without a value, and the information options that end the run before the option loop.
constexpr const char* kFlagOptions[] = {
    "--launcher",
    "--no-launcher",
    "--headless-opengl",
    "--headless",
    "--hidden-window",
    "--netplay",
    "--list-mods",
    "--zorvane-runtime-info",
    "--zorvane-settings-info",
    "--help",
    "-h",
    "--version",
    "--audit-mod-plugins",
};

// Null means that the option is not in the table. "--debug-port" is not there either, because
// parse_command_line prints its own message for it.
const char* value_kind(const std::string& option) {
    for (const auto& o : kValueOptions)
        if (option == o.option) return o.value;
    return nullptr;
}

// Keeps options that are dealt with elsewhere from being called unknown. "--help", for instance,
// has no branch in parse_command_line and passes in silence only because it is listed.
bool is_flag(const std::string& option) {
    for (const char* o : kFlagOptions)
        if (option == o) return true;
    return false;
}

// A whole decimal number (a sign allowed), as the netplay options take.
bool decimal(const char* text, long long* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // An empty text leaves *end at zero and needs its own test; "12x" leaves end on the x and
    // fails. The range covers signed and unsigned 32-bit fields: 4294967295 passes, 4294967296
    // does not. On failure *out is not touched.
    if (!*text || *end || errno == ERANGE || v < INT32_MIN || v > UINT32_MAX) return false;
    *out = v;
    return true;
}

}  // namespace

LaunchChoices parse_command_line(int argc, char** argv, std::deque<std::string>& owned, FILE* err) {
    LaunchChoices c;
    // The order matters: defaults first, then the environment, then the arguments below, each free
    // to replace what came before.
    psx_netplay_config_defaults(&c.netplay);
    psx_netplay_apply_env(&c.netplay);
    auto say = [&](const std::string& line) {
        if (err) std::fprintf(err, "kelvardin: %s\n", line.c_str());
    };
    // The netplay numbers: a value that is no number is named and leaves the field as it was.
    auto number = [&](const std::string& option, const char* text, auto& field) {
        // Using one of the numeric netplay options turns netplay on, even when its value turns out
        // to be no number.
        long long v = 0;
        c.netplay.enabled = 1;
        if (decimal(text, &v))
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
        else
            say(option + " needs a number, not '" + text + "'; the value is ignored");
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A path option followed by another option has no path: the option is not taken.
        const bool path_option =
            a == "--bios" || a == "--game" || a == "--disc" || a == "--install-mod" || a == "--memcard-dir";
        // False for the last argument, and for a path option with another option behind it.
        // "--disc --headless" then falls through to the "needs a path after it" message, and
        // "--headless" is handled in the next round. Options that take no path accept whatever
        // follows, so a window title may begin with two hyphens.
        const bool has_value = i + 1 < argc && !(path_option && starts_with_two_hyphens(argv[i + 1]));
        if (has_value) {
            // Replaces a BIOS path set earlier, a positional one included. bios_given then keeps
            // later positional arguments from taking its place.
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
                // The value is consumed even when it names no renderer, so it cannot be taken for
                // a BIOS path in the next round. renderer_request then keeps what it had.
                const std::string v = argv[++i];
                if (v == "software")
                    c.renderer_request = 0;
                else if (v == "opengl")
                    c.renderer_request = 1;
                else if (v == "vulkan")
                    c.renderer_request = 2;
                else
                    say("--renderer takes software, opengl or vulkan, not '" + v + "'; the option is ignored");
                continue;
            }
            if (a == "--window-title") {
                c.window_title = argv[++i];
                continue;
            }
            if (a == "--debug-port") {
                const std::string v = argv[++i];
                // The length and digit tests come first because std::stoi throws on text it cannot
                // convert. At most five digits reach it, so the largest value is 99999 and the
                // range test turns down a port such as 70000. Signs and blanks are refused too.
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
                // The value is skipped without being stored; left in place, it would be read as
                // the next argument.
                ++i;
                continue;
            }
            if (a == "--net-slot") {
                number(a, argv[++i], c.netplay.slot);
                continue;
            }
            if (a == "--net-input-player") {
                number(a, argv[++i], c.netplay.input_player);
                continue;
            }
            if (a == "--net-bind") {
                // Giving an address is enough to turn netplay on; "--netplay" is not needed as
                // well.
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
                number(a, argv[++i], c.netplay.input_delay);
                continue;
            }
            if (a == "--net-session-id") {
                number(a, argv[++i], c.netplay.session_id);
                continue;
            }
        }
        // Accepted without a message and without effect on the result.
        if (a == "--launcher" || a == "--no-launcher") continue;
        if (a == "--headless-opengl") {
            // Sets both flags, and a plain "--headless" clears neither, so the order of the two
            // options does not matter.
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
        // Reached only when the option is the last argument. With a null err it goes on to the
        // hyphen branch below, which then prints nothing either.
        if (a == "--debug-port" && err) {
            std::fprintf(err, "kelvardin: --debug-port needs a port from 0 to 65535; the debug server stays off\n");
            continue;
        }
        if (a == "--list-mods") {
            c.list_mods = true;
            continue;
        }
        // Nothing that begins with a hyphen becomes a BIOS path. An unknown option uses up only
        // itself: in "--foo bar" the word "bar" is handled next, as a positional argument.
        if (!a.empty() && a[0] == '-') {
            // No option is refused, but none is dropped without a word either.
            if (const char* kind = value_kind(a))
                say(a + " needs " + kind + " after it; the option is ignored");
            else if (!is_flag(a))
                say("unknown option " + a + " ignored (zorvane-port --help lists the options)");
            continue;
        }
        // The first positional argument is the BIOS unless one was already given; further ones are
        // reported and dropped.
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

// This text is not generated from the option tables. A new option needs a line here as well as its
// branch in parse_command_line and its entry in kValueOptions or kFlagOptions.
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
        "  --version              print the version and the build marker, and exit\n"
        "  --help, -h             print these options and exit\n"
        "\n"
        "Keys while a game runs (keybinds.ini beside the program can bind them to others):\n"
        "  F7                     savestate menu: 1-9, 0, - and = (or the arrows) pick a slot; S or Shift+Enter\n"
        "                         saves, L or Enter loads; F7, Esc or Backspace closes\n"
        "  F                      FPS readout on or off\n"
        "  Tab                    fast forward while held\n"
        "  F6                     scanlines on or off\n"
        "  Alt+Enter, Ctrl+F      full screen on or off\n"
        "  keypad + and -         volume up and down\n"
        "  F1                     game settings (display, controllers, diagnostics)\n"
        "  F2                     display menu\n"
        "  F8                     controllers and button mapping\n"
        "  F9                     diagnostics (window, renderer, internal scale, settings file)\n"
        "  F5                     cheat status\n"
        "  Ctrl+C                 reinsert the disc\n"
        "\n"
        "Settings: settings.toml and zorvane-port.ini beside the program, the game's game.toml and the\n"
        "environment; docs/settings.md lists every key and variable.\n",
        out);
}

// Gives def only when the variable is unset or empty. Base 0 lets the prefix choose the notation:
// "0x10" is 16, "010" is octal 8 and "10" is 10. Reading stops at the first character that does
// not fit, so "12abc" gives 12 and text without a number gives 0, not def.
uint64_t env_number_or(const char* name, uint64_t def) {
    const char* v = platform_env_string(name);
    if (!v || !*v) return def;
    return std::strtoull(v, nullptr, 0);
}
