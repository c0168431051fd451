// Settings at start-up: settings.toml over the game's values (and a broken file moved aside), the
// environment overrides, pad hotkey codes, the disc roster choice and the renderer choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "shell/game_handover.h"
#include "shell/runtime_files.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "shell/gl_start.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"
#include "sio/sio.h"

namespace fs = std::filesystem;

namespace {

// Runs one settings pass in a folder of the caller's: it writes the TOML text, sets the module
// path to a name inside that folder, calls apply_user_settings with fresh locals and hands those
// locals back. The globals the pass changes are not put back, so each test seeds the ones it
// checks. The fixed arguments include no pad lock and game mode 1 for both pads; a test that needs
// others, or locals filled in beforehand, calls apply_user_settings itself.
SettingsLocals apply(const TempFolder& t, const std::string& toml, const std::vector<fs::path>& roster = {}) {
    // An empty text writes nothing, so whatever already stands at settings.toml is what gets read:
    // no file in a fresh folder, the file of an earlier call in a reused one, or a folder or FIFO
    // a test put there.
    if (!toml.empty()) write_text(t / "settings.toml", toml);
    runtime_files_set_module_path_for_test((t / "zorvane-port").c_str());
    SettingsLocals l;
    apply_user_settings(t / "settings.toml", roster, 2, false, false, 1, 1, exe_dir_from_argv("x"), l);
    // The module path outlives the call, so it is cleared before returning; otherwise the next
    // test would still be working with this folder's path.
    runtime_files_set_module_path_for_test(nullptr);
    return l;
}

}  // namespace

// A broken file is moved aside under a name no kept copy has: the older broken copy the user was told about
// stays as it was, and the message names the new one.
TEST(UserSettingsPhase, BrokenFileIsMovedAsideBesideAnOlderCopy) {
    TempFolder t;
    // Takes the first name a broken file would be moved to, so the search for an unused one has to
    // go on to .bad.2.
    write_text(t / "settings.toml.bad", "older broken copy");
    g_video_scale = 2;
    g_hidden_window = true;
    // Each round writes a new broken file. The first finds .bad taken and must use .bad.2; the
    // second finds .bad and .bad.2 taken and must use .bad.3. The expected name is also written
    // into the file's last line, so the two broken files differ and a copy that landed under the
    // wrong name shows up in the comparison.
    for (const char* kept : {"settings.toml.bad.2", "settings.toml.bad.3"}) {
        // The message is part of what is tested, so stderr is captured for each round on its own
        // and taken back before the checks run.
        testing::internal::CaptureStderr();
        (apply)(t, std::string("[video\nsupersampling = 3\n# ") + kept + "\n");  // no std::apply by ADL
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_text(t / "settings.toml.bad"), "older broken copy");
        EXPECT_EQ(read_text(t / kept), std::string("[video\nsupersampling = 3\n# ") + kept + "\n");
        // The broken file has to be gone from its old place, which tells a move from a copy.
        EXPECT_FALSE(fs::exists(t / "settings.toml"));
        EXPECT_NE(err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << err;
        EXPECT_NE(err.find("The broken file was preserved as:\n" + (t / kept).string() + "\n"), std::string::npos)
            << err;
        EXPECT_EQ(g_video_scale, 2);  // the game's value stays
    }
    // Checked once more after both rounds: the second broken file must not have replaced the first
    // one's copy.
    EXPECT_EQ(read_text(t / "settings.toml.bad.2"), "[video\nsupersampling = 3\n# settings.toml.bad.2\n");
    // EXPECT failures do not leave the test body, so this reset is reached even when a check above
    // has failed.
    g_hidden_window = false;
}

// What is no regular file at settings.toml is no syntax error: it is named for what it is, left in place, and
// nothing is renamed.
TEST(UserSettingsPhase, SettingsThatAreNoRegularFileAreNamedAndLeftInPlace) {
    // Each row makes one kind of obstacle at the given path. The lambdas capture nothing and so
    // convert to plain function pointers, and they return void, which ASSERT_EQ needs because it
    // leaves its function with a bare return. Opening a FIFO for reading normally waits for a
    // writer, and /dev/zero never ends, so the kind has to be found out before any attempt to read
    // the whole file.
    const struct {
        const char* what;
        void (*make)(const fs::path&);
        const char* problem;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "is a folder, not a regular file"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a device, not a regular file"},
        {"too large",
         [](const fs::path& p) {
             write_text(p, "");
             // One byte over the limit: 16 << 20 is 16777216, and the extra byte gives the
             // 16777217 the message quotes. Resizing sets the length without the test having to
             // write 16 MiB.
             fs::resize_file(p, (size_t(16) << 20) + 1);
         },
         "is 16777217 bytes long, more than the 16 MiB allowed"},
    };
    g_hidden_window = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        c.make(t / "settings.toml");
        g_video_scale = 2;
        testing::internal::CaptureStderr();
        // The empty text matters here: writing a settings file would go to the very path where the
        // obstacle was just made.
        apply(t, "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Settings file ignored: settings.toml ") + c.problem +
                           ", so no settings were read from it this run. It was left as it is:\n" +
                           (t / "settings.toml").string()),
                  std::string::npos)
            << err;
        // symlink_status looks at the entry itself and does not follow it, so the link to the
        // device is checked as a link, and a link moved to the .bad name would be found even if
        // its target were gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(t / "settings.toml")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(t / "settings.toml.bad")));
        EXPECT_EQ(g_video_scale, 2);
    }
    g_hidden_window = false;
}

TEST(UserSettingsPhase, SupersamplingAndInternalResolution) {
    TempFolder t;
    // A line request left from before. Supersampling alone must clear it to 0, while a file that
    // gives both keys keeps the scale and sets a line request beside it.
    g_video_internal_res = 5;
    apply(t, "[video]\nsupersampling = 3\n");
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_video_internal_res, 0);
    apply(t, "[video]\nsupersampling = 3\ninternal_resolution = \"1080p\"\n");
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_NE(g_video_internal_res, 0);
}

// The accepted range is open at 0 and closed at 8. The file's 9.0 and the variable's 0 fall
// outside it and leave the factor at 1.0, each with its own message. The variable may have a
// trailing space ("2.5 ") but no trailing letter ("2.5x").
TEST(UserSettingsPhase, FieldOfViewFromSettingsAndEnvironment) {
    struct Case {
        const char* toml;
        const char* env;
        double expected;
        const char* message;
    } cases[] = {
        {"[video]\nfov_scale = 9.0\n", nullptr, 1.0,
         "kelvardin: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
        {"[video]\nfov_scale = 2.0\n", nullptr, 2.0, ""},
        {"", "2.5 ", 2.5, ""},
        {"", "2.5x", 1.0, "kelvardin: PSX_GTE_FOV_SCALE=\"2.5x\" ignored (must be a number > 0 and <= 8)\n"},
        {"", "0", 1.0, "kelvardin: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so a row with no TOML text really runs without a settings
        // file and cannot pick up the factor the row before it wrote.
        TempFolder t;
        ScopedEnv e("PSX_GTE_FOV_SCALE", c.env);
        // Every refused row expects 1.0, the value set here, so a refusal is seen to leave the
        // factor alone rather than to store the bad number.
        g_fov_scale = 1.0;
        testing::internal::CaptureStderr();
        apply(t, c.toml);
        // The whole of stderr is compared, not searched: an accepted value must print nothing, and
        // the rows with no settings file show that its absence is not reported there either.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.toml << (c.env ? c.env : "");
        EXPECT_DOUBLE_EQ(g_fov_scale, c.expected);
    }
}

TEST(UserSettingsPhase, PadHotkeyCodes) {
    struct Case {
        // The codes sit on both sides of each edge: 26 is taken and 27 is not, 99 is not and 100
        // is, 111 is taken and 112 is not, 1000 is not and 1001 is. A code that is not taken gives
        // the second argument, here 1272.
        int code, expected;
    } cases[] = {{0, 0},     {1, 1},     {26, 26},    {27, 1272},   {50, 1272},   {99, 1272}, {100, 100},
                 {105, 105}, {111, 111}, {112, 1272}, {1000, 1272}, {1001, 1001}, {-1, 1272}};
    for (const Case& c : cases) EXPECT_EQ(pad_hotkey_code(c.code, 1272), c.expected) << c.code;
    TempFolder t;
    // The same rule reached through the file: 50 falls in a gap and becomes 1272, the fallback for
    // rewind, while 1001 is taken as it stands.
    apply(t, "[hotkeys]\nrewind_pad = 50\nfast_forward_pad = 1001\n");
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1001);
}

TEST(UserSettingsPhase, ModOwnedValuesAndEnvironmentOverrides) {
    TempFolder t;
    ScopedEnv a("PSX_FRAME_INTERPOLATION_FPS", "60");
    testing::internal::CaptureStdout();
    // The wide aspect and the FMV switch are both valid values, yet neither may land: the aspect
    // is brought back to 4:3 and the switch stays 0, each with a line on stdout.
    apply(t, "[video]\naspect_ratio = \"16:9\"\nauto_skip_fmv = true\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kelvardin: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"),
              std::string::npos);
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_EQ(g_frame_interpolation_fps, 0);  // 60 is below the accepted rates
    // 0 and 120 are accepted where 60 was not. The empty text leaves the first call's file in the
    // folder, so both rounds read those settings again and only the variable differs.
    for (const char* fps : {"0", "120"}) {
        ScopedEnv b("PSX_FRAME_INTERPOLATION_FPS", fps);
        apply(t, "");
        EXPECT_EQ(g_frame_interpolation_fps, std::atoi(fps));
    }
}

TEST(UserSettingsPhase, DiscRosterSelection) {
    TempFolder t;
    // Only the paths are made up; no disc image is created in the folder, so the choice has to
    // work from the list alone.
    const std::vector<fs::path> roster = {t / "d1.cue", t / "d2.cue", t / "d3.cue"};
    struct Case {
        // Indices count from 1 and are held within the roster: with three discs, 7 becomes 3 and 0
        // becomes 1, while 2 stays as it is. The path check therefore subtracts 1 to reach the
        // vector's element.
        int selected, index;
    } cases[] = {{7, 3}, {0, 1}, {2, 2}};
    for (const Case& c : cases) {
        // The text is a std::string here, but the third argument keeps std::apply, which takes
        // two, from being a candidate, so this call needs no parentheses around the name.
        const SettingsLocals l = apply(t, "[disc]\nselected = " + std::to_string(c.selected) + "\n", roster);
        EXPECT_EQ(l.disc_index, c.index) << c.selected;
        EXPECT_EQ(l.settings_disc_path.filename(), roster[size_t(c.index) - 1].filename()) << c.selected;
    }
    // Without a selection the remembered settings disc names its index.
    const SettingsLocals l = apply(t, "[disc]\npath = \"d2.cue\"\n", roster);
    EXPECT_EQ(l.disc_index, 2);
}

TEST(UserSettingsPhase, BiosPathFromSettingsOnlyWithoutACommandLineChoice) {
    TempFolder t;
    write_text(t / "settings.toml", "[bios]\npath = \"roms/b.bin\"\n");
    runtime_files_set_module_path_for_test((t / "zorvane-port").c_str());
    // These locals stand for a run where the command line already named a BIOS: bios_given is what
    // makes the file's path be passed over, and cli.bin must come through unchanged.
    SettingsLocals given;
    given.bios_path = "cli.bin";
    given.bios_given = true;
    apply_user_settings(t / "settings.toml", {}, 1, false, false, 1, 1, exe_dir_from_argv("x"), given);
    // Fresh locals with no BIOS given take the file's path. The relative roms/b.bin is made
    // absolute from the temporary folder, and bios_given turns true so that the path counts as
    // chosen from then on.
    SettingsLocals free;
    apply_user_settings(t / "settings.toml", {}, 1, false, false, 1, 1, exe_dir_from_argv("x"), free);
    // Cleared only after both calls, since each of them runs under the same module path.
    runtime_files_set_module_path_for_test(nullptr);
    EXPECT_EQ(given.bios_path, "cli.bin");
    EXPECT_EQ(free.bios_path, (t / "roms" / "b.bin").string());
    EXPECT_TRUE(free.bios_given);
}

TEST(RendererSettings, BackEndScaleAndEnvironment) {
    // Headless runs end on back end 0 whatever renderer was asked for, and windowed ones here on
    // 1. The ceiling goes with the back end: a headless 6x comes down to 4x, a windowed 40x to
    // 32x. Renderer 2 is Vulkan, which falls back to OpenGL and, when headless, to the software
    // back end.
    struct Case {
        bool headless;
        int renderer, scale;
        const char* line;
        int scale_after;
        int backend;  // the back end the front end is to start
    } cases[] = {
        {true, 1, 1, "kelvardin: renderer backend requested: software (headless)\n", 1, 0},
        {true, 0, 6, "kelvardin: supersampling 6x clamped to 4x (software maximum)\n", 4, 0},
        {true, 2, 1,
         "kelvardin: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n",
         1, 0},
        {false, 2, 1, "kelvardin: renderer backend requested: opengl\n", 1, 1},
        {false, 1, 40, "kelvardin: supersampling 40x clamped to 32x (opengl maximum)\n", 32, 1},
    };
    for (const Case& c : cases) {
        g_headless = c.headless;
        g_video_renderer = c.renderer;
        g_video_scale = c.scale;
        // Both streams are captured because the expected line may be on either. GoogleTest allows
        // one capture per stream at a time, so each has to be taken back before the next row
        // starts its own.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_renderer_settings(false);
        // Warnings go to stderr, the launcher's status lines to stdout.
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(g_video_requested_scale, c.scale_after);
        EXPECT_EQ(g_renderer_backend_requested, c.backend) << c.renderer;
        // Until the front end starts a context the software table draws, and nothing reports OpenGL missing.
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_EQ(out.find("requested but unavailable"), std::string::npos) << out;
    }
    // A netplay session: OpenGL presents a software raster at any scale; without OpenGL the simulation runs at 1x.
    struct NetCase {
        // Every line listed for a row has to appear, in whatever order. The escapes in the first
        // one spell a dash in UTF-8; the space after them is needed, because a hex escape goes on
        // for as long as hex digits follow and the next word begins with d.
        bool headless;
        std::vector<std::string> lines;
        int scale_after, backend, applies;
    } net_cases[] = {
        {false,
         {"kelvardin: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n",
          "kelvardin: renderer backend requested: opengl (netplay dual-raster)\n",
          "kelvardin: netplay GL present supersampling 3x (SW authority stays 1x)\n"},
         3,
         1,
         1},
        {true,
         {"kelvardin: renderer backend requested: software (netplay sim)\n",
          "kelvardin: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"},
         1,
         0,
         0},
    };
    for (const NetCase& c : net_cases) {
        // Only headless differs between the two rows; renderer 1 and scale 3 are the same. With a
        // window the 3x is kept for presenting and g_video_scale_applies is 1; without one the
        // scale falls to 1 and the flag to 0.
        g_headless = c.headless;
        g_video_renderer = 1;
        g_video_scale = 3;
        testing::internal::CaptureStdout();
        apply_renderer_settings(true);
        const std::string out = testing::internal::GetCapturedStdout();
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_EQ(g_video_requested_scale, c.scale_after) << c.headless;
        EXPECT_EQ(g_renderer_backend_requested, c.backend) << c.headless;
        EXPECT_EQ(g_video_scale_applies, c.applies) << c.headless;
    }
    g_headless = true;
    g_video_scale = 1;
    // Four values that must not be taken as written: the mode name is case-sensitive, so FXAA is
    // not fxaa; 0 slots and -4 frames end as 3 and 2; and a strength of 1.5 leaves the 0.25 set
    // below.
    ScopedEnv aa("PSX_AA_MODE", "FXAA"), slots("PSX_PRESENT_THREAD_SLOTS", "0"),
        frames("PSX_RENDER_THREAD_FRAMES", "-4"), strength("PSX_SCANLINE_STRENGTH", "1.5");
    g_video_post_aa = 1;
    g_video_scanline_strength = 0.25f;
    testing::internal::CaptureStderr();
    apply_renderer_settings(false);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("kelvardin: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n"), std::string::npos);
    EXPECT_EQ(g_video_post_aa, 1);
    EXPECT_EQ(g_present_thread_slots, 3);
    EXPECT_EQ(g_render_thread_frames, 2);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f);
    {
        // Zero is a valid strength, not a refusal, so it has to replace the 0.25 that the
        // out-of-range 1.5 left alone.
        ScopedEnv zero("PSX_SCANLINE_STRENGTH", "0");
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
        EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.0f);
    }
    g_headless = false;
}

// An output line request from the settings or the environment becomes the scale the back end is handed,
// with its status line; the environment wins over the settings.
TEST(RendererSettings, InternalResolutionSetsTheScale) {
    // The scale is the line count times ss_milli / 1000, divided by the 240 reference lines and
    // rounded up. 1080 / 240 is 4.5 and gives 5; at 1500 it is 1620 / 240 = 6.75 and gives 7; 900
    // / 240 = 3.75 gives 4. 8K needs 18, which renderer 0 holds at its maximum of 4. Native stays
    // 1 even at 4000, and display stays 1 until there is a window to measure.
    struct Case {
        int renderer, configured;
        const char* env;  // PSX_INTERNAL_RESOLUTION, null: not set
        int ss_milli, scale;
        const char* line;
    } cases[] = {
        {1, 0, "1080p", 1000, 5, "kelvardin: internal resolution 1080p (reference 240 lines): 5x requested\n"},
        {1, 0, "8k", 1000, 18, "kelvardin: internal resolution 8K (reference 240 lines): 18x requested\n"},
        {0, 0, "8k", 1000, 4, "kelvardin: internal resolution 8K (reference 240 lines): 4x requested\n"},
        {1, 720, nullptr, 1000, 3, "kelvardin: internal resolution 720p (reference 240 lines): 3x requested\n"},
        {1, 720, "1080p", 1500, 7, "kelvardin: internal resolution 1080p (reference 240 lines): 7x requested\n"},
        {1, 0, "900", 1000, 4, "kelvardin: internal resolution 900 lines (reference 240 lines): 4x requested\n"},
        {1, 0, "native", 4000, 1, "kelvardin: internal resolution Native (reference 240 lines): 1x requested\n"},
        {1, 0, "display", 1000, 1,
         "kelvardin: internal resolution Match display (reference 240 lines): measured when the game window opens\n"},
    };
    g_headless = false;
    for (const Case& c : cases) {
        ScopedEnv resolution("PSX_INTERNAL_RESOLUTION", c.env);
        g_video_renderer = c.renderer;
        // No row expects 2, so a request that failed to replace the scale would show.
        g_video_scale = 2;
        g_video_internal_res = c.configured;
        // The variable's value is kept in this global and wins over the configured one, so it is
        // cleared for each row; otherwise the 8k of the third row would still outrank the 720 of
        // the fourth, which sets no variable.
        g_video_internal_res_env = 0;
        g_video_ss_milli = c.ss_milli;
        g_video_ref_lines = 240;
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string what = std::string(c.env ? c.env : "-") + " over " + std::to_string(c.configured);
        EXPECT_EQ(g_video_requested_scale, c.scale) << what << "\n" << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << what << "\n" << out;
    }
    g_video_internal_res = 0;
    g_video_internal_res_env = 0;
    g_video_ss_milli = 1000;
    g_video_scale = 1;
    g_headless = true;
}

// The multitap's analog switch: settings.toml sets it at once; a game that locks both pads to digital turns
// it off whatever the settings said.
TEST(UserSettingsPhase, MultitapAnalogSwitch) {
    // game_mode is passed for both pads. Mode 2 with the lock forces the switch off although the
    // file says true; mode 2 without the lock, or the lock with mode 1, leaves the file's value
    // standing.
    struct Case {
        const char* toml;
        bool lock;
        int game_mode;
        bool analog;
    } cases[] = {
        {"[controller]\nmultitap_analog = false\n", false, 1, false},
        {"[controller]\nmultitap_analog = true\n", false, 2, true},
        {"[controller]\nmultitap_analog = true\np1_mode = 1\n", true, 2, false},
        {"[controller]\nmultitap_analog = true\n", true, 1, true},
    };
    for (const Case& c : cases) {
        TempFolder t;
        write_text(t / "settings.toml", c.toml);
        runtime_files_set_module_path_for_test((t / "zorvane-port").c_str());
        SettingsLocals l;
        // Starts from the opposite of the expected value, so a pass that never touches the switch
        // fails in every row.
        sio_set_multitap_analog(!c.analog);
        apply_user_settings(t / "settings.toml", {}, 2, false, c.lock, c.game_mode, c.game_mode, exe_dir_from_argv("x"),
                            l);
        runtime_files_set_module_path_for_test(nullptr);
        EXPECT_EQ(sio_get_multitap_analog(), c.analog) << c.toml << " lock " << c.lock;
    }
    sio_set_multitap_analog(true);
}

// A value settings.toml gives but its key cannot take is named on one line on stderr, with what the key
// accepts, and the setting keeps its value; other keys are still read.
TEST(UserSettingsPhase, RefusedValuesAreNamedWithWhatIsAccepted) {
    // Each row breaks one key in one way: a number out of range, an unknown word, a name in the
    // wrong case, an integer where a boolean belongs, or a rate that is not on the list. The empty
    // renderer text is the exception and must stay silent.
    const struct {
        const char* toml;
        const char* line;
    } cases[] = {
        {"[video]\ninternal_resolution = 100000\n",
         "kelvardin: settings.toml [video] internal_resolution = 100000 ignored (accepted: native, 720p, 1080p, "
         "1440p, 4k, 5k, 8k, display or a line count from 2 to 8640, or a scale from \"1x\" to \"32x\")\n"},
        {"[video]\ninternal_resolution = \"2y\"\n",
         "kelvardin: settings.toml [video] internal_resolution = \"2y\" ignored (accepted: native, 720p, 1080p, "
         "1440p, 4k, 5k, 8k, display or a line count from 2 to 8640, or a scale from \"1x\" to \"32x\")\n"},
        {"[video]\ncrt_filter = \"CRT\"\n",
         "kelvardin: settings.toml [video] crt_filter = \"CRT\" ignored (accepted: \"raw\", \"crt\", \"composite\" "
         "or \"trinitron\")\n"},
        {"[video]\nscanlines = 1\n",
         "kelvardin: settings.toml [video] scanlines = 1 ignored (accepted: true or false)\n"},
        {"[video]\nsupersampling = 33\n",
         "kelvardin: settings.toml [video] supersampling = 33 ignored (accepted: an integer from 1 to 32)\n"},
        {"[audio]\nfrequency = 22050\n",
         "kelvardin: settings.toml [audio] frequency = 22050 ignored (accepted: one of 32000, 32040, 44100 or "
         "48000)\n"},
        {"[video]\nrenderer = \"\"\n", ""},  // an empty text is no value
    };
    for (const auto& c : cases) {
        TempFolder t;
        // Known values for the keys the rows try to change, set again each time so that a refused
        // value can be seen to have left them alone.
        g_video_scale = 2;
        g_video_internal_res = 0;
        g_video_screen = 0;
        g_video_scanlines = 0;
        g_setting_records.audio.frequency = 44100;
        testing::internal::CaptureStderr();
        (apply)(t, std::string(c.toml) + "[localization]\nlanguage = \"fr\"\n");
        // Equality, not a search: one refused value gives exactly one line, and the valid language
        // key added to each file gives none.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.toml;
        EXPECT_EQ(g_video_scale, 2) << c.toml;
        EXPECT_EQ(g_video_internal_res, 0) << c.toml;
        EXPECT_EQ(g_video_screen, 0) << c.toml;
        EXPECT_EQ(g_setting_records.audio.frequency, 44100) << c.toml;
    }
    TempFolder t;
    // The language comes back in the returned locals, which shows that the refused key before it
    // did not stop the reading.
    EXPECT_EQ(apply(t, "[video]\ncrt_filter = \"bad\"\n[localization]\nlanguage = \"fr\"\n").language, "fr");
}

// internal_resolution also takes a scale: "2x" is the internal scale 2 with no line request over it.
TEST(UserSettingsPhase, InternalResolutionAsAScale) {
    TempFolder t;
    // An old line request, so that clearing it to 0 is visible. When the key holds a real line
    // count instead, as in the second file, it is kept beside the scale from supersampling.
    g_video_internal_res = 1080;
    apply(t, "[video]\ninternal_resolution = \"2x\"\n");
    EXPECT_EQ(g_video_scale, 2);
    EXPECT_EQ(g_video_internal_res, 0);
    apply(t, "[video]\nsupersampling = 3\ninternal_resolution = \"720p\"\n");
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_video_internal_res, 720);
    g_video_internal_res = 0;
    g_video_scale = 1;
}

// crt_filter in settings.toml changes the picture: the screen-colour model reaches the GPU's display output.
TEST(RendererSettings, CrtFilterChangesThePicture) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    // Each 5-bit channel of 0x4210 is 16, and the raw model turns that into 16 * 8 = 128, or 0x80,
    // which is where the expected 0x808080 comes from.
    vram[0] = 0x4210;  // a mid grey
    GpuDisplayInfo info{};
    // Reads the top left pixel through the GPU's display conversion and packs it as 0xRRGGBB, so
    // two screen models can be compared as single numbers.
    auto pixel = [&] {
        uint8_t r, g, b;
        gpu_display_pixel_rgb_in(vram.data(), &info, 0, 0, &r, &g, &b);
        return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    };
    // Unset for the whole test, so a PSX_SCREEN in the caller's environment cannot stand in for
    // the file's crt_filter.
    ScopedEnv screen("PSX_SCREEN", nullptr);
    g_headless = true;
    TempFolder t;
    // Two steps each time: the settings pass reads crt_filter from the file, then
    // apply_renderer_settings runs, and only after both is the pixel read. The second file
    // replaces the first in the same folder.
    apply(t, "[video]\ncrt_filter = \"raw\"\n");
    testing::internal::CaptureStdout();
    apply_renderer_settings(false);
    testing::internal::GetCapturedStdout();
    const uint32_t raw = pixel();
    EXPECT_EQ(raw, 0x808080u);
    apply(t, "[video]\ncrt_filter = \"crt\"\n");
    testing::internal::CaptureStdout();
    apply_renderer_settings(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: screen-colour model crt\n"), std::string::npos) << out;
    EXPECT_NE(pixel(), raw) << "the crt model must change the picture";
    // The GPU holds its own screen kind apart from the setting, so both are put back; otherwise
    // later tests would read pixels through the crt model.
    gpu_set_screen_kind(0);
    g_video_screen = 0;
}

// PSX_SUPERSAMPLE takes what the supersampling parser takes ("2x" too); hexadecimal and exponent forms are
// not factors, and the warning goes to stderr.
TEST(RendererSettings, SupersampleFromTheEnvironment) {
    // Factors are kept in thousandths, so 1.5 becomes 1500. The range ends at 4.0, which makes
    // 4.001 one step too many. The C library's strtod would read both 0x2 and 2e0 as 2, so these
    // rows fail if the parser relies on it alone.
    const struct {
        const char* value;
        int milli;
        bool refused;
    } cases[] = {
        {"2x", 2000, false}, {"1.5", 1500, false}, {"0x2", 1000, true}, {"2e0", 1000, true}, {"4.001", 1000, true}};
    g_headless = true;
    for (const auto& c : cases) {
        ScopedEnv e("PSX_SUPERSAMPLE", c.value);
        g_video_ss_milli = 1000;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_video_ss_milli, c.milli) << c.value;
        // Compares whether the warning was found with whether it was expected, so an accepted
        // value that still printed it fails as well.
        EXPECT_EQ(out.find(std::string("kelvardin: PSX_SUPERSAMPLE=") + c.value + " not understood (1.0..4.0)\n") !=
                      std::string::npos,
                  c.refused)
            << out;
    }
    g_video_ss_milli = 1000;
    g_video_scale = 1;
}

// game.toml's values land first, then what settings.toml gives over them; a value only game.toml has stays.
TEST(UserSettingsPhase, GameValuesThenSettingsValuesLand) {
    KelvardinV4::RuntimeConfig rt;
    rt.crt_filter = 2;
    rt.scanline_strength = 0.75;
    // The field is signed while the global is a 32-bit unsigned address: -8 wraps to 2^32 - 8,
    // which is 0xFFFFFFF8.
    rt.fmv_skip_total_table = -8;
    rt.spu_hq = true;
    rt.supersampling = 3;
    rt.internal_resolution = 1080;
    rt.aspect_ratio_num = 16;
    rt.aspect_ratio_den = 9;
    rt.depth24_trailing_margin = 12;
    rt.buffer_ms = 90;
    video_settings_from_game(rt);
    EXPECT_EQ(g_setting_records.audio.buffer_ms, 90) << "the audio record the stream is opened with";
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(g_video_depth24_trailing_margin, 12) << "the 24-bit picture's margin";
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.75f);
    EXPECT_EQ(g_fmv_skip_total_table, 0xFFFFFFF8u) << "an address keeps the file's 32 bits";
    EXPECT_TRUE(g_setting_records.audio.spu_hq);
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_video_aspect_num, 16);
    TempFolder t;
    testing::internal::CaptureStdout();
    // Overrides two of the game's values, the screen model from 2 to 3 and spu_hq from true to
    // false. The file names neither the scanline strength nor a scale, so the game's 0.75 and 1080
    // must survive.
    apply(t, "[video]\ncrt_filter = \"trinitron\"\n[audio]\nspu_hq = false\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_screen, 3);
    EXPECT_FALSE(g_setting_records.audio.spu_hq);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.75f);
    EXPECT_EQ(g_video_internal_res, 1080) << "no scale given: the game's line request stays";
    apply(t, "[video]\nsupersampling = 2\n[audio]\nfrequency = 48000\n");
    EXPECT_EQ(g_setting_records.audio.frequency, 48000) << "the rate the audio stream is opened at";
    EXPECT_EQ(g_video_scale, 2);
    EXPECT_EQ(g_video_internal_res, 0) << "a scale of the user's replaces the game's line request";
    // A default configuration puts the game's values back for later tests; the two globals after
    // it are reset by hand.
    video_settings_from_game(KelvardinV4::RuntimeConfig{});
    g_fmv_skip_total_table = 0;
    g_setting_records.audio.frequency = 44100;
}

// The variables read before the scale is fixed: each lands where its consumer reads it (the ones kept apart
// from the files' value in their own variable), and a value none of them takes is named on stderr and leaves
// what was there.
TEST(RendererSettings, VideoVariablesBeforeTheScale) {
    const struct {
        const char* name;
        const char* value;
        // Points at the global the variable should land in, so one loop can check them all. For a
        // refused row only the value from before counts, and the expected column is not read.
        int* variable;
        int expected;
        const char* refusal;  // null: taken
    } cases[] = {
        {"PSX_INTERNAL_RESOLUTION", "1440p", &g_video_internal_res_env, 1440, nullptr},
        {"PSX_INTERNAL_RESOLUTION", "huge", &g_video_internal_res_env, 0,
         "kelvardin: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
         "lines)\n"},
        {"PSX_DYNRES", "1", &g_video_dynres_env, 1, nullptr},
        {"PSX_DYNRES", "0", &g_video_dynres_env, 0, nullptr},
        {"PSX_DYNRES_MIN", "display", &g_video_dynres_min_env, -1, nullptr},
        {"PSX_DYNRES_MIN", "1", &g_video_dynres_min_env, 0,
         "kelvardin: PSX_DYNRES_MIN=1 not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n"},
        {"PSX_AA_MODE", "fxaa_hq", &g_video_post_aa, 2, nullptr},
    };
    g_headless = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Reset for each row so that no earlier one carries over. The dynamic resolution variable
        // starts at -1 because 0 and 1 are both real answers; from 0, a PSX_DYNRES=0 that was
        // never read would look the same as one that was.
        g_video_internal_res_env = 0, g_video_dynres_env = -1, g_video_dynres_min_env = 0, g_video_post_aa = 0;
        // Taken after the reset and before the variable is set, so it is the value a refusal has
        // to leave in place.
        const int before = *c.variable;
        ScopedEnv e(c.name, c.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*c.variable, c.refusal ? before : c.expected);
        // A taken value must also print no refusal, so both outcomes check stderr.
        if (c.refusal)
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("not understood"), std::string::npos) << err;
    }
    g_video_internal_res_env = 0, g_video_dynres_env = -1, g_video_dynres_min_env = 0, g_video_post_aa = 0;
    g_video_scale = 1;
}

// The OpenGL renderer's record is what game.toml, settings.toml and the environment gave, weighed by the table:
// the environment over the files, the files' value where no variable is set.
TEST(RendererSettings, RendererRecordFromTheFilesAndTheEnvironment) {
    KelvardinV4::RuntimeConfig rt;
    rt.pgxp_depth_buffer = true;
    rt.anisotropic_filtering = 4;
    rt.dithering = 2;
    rt.pgxp_depth_threshold = 100.0;
    rt.texture_lod = 1;
    rt.texture_window_batching = true;
    video_settings_from_game(rt);
    g_headless = true;
    {
        // One variable competes with the file, anisotropy 8 over 4, and two set values that rt
        // leaves at their defaults. They end with this block, but the record filled during the
        // call stays and is read afterwards.
        ScopedEnv aniso("PSX_ANISO", "8"), seam("PSX_PGXP_SEAM", "2"), blend("PSX_ACCURATE_BLENDING", "0");
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
    }
    const KelvardinV4::RendererSettings& r = g_setting_records.renderer;
    EXPECT_TRUE(r.pgxp_depth);
    EXPECT_EQ(r.anisotropy, 8);
    EXPECT_EQ(r.pgxp_seam, 2);
    EXPECT_FALSE(r.accurate_blending);
    EXPECT_EQ(r.dithering, 2);
    EXPECT_EQ(r.texture_lod, 1);
    EXPECT_FLOAT_EQ(r.pgxp_depth_threshold, 100.0f);
    EXPECT_FALSE(r.fmv_chroma_smoothing);
    EXPECT_TRUE(r.texture_window_batching);
    EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1u) << "the record reaches the renderer";
    {
        // Only this variable is set now. The file's value is still true, so the 0 read back from
        // the renderer can come only from the environment.
        ScopedEnv batch("PSX_GL_TEXWIN_BATCH", "0");
        testing::internal::CaptureStdout();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(gl_renderer_get_texture_window_batching(), 0u) << "the variable over the file";
    video_settings_from_game(KelvardinV4::RuntimeConfig{});
    // Read with no apply_renderer_settings call in between: video_settings_from_game writes the
    // renderer record itself.
    EXPECT_EQ(g_setting_records.renderer.anisotropy, 1) << "the game's default lands again";
    g_video_scale = 1;
}

// PSX_FRAME_GEN_METHOD over the files' method: a name lands, an empty value keeps the files' value silently,
// anything else keeps it and is named on stderr.
TEST(RendererSettings, FrameGenerationMethodFromTheEnvironment) {
    const struct {
        // The method starts at 1, so redraw is seen to change it to 0, while the empty value and
        // the wrongly capitalised Redraw are seen to leave it at 1. Only the latter is named on
        // stderr.
        const char* value;
        int method;
        bool named;
    } cases[] = {{"reprojection", 1, false}, {"redraw", 0, false}, {"", 1, false}, {"Redraw", 1, true}};
    g_headless = true;
    for (const auto& c : cases) {
        g_frame_generation_method = 1;
        ScopedEnv e("PSX_FRAME_GEN_METHOD", c.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_renderer_settings(false);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_frame_generation_method, c.method) << c.value;
        EXPECT_EQ(err.find(std::string("kelvardin: PSX_FRAME_GEN_METHOD=") + c.value +
                           " ignored (redraw|reprojection)\n") != std::string::npos,
                  c.named)
            << c.value << ": " << err;
    }
    g_frame_generation_method = 0;
    g_video_scale = 1;
}
