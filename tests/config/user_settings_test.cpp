// settings.toml: the forgiving reader, the writer's reference layout, the writer/reader round trip checked
// against Python's tomllib, and the game.toml [controller] upsert.
#include <cstdio>
#include <map>

#include "config/pref_parsers.h"
#include "config/user_settings.h"
#include "config/user_settings_writer.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::ScratchDir;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so each test has its own ScratchDir.
// Within one test, read() and written() share the name settings.toml, and a later call replaces
// what an earlier one left there.
class Settings : public ::testing::Test {
protected:
    ScratchDir dir;
    // dir.write() returns the path it wrote to, so the text goes through a real file and the same
    // load call a program would make, not through a string parser.
    UserSettings read(const std::string& text) { return load_user_settings(dir.write("settings.toml", text)); }
    // The check is EXPECT and not ASSERT because GoogleTest's ASSERT macros return without a value
    // and can't be used in a function that returns a string. A failed save is recorded and the
    // read still runs.
    std::string written(const UserSettings& s) {
        EXPECT_TRUE(save_user_settings(dir.path() / "settings.toml", s));
        return dir.read("settings.toml");
    }
};

// The text ends with the [video] line because the writer puts that header out even when no video
// key is given. [audio] behaves the same way, which is why the expected texts below add it by
// hand. The other sections appear just when something in them is given.
const char* kHeader = "# kelvardin user settings - written by the launcher. Safe to hand-edit.\n"
                      "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n";

// Nothing to read is not an error: a missing file, an empty path and an empty file all leave
// syntax_error false. Text that TOML can't parse sets it.
TEST_F(Settings, MissingEmptyAndBrokenFiles) {
    UserSettings s = load_user_settings(dir.path() / "absent.toml");
    EXPECT_FALSE(s.syntax_error);
    EXPECT_FALSE(load_user_settings("").syntax_error);
    s = read("");
    EXPECT_FALSE(s.syntax_error);
    // given tells whether the file set the key, while value holds a usable default either way.
    // Code that needs to know where a value came from has to look at given.
    EXPECT_FALSE(s.video.renderer.given);
    EXPECT_EQ(s.video.renderer.value, 1);
    EXPECT_EQ(s.video.window_width.value, 1280);
    // The controller arrays count from 0 while the keys count from 1, so device[0] belongs to
    // p1_device and device[4] to p5_device.
    EXPECT_EQ(s.controller.device[0], "keyboard");
    EXPECT_EQ(s.controller.device[4], "none");
    EXPECT_EQ(s.controller.port_deadzone[2], 3277);
    EXPECT_EQ(s.hotkeys.save_state_menu_pad.value, 2040);
    EXPECT_EQ(s.tamblin_timing.mode.value, "stock");

    s = read("[video]\nrenderer = 'software'\nbroken = = 1\n");
    // One syntax error drops the whole file: the renderer line stands before the broken one and is
    // valid, yet it is not taken.
    EXPECT_TRUE(s.syntax_error);
    EXPECT_FALSE(s.video.renderer.given);

    // A section that is not a table is skipped; the others still count.
    s = read("video = 1\n[audio]\nfrequency = 48000\n");
    // "video = 1" is valid TOML with the wrong type for a section, so it must not count as a
    // syntax error.
    EXPECT_FALSE(s.syntax_error);
    EXPECT_TRUE(s.audio.frequency.given);
}

// A refused value leaves given false and the default in place. Keys differ in how they treat a
// value out of range: supersampling = 33 is skipped, scanline_strength = 3 is pulled to 1.0, and
// disc.selected = -4 becomes 1. Types are strict as well: the string '1280' is no window width and
// the integer 1 is no value for scanlines, though fullscreen takes both booleans and integers.
TEST_F(Settings, ReaderAcceptsAndSkips) {
    struct Case {
        const char* text;
        // Runs on the record read from this case's text alone, so no case can lean on a key set by
        // another.
        std::function<bool(const UserSettings&)> check;
    } cases[] = {
        {"[video]\nrenderer = 'OpenGL'", [](const UserSettings& s) { return !s.video.renderer.given; }},
        {"[video]\nrenderer = 'vulkan'",
         [](const UserSettings& s) { return s.video.renderer.given && s.video.renderer.value == 2; }},
        {"[tamblin_timing]\nmode = 'EASY'",
         [](const UserSettings& s) { return s.tamblin_timing.mode.value == "easy"; }},
        {"[tamblin_timing]\nmode = 'fast'", [](const UserSettings& s) { return !s.tamblin_timing.mode.given; }},
        {"[video]\nsupersampling = 0", [](const UserSettings& s) { return !s.video.supersampling.given; }},
        {"[video]\nsupersampling = 33", [](const UserSettings& s) { return !s.video.supersampling.given; }},
        {"[video]\nsupersampling = 32", [](const UserSettings& s) { return s.video.supersampling.value == 32; }},
        {"[video]\ninternal_resolution = 1", [](const UserSettings& s) { return !s.video.internal_resolution.given; }},
        {"[video]\ninternal_resolution = 'native'",
         [](const UserSettings& s) { return s.video.internal_resolution.value == 1; }},
        {"[video]\ndynamic_resolution_min = '4k'",
         [](const UserSettings& s) { return s.video.dynamic_resolution_min.value == 2160; }},
        {"[video]\nwindow_width = '1280'", [](const UserSettings& s) { return !s.video.window_width.given; }},
        {"[video]\nscanlines = 1", [](const UserSettings& s) { return !s.video.scanlines.given; }},
        {"[video]\nfullscreen = 5",
         [](const UserSettings& s) { return s.video.fullscreen.given && s.video.fullscreen.value == 0; }},
        {"[video]\nfullscreen = true",
         [](const UserSettings& s) { return s.video.fullscreen.given && s.video.fullscreen.value == 1; }},
        {"[video]\nfullscreen = false",
         [](const UserSettings& s) { return s.video.fullscreen.given && s.video.fullscreen.value == 0; }},
        {"[video]\nfullscreen = 'yes'", [](const UserSettings& s) { return !s.video.fullscreen.given; }},
        {"[video]\nframe_interpolation_fps = 60",
         [](const UserSettings& s) { return !s.video.frame_interpolation_fps.given; }},
        {"[video]\nframe_interpolation_fps = 90",
         [](const UserSettings& s) { return s.video.frame_interpolation_fps.value == 90; }},
        {"[video]\nframe_interpolation_fps = 0",
         [](const UserSettings& s) { return s.video.frame_interpolation_fps.given; }},
        {"[video]\nscanline_strength = 3",
         [](const UserSettings& s) { return s.video.scanline_strength.value == 1.0; }},
        {"[video]\nscanline_strength = -1",
         [](const UserSettings& s) { return s.video.scanline_strength.value == 0.0; }},
        {"[video]\nscanline_strength = 0",
         [](const UserSettings& s) {
             // Both halves matter: 0 is a setting in its own right and must not be mistaken for an
             // absent key.
             return s.video.scanline_strength.given && s.video.scanline_strength.value == 0.0;
         }},
        {"[video]\nfov_scale = 2", [](const UserSettings& s) { return s.video.fov_scale.value == 2.0; }},
        {"[video]\nvsync = 'immediate'", [](const UserSettings& s) { return s.video.vsync.value == 0; }},
        {"[video]\nvsync = 'adaptive'", [](const UserSettings& s) { return s.video.vsync.value == -1; }},
        {"[video]\naspect_ratio = '21:9'", [](const UserSettings& s) { return s.video.aspect_ratio.value.num == 21; }},
        {"[video]\naspect_ratio = '1:1'", [](const UserSettings& s) { return !s.video.aspect_ratio.given; }},
        {"[audio]\nfrequency = 22050", [](const UserSettings& s) { return !s.audio.frequency.given; }},
        {"[audio]\nfrequency = 32040", [](const UserSettings& s) { return s.audio.frequency.value == 32040; }},
        {"[hotkeys]\nrewind_pad = 2098152", [](const UserSettings& s) { return !s.hotkeys.rewind_pad.given; }},
        {"[hotkeys]\nrewind_pad = 2098151", [](const UserSettings& s) { return s.hotkeys.rewind_pad.given; }},
        {"[netplay]\nplayer_name = ''", [](const UserSettings& s) { return !s.netplay.player_name.given; }},
        {"[disc]\nselected = -4",
         [](const UserSettings& s) { return s.disc.selected.given && s.disc.selected.value == 1; }},
        {"[bios]\npath = 'bios/x.bin'", [](const UserSettings& s) { return s.bios.path.value == "bios/x.bin"; }},
        {"[controller]\np2_analog = false\np2_mode = 'analog'",
         [](const UserSettings& s) { return s.controller.mode[1] == 1; }},
        {"[controller]\np2_analog = false",
         [](const UserSettings& s) { return s.controller.mode[1] == 2 && s.controller.has_mode[1]; }},
        {"[controller]\np3_mode = 'weird'",
         [](const UserSettings& s) { return s.controller.mode[2] == 1 && s.controller.has_mode[2]; }},
        {"[controller]\np1_mode = 'Hybrid'", [](const UserSettings& s) { return s.controller.mode[0] == 1; }},
        {"[controller]\np1_device = ''",
         [](const UserSettings& s) { return !s.controller.has_device[0] && s.controller.device[0] == "keyboard"; }},
        {"[controller]\np1_deadzone = 1000\ndeadzone = 5000",
         [](const UserSettings& s) {
             const auto& c = s.controller;
             // The port's own key wins whatever the order in the file: p1_deadzone = 1000 comes
             // first here, and the later deadzone = 5000 must not overwrite it.
             bool ok = c.port_deadzone[0] == 1000 && c.deadzone.value == 5000;
             // The shared key fills the ports that have no key of their own and marks them as set
             // too, so has_deadzone is true for all five and ports 2 to 5 hold 5000.
             for (int p = 0; p < 5; ++p) ok = ok && c.has_deadzone[p] && (p == 0 || c.port_deadzone[p] == 5000);
             return ok;
         }},
        {"[controller]\ndeadzone = 40000",
         [](const UserSettings& s) { return !s.controller.deadzone.given && !s.controller.has_deadzone[1]; }},
    };
    // The TOML text doubles as the name of the case in a failure message.
    for (const Case& c : cases) EXPECT_TRUE(c.check(read(c.text))) << c.text;

    // Snapping of the rewind settings: nearest candidate, ties to the smaller.
    struct Snap {
        const char* key;
        // For rewind_depth, 75 lies midway between 50 and 100 and goes to 50, while 76 is nearer
        // to 100. Values beyond the ends stop at the end candidates: -5 gives 50 and 999 gives
        // 200.
        int64_t in;
        int32_t out;
    } snaps[] = {{"rewind_depth", 75, 50},    {"rewind_depth", 76, 100}, {"rewind_depth", -5, 50},
                 {"rewind_depth", 999, 200},  {"rewind_interval", 6, 4}, {"rewind_interval", 10, 8},
                 {"rewind_interval", 14, 15}, {"rewind_interval", -3, 1}};
    for (const Snap& s : snaps) {
        // Builds a small file for one key, for example "[video]", then "rewind_depth = 75".
        const UserSettings u = read("[video]\n" + std::string(s.key) + " = " + std::to_string(s.in) + "\n");
        // A key other than rewind_depth is looked up in rewind_interval, so a row for a third key
        // needs its own branch here.
        const auto& g = std::string(s.key) == "rewind_depth" ? u.video.rewind_depth : u.video.rewind_interval;
        // Snapping does not refuse: even -5 and 999 count as given, unlike an out-of-range
        // supersampling.
        EXPECT_TRUE(g.given);
        EXPECT_EQ(g.value, s.out) << s.key << " " << s.in;
    }
}

// Compares whole files, so the order of sections, the blank lines and the padding before the
// equals signs are all part of what is fixed here.
TEST_F(Settings, WriterReferenceLayout) {
    UserSettings s;
    EXPECT_EQ(written(s), std::string(kHeader) + "\n[audio]\n");

    // Each pair is {given, value}. 2160 equals a preset and is written as its word, "4k".
    s.video.internal_resolution = {true, 2160};
    // 1234 matches no preset, so it is written as a bare number without quotes.
    s.video.dynamic_resolution_min = {true, 1234};
    s.video.vsync = {true, -1};
    // Given, yet it has no line in the expected text: the writer puts out nothing for this field.
    s.video.turbo_loads = {true, true};
    // A whole number loses its fraction and is written as 1, which TOML types as an integer. The
    // reader therefore has to take integers for this key, as the fov_scale = 2 case above shows.
    s.video.fov_scale = {true, 1.0};
    s.video.scanline_strength = {true, 0.5};
    // 7 is no known renderer code and comes out as "software".
    s.video.renderer = {true, 7};
    // The lines follow the writer's order, not the order of the assignments above. Names are
    // padded to 17 characters, the length of scanline_strength, and longer ones such as
    // internal_resolution get a single blank before the equals sign.
    EXPECT_EQ(written(s), std::string(kHeader) + "renderer          = \"software\"\n"
                                                 "internal_resolution = \"4k\"\n"
                                                 "dynamic_resolution_min = 1234\n"
                                                 "scanline_strength = 0.5\n"
                                                 "fov_scale         = 1\n"
                                                 "vsync             = \"adaptive\"\n"
                                                 "\n[audio]\n");

    UserSettings v;
    // 5 has no word of its own and falls back to "on", while 0 and 2 have theirs.
    for (auto [code, word] : {std::pair{0, "immediate"}, std::pair{5, "on"}, std::pair{2, "vrr"}}) {
        v.video.vsync = {true, code};
        // Looks for the one line instead of comparing the file, since the layout is already
        // covered above.
        EXPECT_NE(written(v).find(std::string("vsync             = \"") + word + "\"\n"), std::string::npos) << code;
    }
    UserSettings r;
    // A resolution of 0 is given but can't be expressed in the file, so the key is left out
    // altogether.
    r.video.internal_resolution = {true, 0};
    EXPECT_EQ(written(r), std::string(kHeader) + "\n[audio]\n");

    UserSettings c;
    c.controller.has_deadzone[0] = true;
    c.controller.port_deadzone[0] = 1000;
    // Port 1 has 1000 and the shared value is 5000. The expected text has "deadzone  = 1000",
    // because the writer fills the shared key from port 1 when that port has its own value.
    c.controller.deadzone = {true, 5000};
    c.controller.has_mode[1] = true;
    c.controller.mode[1] = 2;
    c.controller.has_device[1] = true;
    // The quotes have to be escaped in the file, or the TOML string would end after "pad ".
    c.controller.device[1] = "pad \"0\"";
    // This path lies under the folder of the settings file and is written relative to it, as
    // bios/scph.bin. The disc path on the next line lies outside and stays absolute.
    c.bios.path = {true, dir.path() / "bios" / "scph.bin"};
    c.disc.path = {true, "/elsewhere/game.cue"};
    c.localization.language = {true, "ja"};
    // Port keys come first, port by port, and the shared dead zone last. Here the padding is 9
    // characters, so p1_deadzone is too long for it and gets a single blank.
    EXPECT_EQ(written(c), std::string(kHeader) + "\n[audio]\n"
                                                 "\n[bios]\npath = \"bios/scph.bin\"\n"
                                                 "\n[disc]\npath = \"/elsewhere/game.cue\"\n"
                                                 "\n[controller]\n"
                                                 "p1_deadzone = 1000\n"
                                                 "p2_device = \"pad \\\"0\\\"\"\n"
                                                 "p2_mode   = \"digital\"\n"
                                                 "deadzone  = 1000\n"
                                                 "\n[localization]\nlanguage = \"ja\"\n");
    // The folder of the settings file is made when missing.
    EXPECT_TRUE(save_user_settings(dir.path() / "new" / "deeper" / "settings.toml", c));
    // Two levels, new and deeper, are missing before the call, so creating just the last folder
    // would not be enough.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "new" / "deeper" / "settings.toml"));
}

// Runs Python's tomllib on the file and returns "section.key" -> "type:value" (strings hex-encoded).
std::map<std::string, std::string> tomllib_view(const std::filesystem::path& file) {
    // Prints one line per key: section.key, a tab, then the tagged value. bool is tested first
    // because in Python it is a subclass of int, and true would otherwise come out as a number.
    // Integers become floats so that 1 and 1.0 look alike. Strings go out as hex, so a tab or
    // newline inside one can't break the line format. A type without encode(), such as an array,
    // ends the script with an error.
    const std::string script = "import sys, tomllib\n"
                               "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                               "for sec, t in d.items():\n"
                               "    for k, v in t.items():\n"
                               "        if isinstance(v, bool): s = 'b:' + ('true' if v else 'false')\n"
                               "        elif isinstance(v, (int, float)): s = 'n:' + repr(float(v))\n"
                               "        else: s = 's:' + v.encode().hex()\n"
                               "        print(sec + '.' + k + '\\t' + s)\n";
    // The script is written next to the file being checked, which for the caller below is the
    // scratch folder.
    const std::filesystem::path py = file.parent_path() / "view.py";
    FILE* out = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    // The single quotes keep blanks in either path from splitting it into several arguments.
    const std::string cmd = std::string(ZP_PYTHON) + " '" + py.string() + "' '" + file.string() + "'";
    std::map<std::string, std::string> view;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    // An empty view makes the caller's count of keys fail, so a pipe that can't be opened does not
    // pass unnoticed.
    if (!pipe) return view;
    // Hex doubles the length of a string, so one line has room for a value of roughly 2000 bytes.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string l(line);
        // fgets keeps the newline, which would otherwise become part of the value and spoil each
        // comparison.
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const size_t tab = l.find('\t');
        // Splitting at the first tab is enough, as hex and numbers contain none. For instance
        // "video.rewind", a tab and "b:true" become a key and its value.
        if (tab != std::string::npos) view[l.substr(0, tab)] = l.substr(tab + 1);
    }
    // A nonzero status means that Python stopped early, for example because tomllib refused the
    // file. The view may then be partly filled, and this check reports the cause.
    EXPECT_EQ(::pclose(pipe), 0) << "python failed on " << file;
    return view;
}

// Gives two lower-case digits for each byte, the same form as Python's bytes.hex(), so the two
// sides can be compared as text.
std::string hex_of(const std::string& s) {
    std::string out;
    char b[3];
    // The bytes must be unsigned: where char is signed, 0xc3 would reach %02x as a negative int
    // and no longer print as c3. In UTF-8, é gives c3a9.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// What a settings.toml key means in our reader's record, in the form tomllib_view prints.
std::string ours(const std::string& key, const UserSettings& s, const std::filesystem::path&) {
    // 17 significant digits tell any two doubles apart, so equal text means equal numbers.
    // Integers pass through double as well: 1920 gives n:1920.
    auto n = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g", v);
        return std::string("n:") + b;
    };
    auto b = [](bool v) { return std::string("b:") + (v ? "true" : "false"); };
    auto str = [](const std::string& v) { return "s:" + hex_of(v); };
    // Follows the writer's choice between word and number: 2160 is a preset and is expected as the
    // string 4k, while 1234 is none and is expected as n:1234.
    auto res = [&](int32_t v) {
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (p.value == v) return str(p.key);
        return n(v);
    };
    const auto& v = s.video;
    const auto& c = s.controller;
    // The values are functions so that just the one for the wanted key runs. They refer to s, v
    // and c by reference, which is sound because the table does not outlive this call.
    const std::map<std::string, std::function<std::string()>> table = {
        {"video.renderer",
         [&] {
             return str(v.renderer.value == 0 ? "software" : v.renderer.value == 1 ? "opengl" : "vulkan");
         }},
        {"video.supersampling", [&] { return n(v.supersampling.value); }},
        {"video.internal_resolution", [&] { return res(v.internal_resolution.value); }},
        {"video.dynamic_resolution", [&] { return b(v.dynamic_resolution.value); }},
        {"video.dynamic_resolution_min", [&] { return res(v.dynamic_resolution_min.value); }},
        {"video.window_width", [&] { return n(v.window_width.value); }},
        {"video.antialiasing", [&] { return b(v.antialiasing.value); }},
        {"video.texture_filtering",
         [&] {
             // Anything other than 3 and 0 counts as bilinear.
             return str(v.texture_filtering.value == 3   ? "xbr"
                        : v.texture_filtering.value == 0 ? "nearest"
                                                         : "bilinear");
         }},
        {"video.fmv_filter",
         [&] {
             // The value is used directly as an index, so it must be 0 to 3. The round trip sets
             // 2, which gives "sharp".
             const char* m[] = {"nearest", "bilinear", "sharp", "bicubic"};
             return str(m[v.fmv_filter.value]);
         }},
        {"video.geometry_correction", [&] { return b(v.geometry_correction.value); }},
        {"video.perspective_texturing", [&] { return b(v.perspective_texturing.value); }},
        {"video.crt_filter",
         [&] {
             // Also a direct index from 0 to 3, with 3 giving "trinitron".
             const char* m[] = {"raw", "crt", "composite", "trinitron"};
             return str(m[v.crt_filter.value]);
         }},
        {"video.scanlines", [&] { return b(v.scanlines.value); }},
        {"video.scanline_strength", [&] { return n(v.scanline_strength.value); }},
        {"video.fov_scale", [&] { return n(v.fov_scale.value); }},
        {"video.auto_skip_fmv", [&] { return b(v.auto_skip_fmv.value); }},
        {"video.fast_boot", [&] { return b(v.fast_boot.value); }},
        {"video.bios_hle", [&] { return b(v.bios_hle.value); }},
        {"video.fullscreen", [&] { return n(v.fullscreen.value); }},
        {"video.low_latency_input", [&] { return b(v.low_latency_input.value); }},
        {"video.render_thread", [&] { return b(v.render_thread.value); }},
        {"video.present_thread", [&] { return b(v.present_thread.value); }},
        {"video.frame_generation", [&] { return b(v.frame_generation.value); }},
        {"video.vsync",
         [&] {
             // Any negative value is adaptive, and positive ones other than 2 are on, in line with
             // the words checked in the writer's layout test.
             return str(v.vsync.value == 0   ? "immediate"
                        : v.vsync.value < 0  ? "adaptive"
                        : v.vsync.value == 2 ? "vrr"
                                             : "on");
         }},
        {"video.frame_interpolation", [&] { return b(v.frame_interpolation.value); }},
        {"video.frame_interpolation_fps", [&] { return n(v.frame_interpolation_fps.value); }},
        {"video.aspect_ratio",
         [&] {
             return str(std::to_string(v.aspect_ratio.value.num) + ":" + std::to_string(v.aspect_ratio.value.den));
         }},
        {"video.adaptive_view", [&] { return b(v.adaptive_view.value); }},
        {"video.rewind", [&] { return b(v.rewind.value); }},
        {"video.rewind_depth", [&] { return n(v.rewind_depth.value); }},
        {"video.rewind_interval", [&] { return n(v.rewind_interval.value); }},
        {"audio.frequency", [&] { return n(s.audio.frequency.value); }},
        {"audio.spu_hq", [&] { return b(s.audio.spu_hq.value); }},
        {"hotkeys.rewind_pad", [&] { return n(s.hotkeys.rewind_pad.value); }},
        {"hotkeys.save_state_menu_pad", [&] { return n(s.hotkeys.save_state_menu_pad.value); }},
        {"hotkeys.fast_forward_pad", [&] { return n(s.hotkeys.fast_forward_pad.value); }},
        {"hotkeys.fast_forward_toggle_pad", [&] { return n(s.hotkeys.fast_forward_toggle_pad.value); }},
        {"launcher.skip_launcher", [&] { return b(s.launcher.skip_launcher.value); }},
        {"netplay.player_name", [&] { return str(s.netplay.player_name.value); }},
        {"netplay.lobby_url", [&] { return str(s.netplay.lobby_url.value); }},
        {"bios.path", [&] { return str(s.bios.path.value.string()); }},
        {"disc.path", [&] { return str(s.disc.path.value.string()); }},
        {"disc.selected", [&] { return n(s.disc.selected.value); }},
        {"memcard.dir", [&] { return str(s.memcard.dir.value.string()); }},
        {"memcard.card1", [&] { return str(s.memcard.card1.value.string()); }},
        {"memcard.card2", [&] { return str(s.memcard.card2.value.string()); }},
        {"memcard.enable1", [&] { return b(s.memcard.enable1.value); }},
        {"memcard.enable2", [&] { return b(s.memcard.enable2.value); }},
        {"controller.multitap", [&] { return b(c.multitap.value); }},
        {"controller.multitap_analog", [&] { return b(c.multitap_analog.value); }},
        {"controller.deadzone", [&] { return n(c.deadzone.value); }},
        {"localization.language", [&] { return str(s.localization.language.value); }},
        {"tamblin_timing.mode", [&] { return str(s.tamblin_timing.mode.value); }},
        {"tamblin_timing.extra_early", [&] { return n(s.tamblin_timing.extra_early.value); }},
        {"tamblin_timing.extra_late", [&] { return n(s.tamblin_timing.extra_late.value); }},
    };
    // The port keys are matched here instead of taking fifteen rows in the table. The index counts
    // from 0 and the key from 1, so p = 1 answers for controller.p2_device.
    for (int p = 0; p < 5; ++p) {
        const std::string port = "controller.p" + std::to_string(p + 1);
        if (key == port + "_device") return str(c.device[p]);
        if (key == port + "_mode") return str(c.mode[p] == 2 ? "digital" : "analog");
        if (key == port + "_deadzone") return n(c.port_deadzone[p]);
    }
    auto it = table.find(key);
    // The fallback has none of the prefixes n:, b: or s:, so it can't equal a value from
    // tomllib_view. A key the writer gains without a row here therefore fails by name.
    return it == table.end() ? "unknown key" : it->second();
}

// Normalises a tomllib number the same way ours() prints one.
std::string norm(const std::string& v) {
    // Strings and booleans already have the same form on both sides and pass unchanged.
    if (v.rfind("n:", 0) != 0) return v;
    char b[64];
    // Python's repr writes 1920.0 where %.17g writes 1920. Reading the number back and printing it
    // again removes that difference. The + 2 steps over the prefix.
    std::snprintf(b, sizeof b, "n:%.17g", std::strtod(v.c_str() + 2, nullptr));
    return b;
}

// Fills the record, saves it, and reads the file with both parsers. The two readings are compared
// with each other key by key, and a few fields are also compared with what went in.
TEST_F(Settings, WriterOutputReadsTheSameInTomllibAndOurReader) {
    UserSettings s;
    auto& v = s.video;
    v.renderer = {true, 2};
    v.supersampling = {true, 4};
    v.internal_resolution = {true, -1};
    v.dynamic_resolution = {true, true};
    // No preset has this value, so it takes the path of bare numbers through the writer and the
    // reader.
    v.dynamic_resolution_min = {true, 1234};
    v.window_width = {true, 1920};
    v.antialiasing = {true, false};
    v.texture_filtering = {true, 3};
    v.fmv_filter = {true, 2};
    v.geometry_correction = {true, true};
    v.perspective_texturing = {true, true};
    v.crt_filter = {true, 3};
    v.scanlines = {true, true};
    v.scanline_strength = {true, 0.25};
    v.fov_scale = {true, 1.0};
    v.auto_skip_fmv = {true, true};
    v.fast_boot = {true, true};
    v.bios_hle = {true, true};
    v.fullscreen = {true, 2};
    v.low_latency_input = {true, false};
    v.render_thread = {true, true};
    v.present_thread = {true, true};
    v.frame_generation = {true, true};
    v.vsync = {true, 2};
    v.frame_interpolation = {true, true};
    v.frame_interpolation_fps = {true, 120};
    v.aspect_ratio = {true, {21, 9}};
    v.adaptive_view = {true, true};
    v.rewind = {true, true};
    v.rewind_depth = {true, 150};
    v.rewind_interval = {true, 8};
    s.audio.frequency = {true, 48000};
    s.audio.spu_hq = {true, true};
    // 2098151 is the highest pad code the reader cases above accept for rewind_pad; one more is
    // refused.
    s.hotkeys = {{true, 1}, {true, 2}, {true, 3}, {true, 2098151}};
    s.launcher.skip_launcher = {true, true};
    // Mixes what a TOML basic string has to escape, namely quotes, a backslash and the control
    // character 0x01, with a tab and a two-byte UTF-8 letter.
    s.netplay.player_name = {true, "Ann \"the\" \\ tab\there \x01 é"};
    s.netplay.lobby_url = {true, "wss://lobby.example/x?y=1"};
    // Under the settings folder and with a blank in the name, so it is written relative and read
    // back as bios/scph 1001.bin.
    s.bios.path = {true, dir.path() / "bios" / "scph 1001.bin"};
    s.disc.path = {true, "/somewhere/else/disc \"1\".cue"};
    s.disc.selected = {true, 2};
    s.memcard.dir = {true, dir.path() / "cards"};
    s.memcard.card1 = {true, dir.path() / "cards" / "a.mcd"};
    s.memcard.card2 = {true, "/other/b.mcd"};
    s.memcard.enable1 = {true, false};
    s.memcard.enable2 = {true, true};
    // Gives each port different values so that a mix-up of ports shows: the modes alternate 1, 2,
    // 1, 2, 1 and the dead zones run 0, 100, 200, 300, 400.
    for (int p = 0; p < 5; ++p) {
        s.controller.has_device[p] = s.controller.has_mode[p] = s.controller.has_deadzone[p] = true;
        s.controller.device[p] = "dev" + std::to_string(p);
        s.controller.mode[p] = p % 2 ? 2 : 1;
        s.controller.port_deadzone[p] = 100 * p;
    }
    s.controller.multitap = {true, false};
    s.controller.multitap_analog = {true, false};
    // This 4000 does not survive the trip: port 1 has a dead zone of its own, 0, and the writer
    // puts that into the shared key.
    s.controller.deadzone = {true, 4000};
    s.localization.language = {true, "pt-BR"};
    s.tamblin_timing.mode = {true, "medium"};
    s.tamblin_timing.extra_early = {true, 5};
    s.tamblin_timing.extra_late = {true, 60};

    const std::filesystem::path file = dir.path() / "settings.toml";
    ASSERT_TRUE(save_user_settings(file, s));
    const UserSettings back = load_user_settings(file);
    // Stops here on failure, since a record from an unparsable file holds defaults and each
    // comparison below would fail as a mere consequence.
    ASSERT_FALSE(back.syntax_error);
    // The 70 keys are 31 in video, 2 in audio, 4 in hotkeys, 1 in launcher, 2 in netplay, 1 in
    // bios, 2 in disc, 5 in memcard, 18 in controller, 1 in localization and 3 in tamblin_timing.
    // Setting another written field above means raising the number.
    const auto view = tomllib_view(file);
    // Every setting given was written, and each reads the same in both readers.
    EXPECT_EQ(view.size(), 70u);
    // Compares with back, not with s: this shows that the two readers agree about the file. That
    // the file holds what was meant is the business of the checks that follow.
    for (const auto& [key, value] : view) EXPECT_EQ(norm(value), ours(key, back, file)) << key;
    // Our reader gets back what was written (the shared dead zone is written as port 1's).
    EXPECT_EQ(back.netplay.player_name.value, s.netplay.player_name.value);
    // The reader hands the relative path back as it stands in the file and does not join it to the
    // settings folder.
    EXPECT_EQ(back.bios.path.value, std::filesystem::path("bios/scph 1001.bin"));
    EXPECT_EQ(back.disc.path.value, s.disc.path.value);
    // Port 1's 100 * 0, not the 4000 given above.
    EXPECT_EQ(back.controller.deadzone.value, 0);
    EXPECT_EQ(back.video.aspect_ratio.value.num, 21);
    EXPECT_EQ(back.video.dynamic_resolution_min.value, 1234);
}

class Upsert : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Compares the whole file after the edit, so lines that should stay are checked too. A replaced
// line loses its indent, and a new key goes after the last non-blank line of the section, ahead of
// the blank lines that separate it from the next one. Without a section, a blank line and a new
// [controller] are appended, and a missing final newline is supplied first.
TEST_F(Upsert, EditsOnlyTheControllerKey) {
    struct Case {
        const char* name;
        std::string before;
        const char* key;
        bool value;
        // The full text expected after the edit. An empty string marks a case where the call must
        // refuse.
        std::string after;
    } cases[] = {
        {"replace indented", "[game]\nname = 'x'\n[controller]\n  rumble=false\nrumble_strength = 1\n", "rumble", true,
         "[game]\nname = 'x'\n[controller]\nrumble = true\nrumble_strength = 1\n"},
        {"prefix key is not a match", "[controller]\nrumble_strength = 1\n\n[video]\nx = 1\n", "rumble", true,
         "[controller]\nrumble_strength = 1\nrumble = true\n\n[video]\nx = 1\n"},
        {"no section", "[game]\nname = 'x'", "rumble", true, "[game]\nname = 'x'\n\n[controller]\nrumble = true\n"},
        {"crlf comes back with lf", "[game]\r\nname = 'x'\r\n[controller]\r\nrumble = true\r\n", "rumble", false,
         "[game]\nname = 'x'\n[controller]\nrumble = false\n"},
        {"empty section", "[controller]\n\n\n[x]\n", "lock", true, "[controller]\nlock = true\n\n\n[x]\n"},
        {"comment skipped", "[controller]\n# lock = false\n", "lock", true,
         "[controller]\n# lock = false\nlock = true\n"},
        {"blank-padded header is another section", "[ controller ]\na = 1\n", "lock", true, ""},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same game.toml, so none sees the edits of the one before.
        const auto path = dir.write("game.toml", c.before);
        const bool ok = upsert_game_toml_controller_bool(path, c.key, c.value);
        if (c.after.empty()) {
            // "[ controller ]" is the same table in TOML, so adding "[controller]" would make the file invalid.
            EXPECT_FALSE(ok) << c.name;
            // A refusal must leave the file exactly as it was.
            EXPECT_EQ(dir.read("game.toml"), c.before) << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(dir.read("game.toml"), c.after) << c.name;
        }
    }
}

// Each refusal has to return false and leave the disk as it was, without creating or rewriting a
// file.
TEST_F(Upsert, RefusesWhatItCannotEditSafely) {
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir.path() / "missing.toml", "rumble", true));
    // The edit must not create a game.toml holding nothing but a controller section.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.toml"));

    // The [controller] section and its rumble line would be easy to find by text alone, but the
    // file as a whole does not parse, so it is left untouched.
    const std::string broken = "[game]\nname = = 'x'\n[controller]\nrumble = false\n";
    const auto path = dir.write("game.toml", broken);
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "rumble", true));
    EXPECT_EQ(dir.read("game.toml"), broken);

    // An inline table already defines controller. TOML forbids defining a table twice, so
    // appending a [controller] header would make the file invalid.
    const std::string inline_table = "controller = { rumble = false }\n";
    // This replaces the broken text under the same name, so path still points at the file under
    // test.
    dir.write("game.toml", inline_table);
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "rumble", true));
    EXPECT_EQ(dir.read("game.toml"), inline_table);

    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, nullptr, true));
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
