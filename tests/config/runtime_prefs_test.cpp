// The preference blocks of game.toml: defaults, values, range checks and their exact messages.
#include "config/game_config.h"
#include "config/settings_table.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::kBaseGame;
using cfgtest::ScratchDir;
using cfgtest::thrown;

namespace {

// Fixture for tests that append a tail to the valid kBaseGame text, write it as game.toml in a
// scratch folder and load it. load() is for tails that must be accepted and error() for those that
// must be refused. Both write the same file, so each call replaces the text of the one before and
// no setting carries over.
class Prefs : public ::testing::Test {
protected:
    ScratchDir dir;
    // Returns only the runtime part. A refused tail throws out of here and fails the test, so
    // expected refusals go through error().
    RuntimeConfig load(const std::string& tail) {
        dir.write("game.toml", std::string(kBaseGame) + tail);
        return load_game_config(dir.path() / "game.toml").runtime;
    }
    // Gives the text of the exception, or an empty string when the file loads.
    std::string error(const std::string& tail) {
        dir.write("game.toml", std::string(kBaseGame) + tail);
        return thrown([&] { load_game_config(dir.path() / "game.toml"); });
    }
    struct Case {
        std::string tail;
        std::string message;  // "" = loads
    };
    // Compares whole messages, so a changed word, bound or echoed value in the loader shows up
    // here; the tail is printed to identify the case.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(error(c.tail), c.message) << c.tail;
    }
};

// A mode or number is filled in even when its block is absent, so the value alone cannot tell
// whether the file gave it. The has_ flags carry that: the timing mode reads "stock" while
// has_tamblin_timing is false.
TEST_F(Prefs, NoBlocksGiveTheDefaults) {
    const RuntimeConfig r = load("");
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.zidizedo);
    EXPECT_TRUE(r.bios_hle);
    EXPECT_TRUE(r.hle_scheduler);
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.aspect_ratio_num, 4);
    EXPECT_EQ(r.aspect_ratio_den, 3);
    EXPECT_EQ(r.buffer_ms, 180);
    // Stored in thousandths, so 1000 is a factor of 1.0.
    EXPECT_EQ(r.supersample, 1000);
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    // 0 means that no number of lines was asked for; it differs from 1, which 'native' gives.
    EXPECT_EQ(r.internal_resolution, 0);
    EXPECT_EQ(r.pgxp_tolerance, 0.5);
    EXPECT_EQ(r.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(r.tamblin_timing.mode, "stock");
    EXPECT_FALSE(r.has_tamblin_timing);
    EXPECT_EQ(r.guest_cycle_scale, 1);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.multitap_port, 1);
    EXPECT_TRUE(r.multitap);
    EXPECT_FALSE(r.has_pad_modes);
    EXPECT_TRUE(r.offer_frame_interpolation);
}

// One file covers many keys at once, including those whose text is changed on the way in: names
// put in lower case, paths resolved, hexadecimal strings turned into numbers.
TEST_F(Prefs, LocalizationAndRuntimeValues) {
    RuntimeConfig r = load("[localization]\nlanguage = 'de'\ndefault = 'fr'\n"
                           "languages = [{code = 'en'}, {label = 'x'}, {code = '', label = 'y'}, "
                           "{code = 'fr', label = 'French'}]\n"
                           "[runtime]\nlanguage = 'ja'\ndebug_port = 65535\ncontroller = 'DualShock'\n"
                           "memcard_dir = 'cards'\ndisc_speed = 'whatever'\ninstant_max_per_frame = 4096\n"
                           "overlay_autocompile_cmd = ''\noverlay_autocompile_cmd_tcc = 'tcc'\nturbo_loads = false\n"
                           "overlay_region_floor = 0x80010000\noverlay_native_block = ['1', 'ffffffff']\n"
                           "overlay_capture_persist_dir = 'a//b/'\n");
    // Three keys compete here. [runtime] language beats [localization] default, which beats
    // [localization] language; the load of 'de' and 'fr' further down shows the lower two without
    // the first.
    EXPECT_EQ(r.language, "ja");
    // Of the four entries, the one without a code and the one with an empty code are dropped. An
    // entry without a label takes its code as label, as 'en' does.
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].code, "en");
    EXPECT_EQ(r.languages[0].label, "en");
    EXPECT_EQ(r.languages[1].label, "French");
    EXPECT_TRUE(r.has_debug_port);
    EXPECT_EQ(r.debug_port, 65535);
    EXPECT_EQ(r.controller, "dualshock");
    // A relative folder is resolved against the folder that holds game.toml, not the working
    // directory.
    EXPECT_EQ(r.memcard_dir, dir.path() / "cards");
    // The loader keeps this text as it stands and does not check it against a list of names.
    EXPECT_EQ(r.disc_speed, "whatever");
    EXPECT_EQ(r.instant_max_per_frame, 4096);
    // An empty command counts as not given, so its flag stays false.
    EXPECT_FALSE(r.has_overlay_autocompile_cmd);
    EXPECT_TRUE(r.has_overlay_autocompile_cmd_tcc);
    // The flag records that the key was present; the value given was false.
    EXPECT_TRUE(r.has_turbo_loads);
    // The range applies to the physical address, here 0x10000, the lowest allowed, but the stored
    // value keeps its segment prefix.
    EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
    // The entries are read as hexadecimal without needing a 0x prefix.
    EXPECT_EQ(r.overlay_native_block, (std::vector<uint32_t>{1, 0xFFFFFFFFu}));

    EXPECT_EQ(load("[localization]\nlanguage = 'de'\ndefault = 'fr'\n").language, "fr");
    // The address may also be written as a string.
    r = load("[runtime]\noverlay_region_floor = '0xA0010000'\n");
    EXPECT_EQ(r.overlay_region_floor, 0xA0010000u);
    EXPECT_EQ(load("[runtime]\noverlay_region_floor = 0x7FFFFF\n").overlay_region_floor, 0x7FFFFFu);
}

TEST_F(Prefs, RuntimeMessages) {
    // The refused address follows this text as eight hexadecimal digits, or in decimal when it is
    // negative.
    const std::string floor =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    run({
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = 'Analog'\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_region_floor = 0x8000\n", floor + "0x00008000"},
        {"[runtime]\noverlay_region_floor = 0x800000\n", floor + "0x00800000"},
        {"[runtime]\noverlay_region_floor = -1\n", floor + "-1"},
        {"[runtime]\noverlay_capture_persist_dir = 'caches/overlay'\n", ""},
        {"[runtime]\noverlay_capture_persist_dir = ''\n", ""},
        {"[runtime]\noverlay_capture_persist_dir = 'C:/x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '/x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\\\x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = 'a/../b'\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
    });
    // A language without a list of languages is enough; the block loads.
    EXPECT_EQ(error("[localization]\nlanguage = 'x'\n").size(), 0u);
    // A block that is not a table fails on its first key lookup.
    dir.write("game.toml", std::string("localization = 'x'\n") + kBaseGame);
    // The key stands before the base text because after a table header it would belong to that
    // table, which is why error() cannot build this file. The message comes from the TOML library,
    // so only its start is matched.
    EXPECT_NE(thrown([&] { load_game_config(dir.path() / "game.toml"); }).find("toml::value::contains(key): "),
              std::string::npos);
}

// A route is identified by its arm_lba together with its first LBA. The first two routes share arm
// 100 and LBA 201, but start at 200 and 201 and so are not duplicates.
TEST_F(Prefs, WarmCdRoutes) {
    RuntimeConfig r = load("[runtime]\nwarm_cd_routes = [{arm_lba = 100, lbas = [200, 201]}, "
                           "{arm_lba = 100, lbas = [201], instant_max_per_frame = 7}]\n");
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);
    // 32 is the default when a route does not give its own limit.
    EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 7);
    EXPECT_EQ(r.warm_cd_routes[0].lbas, (std::vector<int32_t>{200, 201}));

    // Lists at and just past the limits: 16 routes are allowed and 17 are not, and 65 LBAs are one
    // more than a route may hold.
    std::string sixteen, seventeen, lbas65;
    for (int i = 0; i < 17; ++i) {
        // Each route gets its own arm_lba, so the count is what gets refused and not a duplicate.
        const std::string route = "{arm_lba = " + std::to_string(i) + ", lbas = [1]}";
        if (i < 16) sixteen += (i ? ", " : "") + route;
        seventeen += (i ? ", " : "") + route;
    }
    for (int i = 0; i < 65; ++i) lbas65 += (i ? ", " : "") + std::to_string(i);
    // Arm 99 lies outside the 0..15 used by the array, so the single table duplicates none of its
    // routes.
    r = load("[runtime.warm_cd_route]\narm_lba = 99\nlbas = [1]\n[runtime]\nwarm_cd_routes = [" + sixteen + "]\n");
    EXPECT_EQ(r.warm_cd_routes.size(), 17u);  // the deprecated table comes on top of the array's 16

    // The entry number in a message counts from 0, so the second of two equal routes is "entry 1".
    // A value that is no array gets the same message as an empty array. LBAs are stored as
    // int32_t, and 2147483648 is one past its maximum.
    run({
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [" + seventeen + "]\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 5\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [5]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 100, lbas = [200, 201]}, {arm_lba = 100, lbas = [200]}]\n",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [" + lbas65 + "]}]\n",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[runtime]\nwarm_cd_routes = [{lbas = [1]}]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = -1, lbas = [1]}]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [2147483648]}]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1], instant_max_per_frame = 4097}]\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime.warm_cd_route]\narm_lba = 1\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
    });
}

TEST_F(Prefs, TimingBlocks) {
    // An empty block still counts as given, although its mode stays at the default.
    RuntimeConfig r = load("[tamblin_timing]\n");
    EXPECT_TRUE(r.has_tamblin_timing);
    EXPECT_EQ(r.tamblin_timing.mode, "stock");
    r = load("[tamblin_timing]\nmode = 'Fast'\nextra_early = 60\n"
             "[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
             "guest_cycle_scale_gate = {addr = 0x800F0000, value = 3}\n");
    EXPECT_EQ(r.tamblin_timing.mode, "fast");
    EXPECT_EQ(r.tamblin_timing.extra_early, 60);
    EXPECT_EQ(r.guest_cycle_scale, 64);
    // A gate may be a single table instead of an array, and then gives one predicate.
    ASSERT_EQ(r.guest_cycle_scale_gate.size(), 1u);
    // A predicate without size and mask compares a whole 32-bit word.
    EXPECT_EQ(r.guest_cycle_scale_gate[0].size, 4u);
    EXPECT_EQ(r.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    // Unlike warm_cd_routes, an empty gate list is accepted and simply leaves no predicates.
    EXPECT_TRUE(load("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gate.empty());

    // One more predicate than the 8 allowed. Each is valid in itself, so only the count can be
    // refused.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += std::string(i ? ", " : "") + "{addr = 0, value = 0}";
    // A bad size, a misaligned address and an address outside RAM all share this message.
    const std::string gate_addr =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // Address 0x80000001 passes with size 1, but fails with size 2 and with the default size of 4,
    // as it is a multiple of neither. 0x00800000 is the first byte past the 8 MiB window, while
    // 0xA01FFFFC is an aligned word reached through KSEG1. The value 4294967296 is 2^32, one more
    // than fits 32 bits.
    run({
        {"[tamblin_timing]\nextra_early = 61\n", "[tamblin_timing] extra_early out of range (0..60): 61"},
        {"[tamblin_timing]\nextra_late = -1\n", "[tamblin_timing] extra_late out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = -2\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale_gate = [" + nine + "]\n",
         "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80000001, value = 0, size = 1}\n", ""},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80000001, value = 0, size = 2}\n", gate_addr},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80000001, value = 0}\n", gate_addr},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0, value = 0, size = 3}\n", gate_addr},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x00800000, value = 0, size = 1}\n", gate_addr},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0xA01FFFFC, value = 0}\n", ""},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0, value = 4294967296}\n",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
    });
    // A missing value is reported by the TOML library's own lookup, so only the part that names
    // the key is matched.
    EXPECT_NE(error("[timing]\nguest_cycle_scale_gate = {addr = 0}\n").find("key \"value\" not found"),
              std::string::npos);
}

TEST_F(Prefs, VideoAndAudioValues) {
    // Each line is loaded alone under [video], so a check sees one setting against the defaults.
    // Names become the integer codes kept in the record: for internal_resolution, 'display' is -1,
    // 'native' is 1, and anything else is a number of lines. Supersample is stored in thousandths,
    // so 1.25 becomes 1250. Scanline strength is clamped to 0..1 instead of refused: 3 gives 1.0
    // and -1.5 gives 0.0. The movie id 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1.
    struct Case {
        const char* toml;
        std::function<bool(const RuntimeConfig&)> check;
    } cases[] = {
        {"internal_resolution = 'native'", [](const RuntimeConfig& r) { return r.internal_resolution == 1; }},
        {"internal_resolution = '4K'", [](const RuntimeConfig& r) { return r.internal_resolution == 2160; }},
        {"internal_resolution = 'display'", [](const RuntimeConfig& r) { return r.internal_resolution == -1; }},
        {"internal_resolution = 720", [](const RuntimeConfig& r) { return r.internal_resolution == 720; }},
        {"internal_resolution = '720'", [](const RuntimeConfig& r) { return r.internal_resolution == 720; }},
        {"internal_resolution = 8640", [](const RuntimeConfig& r) { return r.internal_resolution == 8640; }},
        // A scale instead of lines: the internal scale itself, with no line request over it.
        {"internal_resolution = '2x'",
         [](const RuntimeConfig& r) { return r.supersampling == 2 && r.internal_resolution == 0; }},
        {"dynamic_resolution_min = '1080p'", [](const RuntimeConfig& r) { return r.dynamic_resolution_min == 1080; }},
        {"supersample = 1.25", [](const RuntimeConfig& r) { return r.supersample == 1250; }},
        {"supersample = 2", [](const RuntimeConfig& r) { return r.supersample == 2000; }},
        {"supersample = 4.0", [](const RuntimeConfig& r) { return r.supersample == 4000; }},
        {"bloom = 2", [](const RuntimeConfig& r) { return r.bloom == 2.0f; }},
        {"texture_filtering = 'xbr'", [](const RuntimeConfig& r) { return r.texture_filtering == 3; }},
        {"dithering = 'scaled'", [](const RuntimeConfig& r) { return r.dithering == 1; }},
        {"dithering = 'fine'", [](const RuntimeConfig& r) { return r.dithering == 2; }},
        {"vsync = 'vsync'", [](const RuntimeConfig& r) { return r.vsync == 1; }},
        {"vsync = 'immediate'", [](const RuntimeConfig& r) { return r.vsync == 0; }},
        {"vsync = 'adaptive'", [](const RuntimeConfig& r) { return r.vsync == -1; }},
        {"vsync = 'vrr'", [](const RuntimeConfig& r) { return r.vsync == 2; }},
        {"frame_interpolation_fps = 0", [](const RuntimeConfig& r) { return r.frame_interpolation_fps == 0; }},
        {"frame_interpolation_fps = 90", [](const RuntimeConfig& r) { return r.frame_interpolation_fps == 90; }},
        {"scanline_strength = 3", [](const RuntimeConfig& r) { return r.scanline_strength == 1.0; }},
        {"scanline_strength = -1.5", [](const RuntimeConfig& r) { return r.scanline_strength == 0.0; }},
        {"fmv_skip_no_xa_hold = 4", [](const RuntimeConfig& r) { return r.fmv_skip_no_xa_hold == 4; }},
        {"fmv_skip_no_xa_hold = 3600", [](const RuntimeConfig& r) { return r.fmv_skip_no_xa_hold == 3600; }},
        {"fmv_skip_movie_id = 4294967297", [](const RuntimeConfig& r) { return r.fmv_skip_movie_id == 1; }},
        {"aspect_ratio = '16:9'",
         [](const RuntimeConfig& r) { return r.aspect_ratio_num == 16 && r.aspect_ratio_den == 9; }},
        {"aspect_ratio = '32:9'", [](const RuntimeConfig& r) { return r.aspect_ratio_num == 32; }},
        {"post_shader = ''", [](const RuntimeConfig& r) { return r.post_shader.empty(); }},
        {"pgxp_tolerance = 2", [](const RuntimeConfig& r) { return r.has_pgxp_tolerance && r.pgxp_tolerance == 2.0; }},
        {"pgxp_position_fallback = false",
         [](const RuntimeConfig& r) { return r.has_pgxp_position_fallback && !r.pgxp_position_fallback; }},
        {"renderer = 'software'", [](const RuntimeConfig& r) { return r.renderer == 0; }},
        {"anisotropic_filtering = 16", [](const RuntimeConfig& r) { return r.anisotropic_filtering == 16; }},
        {"crt_filter = 'trinitron'", [](const RuntimeConfig& r) { return r.crt_filter == 3; }},
        {"pgxp_seam = 'wide'", [](const RuntimeConfig& r) { return r.pgxp_seam == 2; }},
        {"frame_generation_method = 'reprojection'",
         [](const RuntimeConfig& r) { return r.frame_generation_method == 1; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(load(std::string("[video]\n") + c.toml + "\n"))) << c.toml;
    // A shader path is resolved against the folder of game.toml, whereas the empty one in the
    // table above stays empty and does not turn into that folder.
    EXPECT_EQ(load("[video]\npost_shader = 'shaders/crt.glsl'\n").post_shader, dir.path() / "shaders/crt.glsl");
    // 30 and 500 are the two ends of the allowed range; the next test refuses 29 and 501.
    EXPECT_EQ(load("[audio]\nbuffer_ms = 30\nspu_hq = true\n").buffer_ms, 30);
    EXPECT_EQ(load("[audio]\nbuffer_ms = 500\n").buffer_ms, 500);
}

TEST_F(Prefs, VideoAndAudioMessages) {
    // Shared by numbers, strings and wrong types, because the key accepts several forms and the
    // message lists them without echoing the value.
    const std::string ir =
        "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
    // Most numbers sit just past a limit. Lines given as 1 are refused although 'native' is stored
    // as 1. A scale such as '2x' belongs to internal_resolution only, so dynamic_resolution_min
    // refuses it. Supersample 4.0005 is refused although cutting it to thousandths would give
    // 4000, so the range must be tested on the value as written. NaN compares false with
    // everything, so a plain "below or above" test would let it through. Choice names are
    // case-sensitive here: 'FXAA', 'OpenGL' and 'On' fail and are echoed as typed.
    run({
        {"[video]\ninternal_resolution = 1\n", ir},
        {"[video]\ninternal_resolution = '1'\n", ir},
        {"[video]\ninternal_resolution = 8641\n", ir},
        {"[video]\ninternal_resolution = true\n", ir},
        {"[video]\ninternal_resolution = '33x'\n", ir},
        {"[video]\ndynamic_resolution_min = '2x'\n", "[video] dynamic_resolution_min must be native, 720p, 1080p, "
                                                     "1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ndynamic_resolution_min = 'huge'\n", "[video] dynamic_resolution_min must be native, 720p, 1080p, "
                                                       "1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
        {"[video]\ndepth24_trailing_margin = 65\n", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"[video]\nresolution_reference_lines = 119\n",
         "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"[video]\nsupersample = 4.0005\n", "[video] supersample out of range (1.0..4.0): 4.0005"},
        {"[video]\nsupersample = 0.999\n", "[video] supersample out of range (1.0..4.0): 0.999"},
        {"[video]\nbloom = -0.1\n", "[video] bloom out of range (0.0..2.0): -0.1"},
        {"[video]\nbloom = nan\n", "[video] bloom out of range (0.0..2.0): nan"},
        {"[video]\nantialiasing_mode = 'FXAA'\n",
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"[video]\ntexture_filtering = 'linear'\n",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": linear"},
        {"[video]\nfmv_filter = 'x'\n",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
        {"[video]\nrenderer = 'OpenGL'\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ntexture_lod = 'on'\n", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"[video]\nanisotropic_filtering = 0\n", "[video] anisotropic_filtering must be 1..16: 0"},
        {"[video]\nanisotropic_filtering = -1\n", "[video] anisotropic_filtering must be 1..16: -1"},
        {"[video]\ndithering = 'x'\n", "[video] dithering must be \"on\", \"fine\" or \"off\": x"},
        {"[video]\npgxp_seam = 'x'\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = 'x'\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": x"},
        {"[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_generation_method = 'x'\n",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
        {"[video]\nvsync = 'On'\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -5\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = '1:1'\n", "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider "
                                            "than 32:9 (e.g. \"4:3\", \"16:9\"): 1:1"},
        {"[video]\naspect_ratio = '33:9'\n", "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider "
                                             "than 32:9 (e.g. \"4:3\", \"16:9\"): 33:9"},
        {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
    });
    // A value of the wrong type is refused by the TOML library, not by the loader's range checks.
    // Which accessor is named depends on how the loader reads the key, and the rest of the
    // library's text is not pinned.
    EXPECT_NE(error("[video]\nbloom = 'high'\n").find("toml::value::cast: "), std::string::npos);
    EXPECT_NE(error("[video]\npgxp_tolerance = 'x'\n").find("toml::value::as_floating(): "), std::string::npos);
    EXPECT_NE(error("[video]\nwindow_width = '1280'\n").find("toml::value::as_integer(): "), std::string::npos);
}

// Mode 1 is analog and 2 is digital. Several keys can set the same pad, and the one read last wins
// whatever their order in the file: p2_analog first, then default_mode, then p2_mode.
TEST_F(Prefs, ControllerBlock) {
    RuntimeConfig r = load("[controller]\ndefault_mode = 'DIGITAL'\np2_analog = true\n");
    EXPECT_EQ(r.p1_mode, 2);
    EXPECT_EQ(r.p2_mode, 2);  // default_mode is read after p2_analog
    EXPECT_TRUE(r.has_pad_modes);
    // The same file with p2_mode added: p2_analog gives 1, default_mode turns it into 2, and
    // p2_mode sets it back to 1.
    EXPECT_EQ(load("[controller]\ndefault_mode = 'DIGITAL'\np2_analog = true\np2_mode = 'analog'\n").p2_mode, 1);
    // The boolean form applies to both pads, and false means digital.
    r = load("[controller]\ndefault_analog = false\n");
    EXPECT_EQ(r.p1_mode, 2);
    EXPECT_EQ(r.p2_mode, 2);
    r = load("[controller]\np1_mode = 'dualshock'\np1_device = ''\np2_device = 'pad0'\ndeadzone = 32767\n"
             "anti_deadzone = 0\nmultitap_port = 2\nmultitap = false\ndirect_shortcut_button = 5\n");
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_TRUE(r.has_pad_modes);
    // An empty device name counts as not given, so the flag stays false.
    EXPECT_FALSE(r.has_p1_device);
    EXPECT_TRUE(r.has_p2_device);
    EXPECT_EQ(r.deadzone, 32767);
    // An explicit 0 still counts as given.
    EXPECT_TRUE(r.has_anti_deadzone);
    EXPECT_EQ(r.multitap_port, 2);
    EXPECT_TRUE(r.has_multitap);
    EXPECT_FALSE(r.multitap);
    // A button that is not a string is read as empty without an error, which is accepted here
    // because no direct_shortcut asks for one.
    EXPECT_EQ(r.direct_shortcut_button, "");
    r = load("[controller]\ndirect_shortcut = 'fast_forward_toggle'\ndirect_shortcut_button = 'back'\n");
    EXPECT_EQ(r.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(r.direct_shortcut_button, "back");

    // 'rewind' is a valid shortcut but needs a button. 'Rewind' has one and still fails, because
    // shortcut names are case-sensitive, unlike the pad modes. An empty shortcut is refused as an
    // unknown name and does not count as unset.
    run({
        {"[controller]\np1_mode = 'hybrid'\n", "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a "
                                               "game-owned mod policy, not a game.toml value. "
                                               "Use \"analog\" or \"digital\" here."},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
        {"[controller]\nanti_deadzone = 32768\n", "[controller] anti_deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\ndirect_shortcut = 'rewind'\n", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\ndirect_shortcut = 'Rewind'\ndirect_shortcut_button = 'a'\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"[controller]\ndirect_shortcut = ''\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ''"},
    });
}

// Every key the settings table reads in game.toml lands in its record field (and sets the field's presence flag),
// so a key added to the table is read without another line in the loader.
TEST_F(Prefs, EveryTableKeyLandsInItsField) {
    // A record that no file has touched supplies the value each case must differ from.
    const RuntimeConfig defaults;
    for (const char* section : {"video", "audio", "runtime", "timing", "tamblin_timing", "controller"}) {
        for (const SettingDesc* row : setting_game_rows(section)) {
            // Rows without a record field for game.toml have nothing to compare.
            if (!row->game.set()) continue;
            const double before = row->game.value(defaults);
            std::string text;
            double expected = 0;
            // Picks for each kind a legal value that differs from the default. A kind that sets
            // only expected leaves text empty and has it written out as a whole number after the
            // switch.
            switch (row->kind) {
            case SettingKind::Boolean:
                expected = before ? 0 : 1;
                text = expected ? "true" : "false";
                break;
            case SettingKind::Integer:
                // Takes the upper end of the range, or the lower one when the default already is
                // the upper. For buffer_ms, with range 30..500 and default 180, that gives 500.
                expected = double(row->max) == before ? double(row->min) : double(row->max);
                break;
            // The smallest nonzero value such a key accepts.
            case SettingKind::ZeroOrAtLeast: expected = double(row->min); break;
            case SettingKind::Choice:
                for (const SettingChoice& c : row->choices)
                    if (c.code != before) {
                        // The first choice whose code is not the default's. The break below leaves
                        // only the loop over the choices; the one after it leaves the switch.
                        text = std::string("'") + c.name + "'";
                        expected = c.code;
                        break;
                    }
                break;
            // Neither resolution default, 0 or 720, equals 1080.
            case SettingKind::Resolution: expected = 1080; break;
            case SettingKind::Number:
                text = "1.5";
                // Rows flagged kThousandths store 1000 times the number in the file, so 1.5 is
                // expected back as 1500.
                expected = (row->game_form & kThousandths) ? 1500 : 1.5;
                break;
            case SettingKind::Fraction:
                text = "0.25";
                expected = 0.25;
                break;
            // A new kind has to get its own case here; until then its rows fail instead of being
            // skipped.
            default: ADD_FAILURE() << row->key << ": no case for its kind";
            }
            if (text.empty()) text = std::to_string(int64_t(expected));
            const std::string tail = std::string("[") + section + "]\n" + row->key + " = " + text + "\n";
            // The file goes through the ordinary loader, while the result is read back through the
            // row's own accessor, so a row tied to the wrong field fails here.
            RuntimeConfig r = load(tail);
            EXPECT_DOUBLE_EQ(row->game.value(r), expected) << tail;
            // If the case equalled the default, a key the loader ignores would pass unnoticed.
            EXPECT_NE(row->game.value(r), before) << tail << "the case must differ from the default";
            // Only some rows have a presence flag, and for those the key must also set it.
            if (row->game.given) {
                EXPECT_TRUE(*row->game.given(r)) << tail;
            }
        }
    }
    // The block's reading order decides which of two refused keys is named: supersampling is read first.
    EXPECT_EQ(error("[video]\nrenderer = 'x'\nsupersampling = 99\n"), "[video] supersampling out of range (1..32): 99");
}

}  // namespace
