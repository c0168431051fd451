// Launcher settings file: parsing, numbers, the crash-safe save with its backup, and the environment export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/launcher_settings.h"
#include "shell_test_support.h"

namespace {

// The returned copy keeps the path it was loaded from, so a test can change values and call save()
// to rewrite the same file. The folder belongs to the caller and has to outlive the config.
ZorvanePortConfig loaded(const TempFolder& t, const std::string& text) {
    write_text(t / "zorvane-port.ini", text);
    ZorvanePortConfig c;
    c.load(t / "zorvane-port.ini");
    return c;
}

}  // namespace

// A '#' counts as a comment mark only in the first column, so " #blank" with its leading space is
// an ordinary key. A line with nothing before the '=' or with no '=' at all is dropped without
// stopping the load.
TEST(LauncherSettings, LoadKeepsBytesAsWrittenAndSkipsMalformedLines) {
    TempFolder t;
    const ZorvanePortConfig c = loaded(t, "# comment=ignored\n"
                                          " #blank=kept\n"
                                          "=no key\n"
                                          "no equals sign\n"
                                          "style=a=b=c\r\n"
                                          "width=1280\n"
                                          "width=1920\n"
                                          "refresh=\n"
                                          "last=no newline");
    // The split is at the first '=', so style keeps "a=b=c", and the carriage return before the
    // newline is not part of the value. The later of two equal keys wins, which leaves width at
    // 1920, and the final line counts even without a newline.
    const std::map<std::string, std::string> expected = {
        {" #blank", "kept"}, {"style", "a=b=c"}, {"width", "1920"}, {"refresh", ""}, {"last", "no newline"}};
    EXPECT_EQ(c.values, expected);
    // The fallback stands in for an absent key only; a key stored with an empty value gives back
    // that empty value.
    EXPECT_EQ(c.get("refresh", "dflt"), "");
    EXPECT_EQ(c.get("absent", "dflt"), "dflt");

    // A stale entry set beforehand shows that load replaces the old values rather than merging
    // into them. The path is remembered even though the file is absent, because save() needs it as
    // its target.
    ZorvanePortConfig missing;
    missing.values["stale"] = "x";
    missing.load(t / "nothing.ini");
    EXPECT_TRUE(missing.values.empty());
    EXPECT_EQ(missing.path, t / "nothing.ini");
}

// A launcher settings file that is no regular file or is too large is named with the reason and not used: a
// FIFO there must not hold start-up before anything else has run.
TEST(LauncherSettings, LoadRefusesFifosDevicesAndHugeFilesWithTheReason) {
    TempFolder t;
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // If load opened it that way before looking at the file type, this test would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo((t / "fifo.ini").c_str(), 0600), 0);
    // The type has to be judged behind the link. Reading /dev/zero never reaches an end, so a load
    // that waited for end of file would not return.
    std::filesystem::create_symlink("/dev/zero", t / "zero.ini");
    write_text(t / "big.ini", "width=1920\n");
    // Growing the file by resize leaves its first line valid and pads the rest with zero bytes.
    // One byte over the limit of 1048576 gives the 1048577 named in the expected message, so the
    // exact boundary is tested.
    std::filesystem::resize_file(t / "big.ini", kLauncherSettingsMaxBytes + 1);
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"fifo.ini", "is a FIFO, not a regular file"},
        {"zero.ini", "is a device, not a regular file"},
        {"big.ini", "is 1048577 bytes long, more than the 1 MiB allowed"},
    };
    for (const auto& c : cases) {
        ZorvanePortConfig config;
        // The refusal has to empty the map as well; otherwise settings from an earlier load would
        // stay in force under a message saying that they are not used.
        config.values["stale"] = "x";
        testing::internal::CaptureStderr();
        config.load(t / c.file);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(config.values.empty()) << c.file;
        // The whole captured text is compared, so a second message or a missing newline fails too.
        EXPECT_EQ(err, "kelvardin: " + (t / c.file).string() + " " + c.reason + "; its settings are not used\n");
    }
    // A missing file is the normal first run: nothing is said.
    ZorvanePortConfig missing;
    testing::internal::CaptureStderr();
    missing.load(t / "nothing.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LauncherSettings, NumberTakesWholeDecimalsInRange) {
    struct Case {
        const char* text;
        // The fallback passed below is 5, so a 5 here means that the text was refused. Accepted
        // values run from -1 to 32767: "-2" and "32768" lie just outside. A leading space or plus
        // sign is allowed, trailing letters and hexadecimal are not, and the twenty-digit number
        // must fall back instead of wrapping into range.
        int expected;
    } cases[] = {{"abc", 5}, {"12x", 5}, {"40000", 5},     {"-1", -1},   {" 12", 12}, {"+12", 12},
                 {"", 5},    {"-2", 5},  {"32767", 32767}, {"32768", 5}, {"0x10", 5}, {"99999999999999999999", 5}};
    for (const Case& c : cases) {
        ZorvanePortConfig cfg;
        cfg.values["k"] = c.text;
        EXPECT_EQ(cfg.number("k", 5), c.expected) << "'" << c.text << "'";
    }
    // An absent key takes the same way out as unusable text, shown with a different fallback so
    // that a fixed 5 could not pass.
    ZorvanePortConfig empty;
    EXPECT_EQ(empty.number("k", 7), 7);
}

TEST(LauncherSettings, SaveWritesSortedEntriesAndKeepsTheOldFileAsBackup) {
    TempFolder t;
    ZorvanePortConfig c = loaded(t, "# launcher comment\nz=1\na=2\n");
    // This key is added last but sorts between the other two, so the saved order a, m, z comes
    // from the map and not from the order of insertion or of the old file.
    c.values["m"] = "3";
    ASSERT_TRUE(c.save());
    // Comments are not held in values, so the old one is replaced by the fixed header and survives
    // only in the backup, which has to match the old file byte for byte.
    EXPECT_EQ(read_text(t / "zorvane-port.ini"), "# Quonvariel native port settings\na=2\nm=3\nz=1\n");
    EXPECT_EQ(read_text(t / "zorvane-port.ini.bak"), "# launcher comment\nz=1\na=2\n");
    // The temporary file is moved into place by a rename, so a successful save leaves none behind.
    EXPECT_FALSE(std::filesystem::exists(t / "zorvane-port.ini.tmp"));
}

// A settings file kept behind a link is written where the link points: the link stays, the file behind it
// gets the new text and keeps its permissions.
TEST(LauncherSettings, SaveWritesThroughALinkAndKeepsTheFilesPermissions) {
    TempFolder t;
    const std::filesystem::path kept = t / "elsewhere" / "settings.ini";
    write_text(kept, "a=1\n");
    // Owner-only access differs from what a usual umask gives a new file, so a save that created
    // the replacement with default permissions would be noticed at the end.
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(kept, t / "zorvane-port.ini");
    ZorvanePortConfig c;
    c.load(t / "zorvane-port.ini");
    c.values["b"] = "2";
    ASSERT_TRUE(c.save());
    // is_symlink looks at the link itself, while status further down follows it. A rename onto the
    // link's own path would have put a regular file there and left the real settings untouched.
    EXPECT_TRUE(std::filesystem::is_symlink(t / "zorvane-port.ini"));
    EXPECT_EQ(read_text(kept), "# Quonvariel native port settings\na=1\nb=2\n");
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

namespace {
int s_calls = 0;
// The calls are numbered from 1, so the initial 0 matches none and every rename goes through.
int s_fail_call = 0;
int rename_failing_on_call(const char* from, const char* to) {
    // The test is for equality, so exactly one call fails. With 2 chosen, the third call works
    // again and can bring the backup back.
    if (++s_calls == s_fail_call) {
        errno = EIO;
        return -1;
    }
    return std::rename(from, to);
}
}  // namespace

TEST(LauncherSettings, SaveSurvivesAFailedRename) {
    // Call 1 moves the settings to the backup, call 2 moves the new file in (call 3 restores the backup).
    for (int fail_on : {1, 2}) {
        TempFolder t;
        const std::string old_text = "old=1\n";
        ZorvanePortConfig c = loaded(t, old_text);
        c.values.emplace("new", "2");
        // The counter outlives a round. Without this reset the second round would continue from
        // the first round's total and fail at the wrong step.
        s_calls = 0;
        s_fail_call = fail_on;
        zorvane_port_set_rename_for_test(rename_failing_on_call);
        EXPECT_FALSE(c.save()) << fail_on;
        // The hook is process-wide, so the failing rename is taken out before another test saves.
        zorvane_port_set_rename_for_test(nullptr);
        // When call 1 fails the file never left its place. When call 2 fails it had already become
        // the backup, so the old text is here only because it was moved back.
        EXPECT_EQ(read_text(t / "zorvane-port.ini"), old_text) << fail_on;
    }
}

TEST(LauncherSettings, SaveIntoAMissingFolderFailsWithoutSideEffects) {
    TempFolder t;
    ZorvanePortConfig c;
    // The path is set directly, since only save() is under test. It must not create missing parent
    // folders, and it reports the failure through its return value.
    c.path = t / "no-such-folder" / "zorvane-port.ini";
    c.values["a"] = "1";
    EXPECT_FALSE(c.save());
    EXPECT_FALSE(std::filesystem::exists(t / "no-such-folder"));
}

TEST(LauncherSettings, EnvironmentExport) {
    // Each row gives the file, the inherited variables and the result. A filled-in key beats an
    // inherited value, an empty one counts as not set, and fill becomes "1" when neither source
    // has it. Style names are matched with their case, so "Vibrant" selects no shader.
    struct Case {
        const char* name;
        const char* file;
        const char* test_original;
        const char* inherited_refresh;
        const char* inherited_fill;
        const char *fill, *refresh, *bloom, *shader_leaf;  // expected; null = unset
    } cases[] = {
        {"no file, no inherited fill", "", nullptr, nullptr, nullptr, "1", nullptr, nullptr, nullptr},
        {"fill 0 wins", "fill=0\n", nullptr, nullptr, nullptr, "0", nullptr, nullptr, nullptr},
        {"inherited fill stays", "", nullptr, nullptr, "0", "0", nullptr, nullptr, nullptr},
        {"empty refresh keeps the inherited one", "refresh=\n", nullptr, "75", nullptr, "1", "75", nullptr, nullptr},
        {"refresh and bloom exported", "refresh=144\nbloom=0.5\n", nullptr, "75", nullptr, "1", "144", "0.5", nullptr},
        {"test switch exports only the window rows", "refresh=60\nbloom=0.5\nstyle=vibrant\n", "1", nullptr, nullptr,
         "1", "60", nullptr, nullptr},
        {"vibrant style", "style=vibrant\n", nullptr, nullptr, nullptr, "1", nullptr, nullptr, "vibrant.pfx"},
        {"neutral style", "style=neutral\n", nullptr, nullptr, nullptr, "1", nullptr, nullptr, "neutral.pfx"},
        {"style in another case", "style=Vibrant\n", nullptr, nullptr, nullptr, "1", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TempFolder t;
        // These are made anew for each row. Bloom and shader start unset so that an export from an
        // earlier row, such as the 0.5, cannot pass for a result of this one.
        ScopedEnv a("PS1_ZORVANE_TEST_ORIGINAL", c.test_original), b("PS1_ZORVANE_REFRESH_HZ", c.inherited_refresh),
            d("PS1_ZORVANE_FILL_SCREEN", c.inherited_fill), e("PSX_BLOOM", nullptr), f("PSX_POST_SHADER", nullptr);
        // Rows with empty text write no file at all and so cover the export after loading a
        // missing file.
        if (*c.file) write_text(t / "zorvane-port.ini", c.file);
        zorvane_port.load(t / "zorvane-port.ini");
        zorvane_port_environment();
        // getenv returns null for an unset variable, and building a std::string from null is
        // undefined, hence the marker text. It also keeps unset apart from set but empty.
        auto env = [](const char* n) {
            const char* v = std::getenv(n);
            return v ? std::string(v) : std::string("<unset>");
        };
        EXPECT_EQ(env("PS1_ZORVANE_FILL_SCREEN"), c.fill ? c.fill : "<unset>") << c.name;
        EXPECT_EQ(env("PS1_ZORVANE_REFRESH_HZ"), c.refresh ? c.refresh : "<unset>") << c.name;
        EXPECT_EQ(env("PSX_BLOOM"), c.bloom ? c.bloom : "<unset>") << c.name;
        // The expected shader path lies in zorvane-postfx beside the settings file, so it differs
        // with every temporary folder.
        const std::string shader =
            c.shader_leaf ? (t.path / "zorvane-postfx" / c.shader_leaf).string() : std::string("<unset>");
        EXPECT_EQ(env("PSX_POST_SHADER"), shader) << c.name;
    }
    // The settings object is global; leaving it filled would carry the last row into later tests.
    zorvane_port = ZorvanePortConfig{};
}

TEST(LauncherSettings, ExportsAfterTheFreezeLeaveTheProcessEnvironmentAlone) {
    TempFolder t;
    ScopedEnv fill("PS1_ZORVANE_FILL_SCREEN", nullptr), aspect("PS1_ZORVANE_OUTPUT_ASPECT", "4:3");
    write_text(t / "zorvane-port.ini", "fill=0\n");
    zorvane_port.load(t / "zorvane-port.ini");
    zorvane_port_environment();
    EXPECT_STREQ(std::getenv("PS1_ZORVANE_FILL_SCREEN"), "0");

    // From here on exports must no longer change what getenv returns, and zorvane_env is the way
    // to see them. A reader that stayed with getenv would keep the start-up values.
    zorvane_port_environment_freeze();
    zorvane_port.values["fill"] = "1";
    zorvane_port.values["aspect"] = "21:9";
    zorvane_port_environment();
    // The process environment keeps what start-up exported; the runtime reads the new values.
    EXPECT_STREQ(std::getenv("PS1_ZORVANE_FILL_SCREEN"), "0");
    // The aspect was never exported before the freeze, so the process still shows the inherited
    // 4:3 although the settings now say 21:9.
    EXPECT_STREQ(std::getenv("PS1_ZORVANE_OUTPUT_ASPECT"), "4:3");
    EXPECT_EQ(zorvane_env("PS1_ZORVANE_FILL_SCREEN"), "1");
    EXPECT_EQ(zorvane_env("PS1_ZORVANE_OUTPUT_ASPECT"), "21:9");
    EXPECT_EQ(zorvane_env("ZP_NEVER_SET_ANYWHERE", "dflt"), "dflt");
    // The freeze is process-wide too. If it stayed on, later tests that look for exports through
    // getenv would fail.
    zorvane_port_environment_reset_for_test();
    zorvane_port = ZorvanePortConfig{};
}
