// Keyboard bindings: the file written when missing, the file read back, the unbinding rules, pad words and
// sticks from a keyboard state, and the suppression latch.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sio/host_input.h"

namespace {

namespace fs = std::filesystem;

// The bindings are process-wide, so each test starts by initialising them from its own folder. The
// fixture stands in for both input devices: keys is the keyboard state, mouse the button mask.
class Keybinds : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("zp_keybinds_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The hook is handed a lambda without captures, which can reach only static data; that is
        // why mouse is a static member.
        psx_keybinds_set_mouse_source_for_test([]() -> uint32_t { return mouse; });
        // A static member outlives the fixture, so a button pressed by an earlier test would still
        // be down without this.
        mouse = 0;
    }
    void TearDown() override {
        psx_keybinds_set_mouse_source_for_test(nullptr);
        fs::remove_all(folder);
    }
    std::string text() const {
        std::ifstream in(folder / "keybinds.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes keybinds.ini but passes the path of input.ini: psx_keybinds_init takes the folder
    // from its argument and looks for keybinds.ini there. No input.ini has to exist.
    void load(const std::string& content) {
        std::ofstream(folder / "keybinds.ini") << content;
        psx_keybinds_init((folder / "input.ini").c_str());
    }
    // The body of a section that unbinds every row by its file name; the caller adds the section
    // header.
    static std::string all_none() {
        std::string s;
        for (int r = 0; r < kKeybindRows; ++r) s += std::string(psx_keybinds_button_name(r)) + " = None\n";
        return s;
    }
    static inline uint32_t mouse = 0;
    fs::path folder;
    // GoogleTest builds a new fixture for each test, so all keys start released.
    uint8_t keys[512] = {};
};

TEST_F(Keybinds, MissingFileIsWrittenWithFiveDefaultSections) {
    // The argument may be a folder with a trailing slash, as here, a folder without one, or a file
    // inside the folder, as in load.
    psx_keybinds_init((folder.string() + "/").c_str());
    const std::string t = text();
    std::string expected = "# Kelvardin Keyboard Keybinds (keyboard -> DualShock).\n"
                           "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
                           "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
                           "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
                           "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
                           "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
                           "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
                           "# Each input accepts an optional SECOND binding after a comma - both\n"
                           "# assert the input:  cross = X, Mouse1\n"
                           "#\n"
                           "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
                           "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
                           "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
                           "#\n"
                           "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
                           "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
                           "\n";
    // Five player slots with identical bindings. The order of the lines is also the row numbering
    // the other tests use: up is 0, cross 4, circle 5, start 14, select 15, ls_up 16, and
    // rs_right, the last, 23.
    for (int p = 1; p <= 5; ++p) {
        expected += "[player" + std::to_string(p) + "]\n";
        expected += "up        = Up\ndown      = Down\nleft      = Left\nright     = Right\ncross     = X\n"
                    "circle    = S\nsquare    = Z\ntriangle  = A\nl1        = Q\nr1        = W\nl2        = E\n"
                    "r2        = R\nl3        = T\nr3        = Y\nstart     = Return\nselect    = Right Shift\n"
                    "ls_up     = Up\nls_down   = Down\nls_left   = Left\nls_right  = Right\nrs_up     = None\n"
                    "rs_down   = None\nrs_left   = None\nrs_right  = None\n\n";
    }
    EXPECT_EQ(t, expected);
    EXPECT_EQ(t.rfind("# Kelvardin Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(t.find("# assert the input:  cross = X, Mouse1\n"), std::string::npos);
    for (int p = 1; p <= 5; ++p) EXPECT_NE(t.find("[player" + std::to_string(p) + "]\n"), std::string::npos) << p;
    size_t count = 0;
    // Searching on from one past each hit counts the line once per section.
    for (size_t at = t.find("select    = Right Shift\n"); at != std::string::npos;
         at = t.find("select    = Right Shift\n", at + 1))
        ++count;
    EXPECT_EQ(count, 5u);
    EXPECT_NE(t.find("rs_right  = None\n"), std::string::npos);
    EXPECT_NE(t.find("cross     = X\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 2), "\n\n");
    // The written file has to be the only entry in the folder.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename(), "keybinds.ini") << "no temporary left behind";
}

TEST_F(Keybinds, FileIsReadWithAlternatesDefaultsAndSkippedLines) {
    load("[player1]\n"
         "cross = X, Mouse1\n"
         "circle = Nonsense Key\n"
         "this line has no equals sign\n"
         "[player2]\n"
         "bogus = A\n"
         "[player7]\n"
         "cross = Q\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X);
    // Mouse buttons are numbered after the 512 keyboard scancodes: Mouse1 is 512 + 1, Mouse2 514,
    // Mouse3 515.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0) << "an unknown name leaves the input unbound";
    EXPECT_EQ(psx_keybinds_get_button(1, 0), SDL_SCANCODE_UP) << "inputs the file leaves out keep their binding";
    // The only line of player 2 names no input, so the section counts as having bound nothing.
    // Section player7 is outside the five slots.
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SDL_SCANCODE_X) << "player 2 bound nothing: defaults";
    EXPECT_EQ(psx_keybinds_get_button(2, 15), SDL_SCANCODE_RSHIFT);

    // The difference from circle above: one unbound input stays unbound while the player has
    // others, but a player with all inputs set to None falls back to the defaults.
    load("[player1]\n" + std::string(all_none()) + "[player2]\ncross = X\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X) << "a player left with nothing bound gets the defaults";
    load("[player1]\ncross = X\n");
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0) << "no comma clears the alternate";
    // Other spellings of the mouse buttons: "mouse right" is the same as Mouse3, LMB the same as
    // Mouse1.
    load("[player1]\ncross = mouse right\nl1 = LMB\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 515);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 513);
}

// A keybinds.ini (or input.ini) that is there but cannot be read keeps the user's file untouched: the reason is
// printed and the defaults are used in memory only.
TEST_F(Keybinds, UnreadableFileIsLeftAsItIsAndDefaultsAreUsed) {
    // The defaults are taken from a first start in an empty folder, so this test does not repeat
    // the default table.
    const fs::path fresh = folder / "fresh";
    fs::create_directories(fresh);
    psx_keybinds_init((fresh / "input.ini").c_str());
    const int32_t default_cross = psx_keybinds_get_button(1, 4), default_up = psx_keybinds_get_button(1, 0);

    // For each obstacle, make puts it where the file belongs and unchanged tells afterwards
    // whether it is still there as it was. Reason is the part of the message that has to name the
    // cause.
    struct Case {
        const char* what;
        void (*make)(const fs::path& file);
        bool (*unchanged)(const fs::path& file);
        const char* reason;
        bool needs_permissions;  // a permission the super-user is not held to
    } cases[] = {
        {"link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
         [](const fs::path& f) { return fs::is_symlink(f) && fs::read_symlink(f) == f.filename(); },
         "Too many levels of symbolic links", false},
        {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); },
         [](const fs::path& f) { return fs::is_directory(f / "inside"); }, "is a folder", false},
        {"no read permission",
         [](const fs::path& f) {
             // The stream is closed before the permissions change. The file binds cross to Q,
             // which is not the default, so reading it in spite of the error would show in the
             // check of cross.
             std::ofstream(f) << "[player1]\ncross = Q\n";
             fs::permissions(f, fs::perms::owner_write);
         },
         [](const fs::path& f) {
             // Only the owner's write permission was left, so the content cannot be compared until
             // reading is allowed again.
             fs::permissions(f, fs::perms::owner_all);
             std::ifstream in(f);
             std::stringstream s;
             s << in.rdbuf();
             return s.str() == "[player1]\ncross = Q\n";
         },
         "Permission denied", true},
        // Opened without blocking: a FIFO would hold start-up for good, a device never ends.
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const fs::path& f) { return fs::is_fifo(f); }, "is a FIFO, not a regular file", false},
        {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         [](const fs::path& f) { return fs::is_symlink(f) && fs::read_symlink(f) == "/dev/zero"; },
         "is a device, not a regular file", false},
        {"too large",
         [](const fs::path& f) {
             std::ofstream(f) << "[player1]\ncross = Q\n";
             // Growing the file to 1048576 + 1 bytes puts it exactly one past the limit. Its first
             // lines are still valid bindings, so only the size can be the ground for refusing it.
             fs::resize_file(f, (size_t(1) << 20) + 1);
         },
         [](const fs::path& f) { return fs::file_size(f) == (size_t(1) << 20) + 1; },
         "is 1048577 bytes long, more than the 1 MiB allowed", false},
    };
    for (const Case& c : cases) {
        // The super-user can read the file whatever its permissions, so the error this case
        // expects would not come.
        if (c.needs_permissions && ::geteuid() == 0) continue;
        for (const char* name : {"keybinds.ini", "input.ini"}) {
            // A folder per obstacle and file name, so the keybinds.ini of one round is not found
            // by the next.
            const fs::path dir = folder / (std::string(c.what) + " " + name);
            fs::create_directories(dir);
            c.make(dir / name);
            // Capturing ends before the first expectation, so that failure messages are not
            // swallowed with the program's output.
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            // The bindings are checked after both calls because load_input_config_file also sets
            // up the keybinds.ini beside input.ini.
            if (std::string(name) == "keybinds.ini")
                psx_keybinds_init((dir / "input.ini").c_str());
            else
                load_input_config_file((dir / "input.ini").string());
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string what = std::string(c.what) + " / " + name;
            EXPECT_TRUE(c.unchanged(dir / name)) << what;
            EXPECT_NE(err.find((dir / name).string()), std::string::npos) << what << "\n" << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << what << "\n" << err;
            EXPECT_NE(err.find("left as it is"), std::string::npos) << what << "\n" << err;
            // The full path matters: in the input.ini rounds a keybinds.ini may rightly be written
            // beside it, and only the blocked file must not be.
            EXPECT_EQ(out.find("Wrote " + (dir / name).string()), std::string::npos) << what << "\n" << out;
            EXPECT_EQ(psx_keybinds_get_button(1, 4), default_cross) << what;
            EXPECT_EQ(psx_keybinds_get_button(1, 0), default_up) << what;
        }
    }
}

TEST_F(Keybinds, SavedBindingsReadBackTheSame) {
    psx_keybinds_init(folder.c_str());
    psx_keybinds_set_button(3, 4, SDL_SCANCODE_SPACE);
    psx_keybinds_set_button_alt(3, 4, 514);
    psx_keybinds_save();
    // Puts the defaults back in memory, so the values checked after the next init can only have
    // come from the saved file.
    psx_keybinds_reset_player(3);
    psx_keybinds_init(folder.c_str());
    EXPECT_EQ(psx_keybinds_get_button(3, 4), SDL_SCANCODE_SPACE);
    EXPECT_EQ(psx_keybinds_get_button_alt(3, 4), 514);
    EXPECT_NE(text().find("cross     = Space, Mouse2\n"), std::string::npos);
}

TEST_F(Keybinds, BindingAKeyTakesItFromOtherInputs) {
    psx_keybinds_init(folder.c_str());
    // S is circle's default key. Binding it to cross leaves circle with nothing, and the next call
    // moves it on from cross, so a key is taken from a primary binding even when it becomes an
    // alternate.
    psx_keybinds_set_button(1, 4, SDL_SCANCODE_S);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0) << "circle lost S";
    psx_keybinds_set_button_alt(1, 6, SDL_SCANCODE_S);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0) << "cross lost S to square's alternate";
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), SDL_SCANCODE_S);
    // A row out of range reads as unbound. Row 24 below is the first one past the end, and its
    // name is an empty string, not null.
    EXPECT_EQ(psx_keybinds_get_button(1, 99), 0);
    EXPECT_STREQ(psx_keybinds_button_name(24), "");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
}

TEST_F(Keybinds, PadWordSticksAndMouseButtons) {
    psx_keybinds_init(folder.c_str());
    keys[SDL_SCANCODE_UP] = 1;
    // Pressed inputs are cleared bits: an idle pad reads 0xFFFF, and Up clears 0x0010, which
    // leaves 0xFFEF.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFEF);
    // 0x80 is the centre of an axis. Entry 0 is the left stick's horizontal, entry 1 its vertical,
    // where 0 is fully up.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[1], 0x80) << "ls_up shares the Up key, which presses the d-pad only";
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));
    // A stick direction on a key of its own moves the stick, and only the stick.
    psx_keybinds_set_button_alt(1, 16, SDL_SCANCODE_I);
    keys[SDL_SCANCODE_UP] = 0;
    keys[SDL_SCANCODE_I] = 1;
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[1], 0) << "ls_up's own key I";
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    keys[SDL_SCANCODE_I] = 0;
    // Up is held again so that the two idle words below come from the bad player number and the
    // null keyboard, not from an idle keyboard.
    keys[SDL_SCANCODE_UP] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);

    // Row 14 is start and 513 is Mouse1. With all keys released, the cleared bit 0x0008 can only
    // come from the mouse mask.
    psx_keybinds_set_button_alt(1, 14, 513);
    keys[SDL_SCANCODE_UP] = 0;
    mouse = 1;  // left button
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFF7) << "Start on the left mouse button";
}

TEST_F(Keybinds, LatchedKeyCountsAgainOnlyAfterItsRelease) {
    psx_keybinds_init(folder.c_str());
    // The key is already down when it is latched, as it is when a press has just been used for
    // something else.
    keys[SDL_SCANCODE_X] = 1;
    psx_keybinds_suppress_control(1, SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF) << "still held, still latched";
    uint8_t host[512];
    // Fills a copy of the keyboard in which latched keys read as released; the caller's own array
    // still has X down.
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[SDL_SCANCODE_X], 0);
    keys[SDL_SCANCODE_X] = 0;
    // Called for its effect, not its result: the latch is dropped when a read sees the key up.
    // Without this read, the press below would still count as the old one.
    psx_keybinds_pad_word(keys, 1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, SDL_SCANCODE_X), 0);
    keys[SDL_SCANCODE_X] = 1;
    // Cross is bit 0x4000, so 0xFFFF becomes 0xBFFF.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xBFFF);
    // Player 9 is outside the five slots: the request is ignored and the query reports no latch.
    psx_keybinds_suppress_control(9, 5);
    EXPECT_EQ(psx_keybinds_control_suppressed(9, 5), 0);
}

}  // namespace
