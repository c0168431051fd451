// Configuration files that are not UTF-8: every TOML loader refuses them as a syntax error before the parser
// sees them (the parser reads past its buffer on a multi-byte sequence cut short inside a string).
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "config/bios_profile.h"
#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "config/user_settings_writer.h"
#include "tests/config/config_test_util.h"

using namespace KelvardinV4;
using namespace cfgtest;

namespace {

constexpr size_t kValid = std::string_view::npos;

TEST(Utf8Check, FindsTheFirstIllFormedSequence) {
    struct Case {
        const char* name;
        std::string text;
        size_t offset;
    };
    const Case cases[] = {
        {"ascii", "a = 'b'\n", kValid},
        {"empty", "", kValid},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", kValid},
        {"highest code point", "\xF4\x8F\xBF\xBF", kValid},
        {"four-byte lead cut short before the quote", "a = '\xF0'", 5},
        {"cut short at the end", "ab\xE2\x82", 2},
        {"lone continuation byte", "x\x80", 1},
        {"overlong two-byte", "\xC0\xAF", 0},
        {"overlong three-byte", "\xE0\x80\xAF", 0},
        {"overlong four-byte", "\xF0\x80\x80\xAF", 0},
        {"surrogate", "ok\xED\xA0\x80", 2},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"invalid lead byte", "\xFF", 0},
        {"continuation replaced by ascii",
         "\xE2\x82"
         "a",
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << c.name;
}

// A literal string ending in a truncated sequence: the input that made the parser read out of bounds.
const std::string kTruncated = "a = '\xF0'\n";

TEST(HostileToml, EveryLoaderRefusesTextThatIsNotUtf8) {
    ScratchDir dir;
    const std::string message = ": the text is not UTF-8 (byte offset ";

    const std::string game = dir.write("game.toml", std::string(kBaseGame) + kTruncated).string();
    std::string e = thrown([&] { load_game_config(game); });
    EXPECT_EQ(e.rfind("TOML syntax error in " + game + message, 0), 0u) << e;

    const std::string options = dir.write("game_options.toml", kTruncated).string();
    e = thrown([&] { load_game_options(options); });
    EXPECT_EQ(e, "TOML syntax error in " + options + message + "5)");

    const std::string bios = dir.write("bios.toml", kTruncated).string();
    e = thrown([&] { load_bios_config(bios); });
    EXPECT_EQ(e.rfind("TOML syntax error in " + bios + message, 0), 0u) << e;

    const std::string settings = dir.write("settings.toml", "[video]\n" + kTruncated).string();
    EXPECT_TRUE(load_user_settings(settings).syntax_error);

    // The controller upsert leaves such a game.toml exactly as it was.
    const std::string before = dir.read("game.toml");
    EXPECT_FALSE(upsert_game_toml_controller_bool(game, "multitap", true));
    EXPECT_EQ(dir.read("game.toml"), before);
}

TEST(HostileToml, NestingIsCountedOutsideStringsAndComments) {
    const struct {
        const char* text;
        size_t depth;
    } cases[] = {
        {"a = 1\n", 0},
        {"[t]\na = [[1], [2, [3]]]\n", 3},
        {"[[arr]]\nb = { c = { d = 1 } }\n", 2},
        {"a = \"[[[[\" # {{{{\n", 0},
        {"a = 'x\\' \nb = [[1]]\n", 2},        // no escapes in a literal string
        {"a = \"\\\"[[\"\n", 0},               // an escaped quote does not end the string
        {"a = \"\"\"\n[[[\n\\\"\"\"\"\n", 0},  // a multi-line basic string
        {"a = '''\n{{{'''\n", 0},
        {"a = \"open\n[[[[\n", 4},  // an unterminated string ends with its line
        {"a = ]]] [[\n", 2},
        // Every part of a dotted key or header is one more table level.
        {"a.b.c = 1\n", 2},
        {"[a.b.c]\nd.e = 1\n", 3},
        {"[[a.\"x.y\".b]]\n", 4},
        {"t = { a.b = { c.d = 1 } }\n", 3},
        {"a.b = [1.5, 2.5]\nc = 3.25\n", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_nesting_depth(c.text), c.depth) << c.text;
}

TEST(HostileToml, ValuesNestedPastTheParsersReachAreRefused) {
    ScratchDir dir;
    const std::string deep =
        "a = " + std::string(kTomlNestingMax + 1, '[') + std::string(kTomlNestingMax + 1, ']') + "\n";
    const std::string options = dir.write("game_options.toml", deep).string();
    EXPECT_EQ(thrown([&] { load_game_options(options); }),
              "TOML syntax error in " + options + ": values nested deeper than 128 levels");
    const std::string settings = dir.write("settings.toml", "[video]\nx = " + std::string(100000, '{') + "\n").string();
    EXPECT_TRUE(load_user_settings(settings).syntax_error);
    // Dotted keys and headers of many parts are refused the same way, in game.toml, settings.toml and the rest.
    std::string dotted = "k", header = "[k";
    for (int i = 0; i < 60000; ++i) dotted += ".k";
    for (int i = 0; i < 100000; ++i) header += ".k";
    EXPECT_EQ(thrown([&] { load_game_options(dir.write("game_options.toml", dotted + " = 1\n").string()); }),
              "TOML syntax error in " + options + ": values nested deeper than 128 levels");
    EXPECT_EQ(thrown([&] { load_game_options(dir.write("game_options.toml", header + "]\n").string()); }),
              "TOML syntax error in " + options + ": values nested deeper than 128 levels");
    EXPECT_TRUE(load_user_settings(dir.write("settings.toml", dotted + " = 1\n").string()).syntax_error);
    // As deep as allowed still parses.
    const std::string ok = "a = " + std::string(kTomlNestingMax, '[') + std::string(kTomlNestingMax, ']') + "\n";
    EXPECT_EQ(thrown([&] { load_game_options(dir.write("game_options.toml", ok).string()); }), "");
}

// Files that are no regular file or are too large are refused before anything reads them: a FIFO would hold
// start-up (no writer ever comes), a device never ends, and a huge file keeps the parser busy for minutes.
TEST(HostileToml, EveryLoaderRefusesFifosDevicesAndHugeFilesUnread) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.toml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.toml");
    dir.write("huge.toml", "");
    fs::resize_file(dir.path() / "huge.toml", cfg::kConfigFileMaxBytes + 1);
    const struct {
        const char* file;
        std::string problem;
    } cases[] = {
        {"fifo.toml", "is a FIFO, not a regular file"},
        {"zero.toml", "is a device, not a regular file"},
        {"huge.toml", "is 16777217 bytes long, more than the 16 MiB allowed"},
    };
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.file).string();
        EXPECT_EQ(thrown([&] { load_game_config(path); }), path + ": " + c.problem);
        EXPECT_EQ(thrown([&] { load_game_options(path); }), path + ": " + c.problem);
        EXPECT_EQ(thrown([&] { load_bios_config(path); }), path + ": " + c.problem);
        const UserSettings s = load_user_settings(path);
        EXPECT_FALSE(s.syntax_error) << c.file;
        EXPECT_EQ(s.unreadable, c.problem);
    }
}

}  // namespace
