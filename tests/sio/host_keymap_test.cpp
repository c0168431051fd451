// The host key map: actions bound from config.ini, defaults, modifier classes and menu labels.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sio/host_input.h"

namespace {

namespace fs = std::filesystem;

// Each side of a modifier has its own bit, so the tests can press the left or the right key and
// show that both count as one class: a binding written as ctrl+shift matches kRCtrl | kLShift.
constexpr uint32_t kLCtrl = 0x40, kRCtrl = 0x80, kLShift = 0x01, kLAlt = 0x100, kNumLock = 0x1000;

class HostKeymap : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before host_keymap_load reads it. The process id in the name keeps test processes
    // running side by side apart.
    void load(const std::string& content) {
        path = fs::temp_directory_path() / ("zp_keymap_" + std::to_string(::getpid()) + ".ini");
        std::ofstream(path) << content;
        host_keymap_load(path.c_str());
    }
    // The path stays empty in a test that never calls load; fs::remove then returns false instead
    // of throwing.
    void TearDown() override { fs::remove(path); }
    std::string label(int action) {
        char buf[64];
        return host_keymap_label(action, buf, sizeof(buf));
    }
    fs::path path;
};

enum { kFullscreen = 0, kTurbo = 1, kRewind = 5, kSaveStateMenu = 6, kTurboToggle = 8, kCaptureMark = 9 };

TEST_F(HostKeymap, DefaultsWithoutAFile) {
    // The bindings live behind free functions, not in the fixture, so this test loads explicitly
    // to be independent of what an earlier test bound.
    host_keymap_load(nullptr);
    struct Case {
        int action;
        uint32_t key;
        uint32_t mods;
        bool match;
    } cases[] = {
        {kFullscreen, SDLK_RETURN, kLAlt, true},
        {kFullscreen, SDLK_f, kRCtrl, true},
        {kFullscreen, SDLK_f, kLCtrl | kLShift, false},  // Ctrl+Shift+F is another chord
        {kFullscreen, SDLK_RETURN, 0, false},
        {kTurbo, SDLK_TAB, kNumLock, true},  // lock keys never matter
        {4, SDLK_f, kLCtrl, false},          // DisplayPerf is plain F
        {kCaptureMark, SDLK_m, kLCtrl, true},
        {kRewind, SDLK_r, 0, false},
        {10, SDLK_TAB, 0, false},
    };
    // Scancode 0 leaves the decision to the key code and the modifiers.
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, 0, c.mods), c.match)
            << c.action << " " << c.key << " " << c.mods;
    EXPECT_EQ(label(kFullscreen), "Alt+RETURN");
    EXPECT_EQ(label(kSaveStateMenu), "F7");
    // Indexed by scancode, unlike the key codes above, as SDL's keyboard state is.
    uint8_t state[512] = {};
    state[SDL_SCANCODE_TAB] = 1;
    EXPECT_TRUE(host_keymap_down(kTurbo, state, 0));
    EXPECT_FALSE(host_keymap_down(kTurbo, state, kLShift));
    EXPECT_FALSE(host_keymap_down(kTurbo, nullptr, 0));
}

TEST_F(HostKeymap, FileBindingsReplaceDefaultsPerAction) {
    // The section is spelled [keymap] here and [KeyMap] in the next test: its case does not
    // matter. TurboToggle names no known key, which unbinds it just as "none" does.
    load("# comment\n"
         "[Other]\n"
         "Turbo = F1\n"
         "[keymap]\n"
         "  fullscreen = ctrl+shift+Return\n"
         "Rewind = none\n"
         "SaveStateMenu = (unbound)\n"
         "TurboToggle = NoSuchKey\n"
         "CaptureMark = F1, F2, F3, F4, F5\n"
         "garbage line\n"
         "Unknown = F1\n");
    EXPECT_TRUE(host_keymap_match_event(kFullscreen, SDLK_RETURN, 0, kRCtrl | kLShift));
    // The modifiers must match exactly, so an extra Alt makes this another chord.
    EXPECT_FALSE(host_keymap_match_event(kFullscreen, SDLK_RETURN, 0, kLCtrl | kLShift | kLAlt));
    EXPECT_FALSE(host_keymap_match_event(kFullscreen, SDLK_RETURN, 0, kLAlt)) << "defaults replaced";
    EXPECT_TRUE(host_keymap_match_event(kTurbo, SDLK_TAB, 0, 0)) << "outside the KeyMap section nothing counts";
    EXPECT_FALSE(host_keymap_match_event(kRewind, SDLK_r, 0, 0));
    EXPECT_EQ(label(kSaveStateMenu), "");
    EXPECT_FALSE(host_keymap_match_event(kTurboToggle, SDLK_F9, 0, 0)) << "explicitly unbound: no default F9";
    EXPECT_TRUE(host_keymap_match_event(kCaptureMark, SDLK_F4, 0, 0));
    EXPECT_FALSE(host_keymap_match_event(kCaptureMark, SDLK_F5, 0, 0)) << "a fifth binding is dropped";
    EXPECT_EQ(label(kFullscreen), "Ctrl+Shift+RETURN");
    EXPECT_TRUE(host_keymap_match_event(kFullscreen, 0, SDL_SCANCODE_RETURN, kLCtrl | kLShift)) << "by scancode";
}

TEST_F(HostKeymap, LabelsNameSymbolKeys) {
    // Only the first equals sign separates name from value, so the second one is the key being
    // bound.
    load("[KeyMap]\nTurbo = =\nRewind = Alt+/\n");
    EXPECT_EQ(label(kTurbo), "EQUAL");
    EXPECT_EQ(label(kRewind), "Alt+SLASH");
    char tiny[4];
    // "Alt+RETURN" is cut to the three characters that fit before the terminator. The file does
    // not mention the action, so its default still holds.
    EXPECT_STREQ(host_keymap_label(kFullscreen, tiny, sizeof(tiny)), "Alt");
    EXPECT_STREQ(host_keymap_label(kFullscreen, nullptr, 0), "");
}

}  // namespace
