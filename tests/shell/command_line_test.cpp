// Command line: the option table, path re-joining for paths with blanks, and positional BIOS paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shell/command_line.h"
#include "shell_test_support.h"

namespace {

// What one parse gave: the choices, and the exact text it wrote to its error stream.
struct Parsed {
    LaunchChoices c;
    std::string err;
};

// Runs the parser on the given arguments as main would. The list is taken by value because argv
// needs writable strings, and the program name goes in front as argv[0].
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zorvane-port");
    std::vector<char*> argv;
    // The pointers are taken only after the insertion above, which may move the strings and leave
    // earlier pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends with a null pointer that argc does not count, as the C standard lays down for
    // main.
    argv.push_back(nullptr);
    // Strings the parser makes itself need an owner outside it; a deque keeps its elements in
    // place while it grows at the ends.
    std::deque<std::string> owned;
    char* buf = nullptr;
    size_t len = 0;
    FILE* err = open_memstream(&buf, &len);
    Parsed p{parse_command_line(int(args.size()), argv.data(), owned, err), ""};
    // Closing the stream brings buf and len up to date, so the text is copied only after this. The
    // buffer then belongs to the caller and is released with free.
    std::fclose(err);
    p.err.assign(buf, len);
    std::free(buf);
    return p;
}

}  // namespace

// One long command line, so that an option taking too many or too few arguments shifts the ones
// after it and shows up in a later field.
TEST(CommandLine, OptionsAndTheirValues) {
    const Parsed p = parse({"--game",
                            "g.toml",
                            "--disc",
                            "d.cue",
                            "--memcard-dir",
                            "cards",
                            "--renderer",
                            "opengl",
                            "--window-title",
                            "My Title",
                            "--debug-port",
                            "--headless",
                            "--hidden-window",
                            "-x",
                            "--launcher",
                            "--net-slot",
                            "2",
                            "--net-session-id",
                            "4000000000",
                            "--install-mod",
                            "pkg.zip",
                            "--list-mods",
                            "--enable-mod",
                            "a.b",
                            "--disable-mod",
                            "c",
                            "--remove-mod",
                            "d@1.0.0"});
    EXPECT_EQ(p.c.game_path.value_or("?"), "g.toml");
    EXPECT_EQ(p.c.disc_path.value_or("?"), "d.cue");
    EXPECT_EQ(p.c.memcard_dir.value_or("?"), "cards");
    // Renderers are numbered 0 for software, 1 for opengl and 2 for vulkan; -1 means that none was
    // chosen.
    EXPECT_EQ(p.c.renderer_request, 1);
    EXPECT_EQ(p.c.window_title.value_or("?"), "My Title");
    EXPECT_EQ(p.c.install_mod.value_or("?"), "pkg.zip");
    EXPECT_TRUE(p.c.list_mods);
    EXPECT_EQ(p.c.enable_mod.value_or("?"), "a.b");
    EXPECT_EQ(p.c.disable_mod.value_or("?"), "c");
    EXPECT_EQ(p.c.remove_mod.value_or("?"), "d@1.0.0");
    // --debug-port consumed "--headless" as its value (and said it is no port).
    EXPECT_FALSE(p.c.headless);
    EXPECT_TRUE(p.c.hidden_window);
    // No --netplay was given: a --net- option alone switches netplay on.
    EXPECT_EQ(p.c.netplay.enabled, 1);
    EXPECT_EQ(p.c.netplay.slot, 2);
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a signed read would not
    // keep it.
    EXPECT_EQ(p.c.netplay.session_id, 4000000000u);
    EXPECT_EQ(p.c.bios_path, "bios/zidizedo.bin");
    EXPECT_FALSE(p.c.bios_given);
    // The whole text is compared, so the two lines must come in the order of the arguments and
    // nothing else may be written.
    EXPECT_EQ(p.err,
              "kelvardin: --debug-port needs a port from 0 to 65535, not '--headless'; the debug server stays off\n"
              "kelvardin: unknown option -x ignored (zorvane-port --help lists the options)\n");
}

// No option is refused, but one that is not taken is named on stderr with what is ignored: an unknown option,
// an option without its value (a path option followed by another option has none), a value it cannot take.
TEST(CommandLine, OptionsNotTakenAreNamed) {
    // The texts are compared whole. The last row holds options that are taken, and expects
    // silence.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--frobnicate"}, "kelvardin: unknown option --frobnicate ignored (zorvane-port --help lists the options)\n"},
        {{"--disc"}, "kelvardin: --disc needs a path after it; the option is ignored\n"},
        {{"--disc", "--headless"}, "kelvardin: --disc needs a path after it; the option is ignored\n"},
        {{"--window-title"}, "kelvardin: --window-title needs a text after it; the option is ignored\n"},
        {{"--renderer", "metal"},
         "kelvardin: --renderer takes software, opengl or vulkan, not 'metal'; the option is ignored\n"},
        {{"--net-slot", "two"}, "kelvardin: --net-slot needs a number, not 'two'; the value is ignored\n"},
        {{"--headless", "--version", "--launcher", "--netplay"}, ""},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.err, c.err) << c.args[0];
    }
    // The same arguments as in the third row, now for their effect: --disc must not swallow the
    // option that follows it.
    const Parsed valueless = parse({"--disc", "--headless"});
    EXPECT_FALSE(valueless.c.disc_path.has_value());
    EXPECT_TRUE(valueless.c.headless) << "the option after a value-less --disc is still read";
}

// Names are case-sensitive, so "Vulkan" chooses nothing. A bad name also leaves an earlier choice
// alone: opengl followed by metal stays 1.
TEST(CommandLine, RendererNamesAndMissingValues) {
    struct Case {
        std::vector<std::string> args;
        int renderer;
    } cases[] = {{{"--renderer", "software"}, 0},
                 {{"--renderer", "vulkan"}, 2},
                 {{"--renderer", "Vulkan"}, -1},
                 {{"--renderer", "opengl", "--renderer", "metal"}, 1},
                 {{"--renderer"}, -1}};
    for (const Case& c : cases) EXPECT_EQ(parse(c.args).c.renderer_request, c.renderer) << c.args.size();

    // An option without its value is not that option: --bios as the last argument leaves the default.
    const Parsed last = parse({"--bios"});
    EXPECT_EQ(last.c.bios_path, "bios/zidizedo.bin");
    EXPECT_FALSE(last.c.bios_given);
}

// Unlike a path option, --debug-port takes the next argument whatever it looks like, even
// "--headless". Valid ports run from 0 to 65535, so the rows try both ends and 65536.
TEST(CommandLine, DebugPortTakesAPortOrSaysWhyNot) {
    struct Case {
        const char* value;
        int port;  // -1: no server asked for, and a line says why
    } cases[] = {{"0", 0},    {"4370", 4370}, {"65535", 65535}, {"65536", -1},  {"70000", -1},     {"-1", -1},
                 {"12x", -1}, {"abc", -1},    {"", -1},         {"999999", -1}, {"--headless", -1}};
    for (const Case& c : cases) {
        const Parsed p = parse({"--debug-port", c.value});
        // No port and a refused port both read as -1 here, which no accepted value can equal.
        EXPECT_EQ(p.c.debug_port.value_or(-1), c.port) << c.value;
        EXPECT_FALSE(p.c.headless) << "the value is consumed: " << c.value;
        const std::string refusal = std::string("kelvardin: --debug-port needs a port from 0 to 65535, not '") +
                                    c.value + "'; the debug server stays off\n";
        // An accepted port must leave the error text empty, and a refused one must quote the value
        // as it was typed.
        EXPECT_EQ(p.err, c.port < 0 ? refusal : "") << c.value;
    }
    EXPECT_FALSE(parse({"--headless"}).c.debug_port.has_value());
    // As the last argument there is no value to quote, so the message is the shorter one.
    const Parsed last = parse({"--debug-port"});
    EXPECT_FALSE(last.c.debug_port.has_value());
    EXPECT_EQ(last.err, "kelvardin: --debug-port needs a port from 0 to 65535; the debug server stays off\n");
}

// An absent option and a port of 0 are different things: 0 on the command line starts a server and
// overrides a configured 4370, while 0 in the configuration means none. A negative configured port
// starts none either.
TEST(CommandLine, TheDebugServerStartsForTheCommandLinesPortOrANonZeroConfiguredOne) {
    struct Case {
        std::optional<int> command_line;
        int config;   // [runtime] debug_port; 0 when absent
        int started;  // -1: no server
    } cases[] = {{std::nullopt, 0, -1}, {std::nullopt, 4370, 4370}, {0, 0, 0},
                 {0, 4370, 0},          {5000, 4370, 5000},         {std::nullopt, -3, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(debug_port_to_start(c.command_line, c.config), c.started)
            << c.command_line.value_or(-1) << " " << c.config;
}

TEST(CommandLine, HeadlessFlags) {
    // --headless-opengl sets both flags, so code that asks only about headless sees it too.
    const Parsed gl = parse({"--headless-opengl"});
    EXPECT_TRUE(gl.c.headless);
    EXPECT_TRUE(gl.c.headless_opengl);
    const Parsed plain = parse({"--headless"});
    EXPECT_TRUE(plain.c.headless);
    EXPECT_FALSE(plain.c.headless_opengl);
}

// The first positional argument is the BIOS path. A second one does not replace it but is named in
// a warning.
TEST(CommandLine, PositionalBiosPathsAndTheWarning) {
    const Parsed two = parse({"first.bin", "second.bin"});
    EXPECT_EQ(two.c.bios_path, "first.bin");
    EXPECT_TRUE(two.c.bios_given);
    EXPECT_EQ(two.err, "kelvardin: ignoring unexpected positional argument after BIOS selection: second.bin\n");
    // A later --bios still replaces the first choice.
    EXPECT_EQ(parse({"first.bin", "--bios", "other.bin"}).c.bios_path, "other.bin");
}

// A shell splits an unquoted path at its blanks. The parser puts the pieces back together with
// single blanks as long as the result names a file: base "My" and "Game.cue" give "My Game.cue".
TEST(CommandLine, SplitPathsAreJoinedWhileTheyNameAFile) {
    TempFolder t;
    write_text(t / "My Game.cue", "x");
    write_text(t / "My Game Disc 2.cue", "x");
    const std::string base = (t / "My").string();
    struct Case {
        std::vector<std::string> args;
        std::string disc;
        bool bios_given;
    } cases[] = {
        {{"--disc", base, "Game.cue"}, (t / "My Game.cue").string(), false},
        // The longest existing join wins; an argument after it is seen again as a positional one.
        {{"--disc", base, "Game", "Disc", "2.cue", "extra"}, (t / "My Game Disc 2.cue").string(), true},
        // A following option is never joined.
        {{"--disc", base, "--headless", "Game.cue"}, base, true},
        // Nothing exists: the first argument as given.
        {{"--disc", (t / "none").string(), "x"}, (t / "none").string(), true},
    };
    // bios_given shows where the remaining arguments went: "extra", the Game.cue after --headless,
    // and "x" are each read as a positional BIOS path. In the first row the join uses up
    // everything, so it stays false.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.c.disc_path.value_or("?"), c.disc) << c.args.size();
        EXPECT_EQ(p.c.bios_given, c.bios_given) << c.args.size();
    }
}

// Over-long addresses are cut, not refused: of the 100 characters, the first 63 are kept.
TEST(CommandLine, NetplayTextsKeep63Characters) {
    const std::string long_text(100, 'b');
    const Parsed p = parse({"--net-bind", long_text, "--net-peer", "peer:1", "--net-delay", "x3"});
    EXPECT_EQ(std::string(p.c.netplay.bind_addr), long_text.substr(0, 63));
    EXPECT_EQ(std::string(p.c.netplay.peer_addr), "peer:1");
    EXPECT_EQ(p.c.netplay.input_delay, 2) << "a delay that is no number leaves the default";
    EXPECT_EQ(p.err, "kelvardin: --net-delay needs a number, not 'x3'; the value is ignored\n");
    // Netplay is on although the delay was ignored, since the other two options were taken.
    EXPECT_EQ(p.c.netplay.enabled, 1);
}

// The netplay record: its defaults, then the environment, then single fields from the command line.
TEST(CommandLine, NetplayOptionsOverrideTheEnvironmentFieldByField) {
    // PSX_NETPLAY is given a null value so that it counts as unset; a setting from the user's own
    // environment would break the first row, which expects netplay to be off.
    ScopedEnv delay("PSX_NET_DELAY", "5"), peer("PSX_NET_PEER", "10.0.0.9:7000"), on("PSX_NETPLAY", nullptr);
    struct Case {
        std::vector<std::string> args;
        int enabled, slot, input_delay;
        const char* bind;
        const char* peer;
    } cases[] = {
        {{}, 0, 0, 5, "0.0.0.0:7777", "10.0.0.9:7000"},
        {{"--net-slot", "1"}, 1, 1, 5, "0.0.0.0:7777", "10.0.0.9:7000"},
        {{"--net-delay", "3", "--net-peer", "p:1"}, 1, 0, 3, "0.0.0.0:7777", "p:1"},
        {{"--netplay", "--net-bind", ":9000"}, 1, 0, 5, ":9000", "10.0.0.9:7000"},
    };
    // The rows change one or two fields each and check them all, so an option that reset the
    // record would lose the delay of 5 or the peer taken from the environment.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.c.netplay.enabled, c.enabled) << c.args.size();
        EXPECT_EQ(p.c.netplay.slot, c.slot) << c.args.size();
        EXPECT_EQ(p.c.netplay.input_delay, c.input_delay) << c.args.size();
        EXPECT_STREQ(p.c.netplay.bind_addr, c.bind) << c.args.size();
        EXPECT_STREQ(p.c.netplay.peer_addr, c.peer) << c.args.size();
        // Neither the environment set here nor any row gives a session id, so the default of 1
        // must come through.
        EXPECT_EQ(p.c.netplay.session_id, 1u) << c.args.size();
    }
    // Set only after the loop, because its first row needs netplay off when no option asks for it.
    ScopedEnv enabled("PSX_NETPLAY", "1");
    EXPECT_EQ(parse({}).c.netplay.enabled, 1);
}

// Text beginning with 0x is read as hexadecimal and text with a leading 0 as octal, so "010" is 8.
// An unset or empty variable gives the fallback, 7.
TEST(CommandLine, NumericEnvironmentReaderTakesTheBaseFromTheText) {
    struct Case {
        const char* value;
        uint64_t expected;
    } cases[] = {{nullptr, 7}, {"", 7}, {"10", 10}, {"0x10", 16}, {"010", 8}};
    for (const Case& c : cases) {
        ScopedEnv e("ZP_SHELL_TEST_NUMBER", c.value);
        EXPECT_EQ(env_number_or("ZP_SHELL_TEST_NUMBER", 7), c.expected) << (c.value ? c.value : "unset");
    }
}

// --help names the keys a player has while a game runs, and where the settings are listed.
TEST(CommandLine, HelpListsTheHotkeys) {
    char* buf = nullptr;
    size_t len = 0;
    // The help goes to a memory stream, as in parse above: the text is complete only once the
    // stream is closed.
    FILE* out = open_memstream(&buf, &len);
    print_command_line_help(out);
    std::fclose(out);
    const std::string help(buf, len);
    std::free(buf);
    // The keys that begin with a line break and two blanks must stand at the start of an entry,
    // and the blank after them ends the name: "F" followed by blanks is not found in the F7 line.
    for (const char* key : {"\n  F7 ", "S or Shift+Enter", "L or Enter", "\n  F  ", "\n  Tab ", "\n  F6 ", "\n  F1 ",
                            "\n  F2 ", "\n  F8 ", "\n  F9 ", "--version", "docs/settings.md"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
}
