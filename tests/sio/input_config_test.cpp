// Gamepad mapping: source names, input.ini (its default text and what a user writes in it) and the
// launcher's per-device mappings.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sio/host_input.h"

namespace {

namespace fs = std::filesystem;
using Sources = std::vector<ControllerSource>;

// The index is SDL's game controller numbering: button 0 is A, axis 1 is the left stick's
// vertical, axes 4 and 5 are the triggers.
constexpr ControllerSource button(uint32_t i) { return {CONTROLLER_SOURCE_BUTTON, i}; }
constexpr ControllerSource axis_pos(uint32_t i) { return {CONTROLLER_SOURCE_AXIS_POSITIVE, i}; }
constexpr ControllerSource axis_neg(uint32_t i) { return {CONTROLLER_SOURCE_AXIS_NEGATIVE, i}; }

// Looks the name up in the live map, so the tests do not depend on the order of the entries.
// Callers use the result directly as an index, so the name has to be one the map holds.
int entry(const char* name) {
    for (int i = 0; i < kButtonMapEntries; ++i)
        if (std::string(host_input_state().map.entries[i].name) == name) return i;
    return -1;
}

class InputConfig : public ::testing::Test {
protected:
    // Process id and test name give each test a folder of its own. Clearing it first matters
    // because a process id can come round again, and the missing-file test needs to find no
    // input.ini.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("zp_input_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // The launcher settings a test passes in are a local of its body, gone by now, so null
    // replaces that pointer before another test runs.
    void TearDown() override {
        input_set_launcher_settings(nullptr);
        fs::remove_all(folder);
    }
    // Opening the stream truncates the file, so a second load within one test replaces the first
    // text instead of adding to it.
    void load(const std::string& content) {
        std::ofstream(folder / "input.ini") << content;
        load_input_config_file((folder / "input.ini").string());
    }
    fs::path folder;
};

TEST(SourceNames, ParseToButtonsAndAxes) {
    struct Case {
        const char* text;
        Sources expected;
    } cases[] = {
        {"a, RT", {button(0), axis_pos(5)}},
        {"lt-", {axis_neg(4)}},
        {"lefty", {}},  // a stick axis needs a direction
        {"lefty-", {axis_neg(1)}},
        {"lsup", {axis_neg(1)}},
        {"rsright-", {axis_pos(2)}},  // fixed directions ignore a suffix
        {"view,menu,guide,dpadleft", {button(4), button(6), button(5), button(13)}},
        {"none, disabled, ,", {}},
        {"leftx\xE2\x88\x92", {}},                             // the Unicode minus is no direction
        {"paddle1", {button(SDL_CONTROLLER_BUTTON_PADDLE1)}},  // SDL's own names
        {"frobnicate", {}},
    };
    // Order is kept and case ignored: "a, RT" gives button 0, then axis 5 positive, since a
    // trigger without a sign means its positive half. A stick axis without a sign gives nothing,
    // and up is the negative half, so "lsup" and "lefty-" are the same source.
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.expected) << c.text;
}

TEST_F(InputConfig, MissingFileIsCreatedWithTheDefaultText) {
    load_input_config_file((folder / "input.ini").string());
    // Binary mode keeps the bytes as written, so the size and the comparison below are exact.
    std::ifstream in(folder / "input.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // The size, the opening section and the last line are pinned as literals because comparing
    // with kDefaultInputIni alone would still pass after that constant itself changed.
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, kDefaultInputIni);
    EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup = dpup\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 19), "rs_right = rightx+\n");
    EXPECT_TRUE(fs::exists(folder / "keybinds.ini")) << "the keyboard bindings sit beside it";
    EXPECT_EQ(host_input_state().map.entries[entry("cross")].sources, Sources{button(0)});
    // The same bit that the d-pad's Up has in the pad word.
    EXPECT_EQ(host_input_state().map.entries[entry("ls_up")].stick_dpad_mask, 0x0010);

    // Reading the default text back changes nothing.
    load_input_config_file((folder / "input.ini").string());
    EXPECT_EQ(host_input_state().map.entries[entry("r2")].sources, Sources{axis_pos(5)});
}

TEST_F(InputConfig, UserEditsMappingsDeadzoneAndDeviceSections) {
    // Each line covers one rule: a value above the range, a comment after a value, an empty value,
    // a stick axis without a direction, a line without a setting, and a device section in
    // capitals.
    load("[controller]\n"
         "deadzone = 40000\n"
         "[mapping]\n"
         "cross = a, rt ; both press Cross\n"
         "circle =\n"
         "ls_up = lefty\n"
         "this is not a setting\n"
         "[Mapping.ABCDEF0123]\n"
         "r2 = x\n");
    // Clamped to the largest signed 16-bit value; the second load below checks the lower end,
    // where -5 becomes 0.
    EXPECT_EQ(host_input_state().deadzone, 32767);
    EXPECT_EQ(host_input_state().map.entries[entry("cross")].sources, (Sources{button(0), axis_pos(5)}));
    EXPECT_TRUE(host_input_state().map.entries[entry("circle")].sources.empty());
    EXPECT_TRUE(host_input_state().map.entries[entry("ls_up")].sources.empty());
    // The id is stored in lower case. This has to be an ASSERT, since operator[] on the next line
    // would insert an empty map for a missing key.
    ASSERT_EQ(host_input_state().maps_by_guid.count("abcdef0123"), 1u);
    const ControllerMap& device = host_input_state().maps_by_guid["abcdef0123"];
    EXPECT_EQ(device.entries[entry("r2")].sources, Sources{button(2)});
    EXPECT_EQ(device.entries[entry("square")].sources, Sources{button(2)}) << "copied from the default map";

    PlayerInput p;
    // The player's id is in capitals while the map's key is not, so the lookup has to ignore case
    // too. An empty id gets the common map.
    std::snprintf(p.guid, sizeof(p.guid), "ABCDEF0123");
    EXPECT_EQ(controller_map_for(p), device.entries);
    p.guid[0] = '\0';
    EXPECT_EQ(controller_map_for(p), host_input_state().map.entries);

    load("[controller]\ndeadzone = -5\n");
    EXPECT_EQ(host_input_state().deadzone, 0);
}

TEST_F(InputConfig, DisabledGamepadsPressNothing) {
    // The switch comes after the device section on purpose: it also empties mappings that were
    // read before it.
    load("[mapping.feed]\ncross = b\n[controller]\nenabled = no\n");
    for (const PsxButtonMap& e : host_input_state().map.entries) EXPECT_TRUE(e.sources.empty()) << e.name;
    for (const PsxButtonMap& e : host_input_state().maps_by_guid["feed"].entries)
        EXPECT_TRUE(e.sources.empty()) << e.name;
}

TEST_F(InputConfig, LauncherSettingsChoosePlayersAndDeviceMappings) {
    // An empty file still leaves the built-in mapping in place, which l2 on axis 4 shows at the
    // end.
    load("");
    const LauncherSettings settings = {
        {"player0.kind", "1"}, {"player0.mode", "2"},      {"player0.deadzone", "99999"},
        {"player1.kind", "7"}, {"player1.guid", "0300aa"}, {"map.0300aa.r2", "y"},
    };
    // The settings have to be handed over before zorvane_apply_players, which turns them into the
    // players checked below.
    input_set_launcher_settings(&settings);
    zorvane_apply_players();
    EXPECT_EQ(host_input_state().players[0].kind, uint32_t(PLAYER_KEYBOARD));
    EXPECT_EQ(host_input_state().players[0].mode, 2);
    EXPECT_EQ(host_input_state().players[0].deadzone, 32767);
    EXPECT_EQ(host_input_state().players[1].kind, uint32_t(PLAYER_GAMEPAD)) << "clamped to 2";
    EXPECT_STREQ(host_input_state().players[1].guid, "0300aa");
    const ControllerMap& m = host_input_state().maps_by_guid["0300aa"];
    // A map.<guid>.<input> setting creates the device's mapping, with the inputs it does not name
    // taken from the default one.
    EXPECT_EQ(m.entries[entry("r2")].sources, Sources{button(3)});
    EXPECT_EQ(m.entries[entry("l2")].sources, Sources{axis_pos(4)}) << "only r2 changed";
}

}  // namespace
