// Runtime files beside the executable, the remembered choices and the picker's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/runtime_files.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the test with the executable placed in folder exe_dir (the module name answers from there).
struct ExeIn {
    // Only the folder part of this name matters to the tests: no file called zorvane-port is
    // created in exe_dir.
    explicit ExeIn(const fs::path& exe_dir) {
        const std::string exe = (exe_dir / "zorvane-port").string();
        runtime_files_set_module_path_for_test(exe.c_str());
    }
    // Passes null so that no later test sees this folder. An earlier override is not put back, so
    // of two nested ExeIn objects the outer one's folder is gone once the inner one ends.
    ~ExeIn() { runtime_files_set_module_path_for_test(nullptr); }
};

// Changes the working folder of the whole process for one scope. The folder must already exist,
// because fs::current_path throws when it cannot enter it.
struct InFolder {
    fs::path old;
    explicit InFolder(const fs::path& p) : old(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(old); }
};

}  // namespace

TEST(ExeDir, SourcesInOrder) {
    TempFolder t;
    // Holds APPIMAGE unset for the whole test. The ScopedEnv inside the loop returns to this state
    // after each case, and the caller's own value comes back at the end.
    ScopedEnv appimage("APPIMAGE", nullptr);
    // A module name that is too long to be whole is not used.
    const std::string long_name = "/" + std::string(1100, 'x') + "/zorvane-port";
    // The rows drop one source after another: the module name wins, then the folder of APPIMAGE,
    // then that of argv[0]. An empty APPIMAGE counts as unset (third row), and a relative argv[0]
    // is resolved against the current folder. The long module name has 1 + 1100 + 13 = 1114
    // characters.
    struct Case {
        const char* module;
        const char* appimage;
        const char* argv0;
        fs::path expected;
    } cases[] = {
        {"/opt/zp/zorvane-port", "/apps/zp.AppImage", "/usr/bin/zp", "/opt/zp"},
        {long_name.c_str(), "/apps/zp.AppImage", "/usr/bin/zp", "/apps"},
        {"", "", "/usr/bin/zp", "/usr/bin"},
        {"", nullptr, "rel/zp", fs::current_path() / "rel"},
        {"", nullptr, "zp", "."},  // a bare name has no folder part
        {"", nullptr, nullptr, "."},
    };
    for (const Case& c : cases) {
        runtime_files_set_module_path_for_test(c.module);
        ScopedEnv a("APPIMAGE", c.appimage);
        EXPECT_EQ(exe_dir_from_argv(c.argv0), c.expected) << c.module << " " << (c.argv0 ? c.argv0 : "null");
    }
    runtime_files_set_module_path_for_test(nullptr);
    // An empty path stays empty; it does not turn into the executable's folder itself.
    EXPECT_TRUE(anchor_on_exe_dir(exe_dir_from_argv("whatever"), fs::path()).empty());
}

TEST(FindUpward, SearchesFromAFilesFolderAndStopsAtTheRoot) {
    TempFolder t;
    write_text(t / "game.toml", "");
    write_text(t / "a" / "b" / "file.txt", "");
    // The result is the folder that holds the name, not the path of the file found. A start that
    // is a file is searched from its parent folder.
    EXPECT_EQ(find_upward(t / "a" / "b" / "file.txt", "game.toml"), t.path);
    EXPECT_EQ(find_upward(t / "a" / "b", "game.toml"), t.path);
    // The search climbs past the temporary folder up to the root, so the name must be one that no
    // folder above it holds.
    EXPECT_TRUE(find_upward(t / "a" / "b", "zp-no-such-name-anywhere.toml").empty());
}

TEST(ResolveExistingRuntimePath, CurrentFolderThenExeFolderThenUpward) {
    TempFolder t;
    write_text(t / "cwd" / "game.toml", "cwd");
    write_text(t / "root" / "build" / "game.toml", "exe");
    write_text(t / "root" / "settings.toml", "up");
    ExeIn exe(t / "root" / "build");
    // Declared after t, so it is destroyed first: the old working folder is back before t is
    // deleted.
    InFolder cwd(t / "cwd");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", exe_dir_from_argv("ignored")), t / "cwd" / "game.toml");
    // Neither cwd nor build holds settings.toml; it is found one level above the executable's
    // folder.
    EXPECT_EQ(resolve_existing_runtime_path("settings.toml", exe_dir_from_argv("ignored")),
              t / "root" / "settings.toml");
    EXPECT_TRUE(resolve_existing_runtime_path("missing.toml", exe_dir_from_argv("ignored")).empty());
    EXPECT_TRUE(resolve_existing_runtime_path((t / "absent.toml").c_str(), exe_dir_from_argv("ignored")).empty());
    EXPECT_TRUE(resolve_existing_runtime_path("", exe_dir_from_argv("ignored")).empty());
    EXPECT_TRUE(resolve_existing_runtime_path(nullptr, exe_dir_from_argv("ignored")).empty());
}

TEST(RememberedChoice, ReadsTheFirstLineRelativeToTheExeFolder) {
    TempFolder t;
    ExeIn exe(t.path);
    // Only the first line counts, without its CR or LF, while spaces are kept. A relative path is
    // joined to the executable's folder; a drive-letter path is left as it stands, like an
    // absolute one. An empty first line gives an empty path, not that folder.
    struct Case {
        std::string content;
        fs::path expected;
    } cases[] = {
        {"discs/game.cue\r\n", t / "discs" / "game.cue"},
        {"/isos/game.cue\nsecond line\n", "/isos/game.cue"},
        {"D:/isos/game.cue\n", "D:/isos/game.cue"},
        {" spaced.cue \n", t / " spaced.cue "},
        {"\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        write_text(t / "disc.cfg", c.content);
        EXPECT_EQ(read_cached_path(exe_dir_from_argv("x"), "disc.cfg"), c.expected) << c.content;
    }
    EXPECT_TRUE(read_cached_path(exe_dir_from_argv("x"), "bios.cfg").empty());
    // A FIFO in its place is no choice and does not wait for a writer; neither is a file far larger than a path.
    fs::remove(t / "disc.cfg");
    ASSERT_EQ(::mkfifo((t / "disc.cfg").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_cached_path(exe_dir_from_argv("x"), "disc.cfg").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: " + (t / "disc.cfg").string() +
                  " is a FIFO, not a regular file; the remembered choice is not used\n");
    // The FIFO must go first: opening it for writing in write_text would block with no reader.
    fs::remove(t / "disc.cfg");
    // The first line alone would be accepted, as in the first case above; the 1048576 bytes after
    // it cause the refusal.
    write_text(t / "disc.cfg", "discs/game.cue\n" + std::string(1 << 20, '#'));
    EXPECT_TRUE(read_cached_path(exe_dir_from_argv("x"), "disc.cfg").empty());
    // A NUL byte cannot be part of a file name: the system would open the part before it, which exists here.
    write_text(t / "discs" / "game.cue", "");
    // The length is given because the literal would otherwise end at its NUL: 14 characters of
    // path, the NUL, "junk" and the newline make 20.
    write_text(t / "disc.cfg", std::string("discs/game.cue\0junk\n", 20));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_cached_path(exe_dir_from_argv("x"), "disc.cfg").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: " + (t / "disc.cfg").string() +
                  " holds a path with a NUL byte in it; the remembered choice is not used\n");
}

TEST(RememberedChoice, WritesRelativeInsideTheExeFolderElseAbsolute) {
    TempFolder t;
    ExeIn exe(t / "build");
    fs::create_directories(t / "build" / "bios");
    // The chosen file itself need not exist; only its place under build decides that it is stored
    // relative.
    write_cached_path(exe_dir_from_argv("x"), "bios.cfg", t / "build" / "bios" / "zidizedo.bin");
    EXPECT_EQ(read_text(t / "build" / "bios.cfg"), "bios/zidizedo.bin\n");
    write_cached_path(exe_dir_from_argv("x"), "bios.cfg", t / "elsewhere" / "b.bin");
    EXPECT_EQ(read_text(t / "build" / "bios.cfg"), (t / "elsewhere" / "b.bin").string() + "\n");
    EXPECT_EQ(read_cached_path(exe_dir_from_argv("x"), "bios.cfg"), t / "elsewhere" / "b.bin");
    // A folder that cannot take the file is skipped silently.
    ExeIn missing(t / "no-such-folder");
    // This ExeIn has replaced the one for build, so the write aims at a folder that does not exist
    // and must not create it.
    write_cached_path(exe_dir_from_argv("x"), "bios.cfg", "a.bin");
    EXPECT_FALSE(fs::exists(t / "no-such-folder"));
}

TEST(Picker, HeadlessRefusesAndNamesTheOption) {
    g_headless = true;
    fs::path out = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Select disc", "*.cue", out, "--disc"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Reset before the remaining checks, since the flag is global and would reach later tests.
    g_headless = false;
    EXPECT_EQ(err,
              "kelvardin: headless \xE2\x80\x94 cannot prompt for 'Select disc'.\n  Supply it on the command line:  "
              "--disc <path>   (or set it in game.toml).\n");
    EXPECT_EQ(out, "unchanged");
}

TEST(Picker, ScriptedAnswerStandsInForTheUser) {
    TempFolder t;
    write_text(t / "game.cue", "x");
    struct Case {
        std::string answer;
        bool picked;
    } cases[] = {{(t / "game.cue").string(), true}, {"", false}, {(t / "missing.cue").string(), false}};
    for (const Case& c : cases) {
        // An empty answer still sets the variable, so the picker stays scripted and the answer
        // reads as a cancel.
        ScopedEnv e("ZORVANE_PICKER_ANSWER", c.answer.c_str());
        EXPECT_EQ(picker_kind(), PickerKind::Scripted);
        fs::path out = "unchanged";
        EXPECT_EQ(pick_runtime_file("t", "*.cue", out, "--disc"), c.picked) << c.answer;
        // The output path is written only on success; a refused answer leaves the caller's value
        // alone.
        EXPECT_EQ(out, c.picked ? fs::path(c.answer) : fs::path("unchanged"));
    }
}

TEST(Dialogs, HiddenWindowPrintsTheTextAndTakesTheScriptedButtons) {
    g_hidden_window = true;
    // Each dialog takes one answer from the front. With two buttons only 0 and 1 are valid, so 7
    // comes back as -1, and so does the fourth call, which finds the script used up.
    dialog_script_set_for_test({1, 7, -1});
    // In order: a valid answer, one out of range, a closed box, and nothing left.
    for (int expected : {1, -1, -1, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(show_button_dialog("Title", "Body", {"A", "B"}), expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: Body\n");
    }
    testing::internal::CaptureStderr();
    launcher_warning("Warn", "text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warn: text\n");
    g_hidden_window = false;
}
