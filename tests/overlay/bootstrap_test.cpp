// The overlay start-up: the tier choice, where captures are stored (environment and ".kelvardin.env"/".env"
// files), the built compile command, the lines it prints and the switches that turn the compiler off.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

// Sets (or with null unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is saved before the variable is changed, so the destructor can put it back.
    // Objects for the same name may nest, as a test's own one does inside the fixture's, because
    // scopes end in reverse order.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The value is copied into a string because the pointer from getenv may no longer hold it
        // once setenv or unsetenv has run.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again rather than left as an empty string, since
    // the two can mean different things to the code under test.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    // Empty optional means the variable was not set; an optional holding "" means it was set to
    // nothing.
    std::optional<std::string> old_;
};

// Replaces the file's content and creates missing parent folders first. The temporary stream is
// closed at the end of the statement, so the text is on disk before the code under test reads it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Gives each test its own folder tree with an executable folder and a project folder, and a
// process state without the overlay variables. The autocompile, autocapture, capture and loader
// state is global to the process, so it is reset around each test; otherwise one test's
// configuration would show up in the next.
class Bootstrap : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder, so tests started in the same working directory do
        // not delete each other's files.
        root = fs::current_path() /
               ("bootstrap_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short never reached TearDown, and its environment files would change
        // what the search finds.
        fs::remove_all(root);
        // The executable folder lies two levels below the root's own children, so a test can put
        // an environment file in a parent such as "a" without touching the project folder.
        exe = root / "a" / "b" / "exe";
        project = root / "project";
        fs::create_directories(exe);
        fs::create_directories(project);
        autocompile_reset_for_test();
        overlay_autocapture_reset_for_test();
    }
    // The global state is reset before the tree is removed, so nothing configured with paths
    // inside it outlives the folder.
    void TearDown() override {
        autocompile_reset_for_test();
        overlay_autocapture_reset_for_test();
        overlay_capture_reset_for_test();
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        fs::remove_all(root);
    }
    fs::path root, exe, project;
    // As members these are set up before SetUp and restored after TearDown. A value from the
    // developer's shell therefore cannot reach a test, and a test that needs one sets it with its
    // own ScopedEnv.
    ScopedEnv no_captures{"PSX_OVERLAY_CAPTURES", nullptr};
    ScopedEnv no_root{"PSX_OVERLAY_CAPTURE_ROOT", nullptr};
    ScopedEnv no_backend{"PSX_OVERLAY_BACKEND", nullptr};
    ScopedEnv no_cmd{"PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr};
    ScopedEnv no_off{"PSX_OVERLAY_AUTOCOMPILE_OFF", nullptr};
    ScopedEnv no_cwd{"PSX_OVERLAY_AUTOCOMPILE_CWD", nullptr};
};

TEST_F(Bootstrap, TheBackendFollowsTheEnvironmentThenTheWish) {
    struct Row {
        const char* want;
        const char* env;
        // Whether a gcc toolchain is there, as passed to the resolver.
        int gcc;
        // 1 is the gcc tier and 3 the tcc tier. A tier named outright is taken even without gcc:
        // "tcc" with "gcc" in the environment and no toolchain gives 1. An empty or unknown wish
        // depends on the toolchain: 1 with it, 3 without. "GCC" in capitals is not recognised, so
        // that row falls back to its wish, tcc, and gives 3.
        int expected;
    };
    const Row rows[] = {
        {"gcc", "tcc", 1, 3},        {"auto-no-gcc", nullptr, 1, 3}, {"tcc", "GCC", 1, 3},         {"", nullptr, 0, 3},
        {"", nullptr, 1, 1},         {nullptr, "auto", 0, 3},        {"gcc", "auto-no-gcc", 1, 3}, {"tcc", "gcc", 0, 1},
        {"whatever", nullptr, 1, 1},
    };
    for (const Row& r : rows) {
        // A null pointer must not reach std::string, so null and unset get their own labels.
        SCOPED_TRACE(std::string(r.want ? r.want : "(none)") + " / " + (r.env ? r.env : "(unset)"));
        ScopedEnv env("PSX_OVERLAY_BACKEND", r.env);
        EXPECT_EQ(overlay_backend_resolve(r.want, r.gcc), r.expected);
    }
    // The message reports the environment's value as the wanted one, not the "gcc" passed in the
    // call.
    ScopedEnv env("PSX_OVERLAY_BACKEND", "auto-no-gcc");
    overlay_backend_resolve("gcc", 1);
    EXPECT_STREQ(overlay_backend_last_message_for_test(),
                 "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)");
}

TEST_F(Bootstrap, TheCaptureLocationComesFromTheEnvironmentOrTheFirstEnvFileNamingIt) {
    struct Row {
        const char* what;
        const char* captures_env;
        const char* root_env;
        std::vector<std::pair<fs::path, std::string>> files;  // relative to root
        fs::path expected;                                    // relative to root
    };
    const Row rows[] = {
        {"nothing: beside the executable", nullptr, nullptr, {}, "a/b/exe/overlay_captures.json"},
        {"relative variable: under the project", "caps/c.json", nullptr, {}, "project/caps/c.json"},
        {"root variable: root / game id", nullptr, "/tmp/zz-root", {}, "/tmp/zz-root/GAME-1/overlay_captures.json"},
        {"project .kelvardin.env, quoted value",
         nullptr,
         nullptr,
         {{"project/.kelvardin.env", "# comment\nPSX_OVERLAY_CAPTURES = 'q/x.json'\n"}},
         "project/q/x.json"},
        {"a file naming other keys does not stop the search",
         nullptr,
         nullptr,
         {{"project/.kelvardin.env", "# only\nOTHER=1\n"}, {"project/.env", "PSX_OVERLAY_CAPTURES=\"e.json\"\n"}},
         "project/e.json"},
        {"a parent folder of the executable, relative to that file",
         nullptr,
         nullptr,
         {{"a/.kelvardin.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}},
         "a/r/GAME-1/overlay_captures.json"},
        {"one quote character is kept", nullptr, nullptr, {{"project/.env", "PSX_OVERLAY_CAPTURES='\n"}}, "project/'"},
        {"the variable wins over files",
         "v.json",
         nullptr,
         {{"project/.env", "PSX_OVERLAY_CAPTURES=f.json\n"}},
         "project/v.json"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from an empty tree, since an environment file left by the row before
        // could be found first and decide the result.
        fs::remove_all(root);
        fs::create_directories(exe);
        fs::create_directories(project);
        for (const auto& f : r.files) write(root / f.first, f.second);
        ScopedEnv c("PSX_OVERLAY_CAPTURES", r.captures_env);
        ScopedEnv o("PSX_OVERLAY_CAPTURE_ROOT", r.root_env);
        // Only the row with the absolute root variable keeps its path as it is; the others are
        // placed under this test's root.
        const fs::path expected = r.expected.is_absolute() ? r.expected : root / r.expected;
        EXPECT_EQ(overlay_capture_location(exe, project, "GAME-1"), expected);
    }
}

// An environment file that is no regular file (a FIFO, whose open would wait for a writer) is named and passed
// over: the search goes on to the next file.
TEST_F(Bootstrap, AnEnvironmentFileThatIsNoRegularFileIsNamedAndPassedOver) {
    fs::remove_all(root);
    fs::create_directories(exe);
    fs::create_directories(project);
    // This name is searched before ".env" in the same folder, so the result below can only come
    // from going past it.
    ASSERT_EQ(::mkfifo((project / ".kelvardin.env").c_str(), 0600), 0);
    write(project / ".env", "PSX_OVERLAY_CAPTURES=e.json\n");
    ScopedEnv c("PSX_OVERLAY_CAPTURES", nullptr);
    ScopedEnv o("PSX_OVERLAY_CAPTURE_ROOT", nullptr);
    // Stderr is captured around this one call and collected before the checks, so their failure
    // output is not swallowed.
    testing::internal::CaptureStderr();
    const fs::path got = overlay_capture_location(exe, project, "GAME-1");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, project / "e.json");
    EXPECT_NE(err.find((project / ".kelvardin.env").string() + " is a FIFO, not a regular file; it is not read"),
              std::string::npos)
        << err;
}

// The built command is one argument per piece: a capture path holding a quote and "$(...)" stays one argument.
TEST_F(Bootstrap, TheBuiltCommandNamesTheToolchainPieces) {
    OverlayToolchain t;
    t.folder = "/opt/tc";
    t.python = "python3";
    const std::string caps = "/w/it's $(rm -rf x)/c.json";
    // The arguments are compared as whole vectors, so order counts too. Index 5 is the value after
    // "--game-toml"; an empty path in the call gives "game.toml" there.
    const std::vector<std::string> base = {"python3",           "/opt/tc/compile_overlays.py",
                                           "--captures",        caps,
                                           "--game-toml",       "game.toml",
                                           "--recompiler",      "/opt/tc/psx-overlay-compile",
                                           "--runtime-include", "/opt/tc/include",
                                           "--project-root",    "/opt/tc",
                                           "--out-dir",         "/c"};
    std::vector<std::string> gcc = base;
    // The flag depends on a global of the running build, so the expectation follows it; its place
    // is between the shared arguments and "--compiler".
    if (g_psx_cps_mode) gcc.push_back("--cps");
    gcc.insert(gcc.end(), {"--compiler", "gcc"});
    EXPECT_EQ(overlay_build_compile_argv("gcc", t, caps, "", "/c"), gcc);
    // "--gcc" appears only once the toolchain names a compiler, and it goes last.
    t.gcc = "/usr/bin/gcc-12";
    std::vector<std::string> with_g = gcc;
    with_g.insert(with_g.end(), {"--gcc", "/usr/bin/gcc-12"});
    EXPECT_EQ(overlay_build_compile_argv("gcc", t, caps, "", "/c"), with_g);
    // The toolchain still names a gcc here, yet the tcc command must not carry "--gcc".
    std::vector<std::string> tcc = base;
    tcc[5] = "/g/game.toml";
    if (g_psx_cps_mode) tcc.push_back("--cps");
    tcc.insert(tcc.end(), {"--compiler", "tcc", "--tcc", "tcc"});
    EXPECT_EQ(overlay_build_compile_argv("tcc", t, caps, "/g/game.toml", "/c"), tcc);
}

// The whole start-up with a toolchain folder beside the executable: the lines it prints, whether the driver is
// configured, and the switch that turns it off ("0" does not).
TEST_F(Bootstrap, TheStartUpPrintsItsLinesAndConfiguresTheDriverUnlessSwitchedOff) {
    write(exe / "overlay_toolchain" / "compile_overlays.py", "");
    // The named compiler does not exist, and the line ends in blanks and a carriage return. The
    // start-up must then fall back, which the "with gcc from PATH" line below confirms.
    write(exe / "overlay_toolchain" / "compiler.txt", "/no/such/gcc  \r\n");
    struct Row {
        const char* off;
        bool configured;
    };
    // Unset, "0" and the empty string leave the compiler on; the other values, even "off", switch
    // it off.
    const Row rows[] = {{nullptr, true}, {"0", true}, {"", true}, {"1", false}, {"yes", false}, {"off", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.off ? r.off : "(unset)");
        // Without these resets a row that must stay unconfigured would see the configuration of
        // the row before.
        autocompile_reset_for_test();
        overlay_autocapture_reset_for_test();
        ScopedEnv off("PSX_OVERLAY_AUTOCOMPILE_OFF", r.off);
        OverlayBootstrapInputs in;
        in.exe_dir = exe;
        in.project_root = project;
        in.game_id = "GAME-1";
        in.backend = "gcc";
        in.native_block = {0x80100000u};
        testing::internal::CaptureStdout();
        overlay_bootstrap(in);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string caps = (exe / "overlay_captures.json").string(), cache = (exe / "cache").string();
        // The store, blocklist and toolchain lines are expected in each row, since the switch
        // stops only the compiler.
        EXPECT_NE(out.find("kelvardin: additive overlay capture store = " + caps + " (+ .d history)\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("kelvardin: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
        EXPECT_NE(out.find("kelvardin: gcc tier using bundled toolchain (" + (exe / "overlay_toolchain").string() +
                           ") with gcc from PATH\n"),
                  std::string::npos)
            << out;
        const std::string enabled =
            "kelvardin: overlay autocompile enabled (gcc); cache=" + cache + "; captures=" + caps;
        // Comparing two booleans checks both directions: the line must be there when configured
        // and absent when not.
        EXPECT_EQ(out.find(enabled) != std::string::npos, r.configured) << out;
        EXPECT_EQ(out.find("kelvardin: overlay autocompile disabled by environment\n") != std::string::npos,
                  !r.configured);
        EXPECT_EQ(autocompile_configured(), r.configured ? 1 : 0);
        // Starts at -1, so a status call that leaves it untouched fails for either expected value.
        int enabled_flag = -1;
        overlay_autocapture_get_status(&enabled_flag, nullptr, nullptr);
        EXPECT_EQ(enabled_flag, r.configured ? 1 : 0);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    }
    // A configured command and the environment's override.
    autocompile_reset_for_test();
    // The environment's command is to win over the configured "false". The toolchain folder from
    // above is still in place, so the missing toolchain line shows that a command takes precedence
    // over it.
    ScopedEnv cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", "true");
    OverlayBootstrapInputs in;
    in.exe_dir = exe;
    in.project_root = project;
    in.game_id = "GAME-1";
    in.gcc_cmd = "false";
    testing::internal::CaptureStdout();
    overlay_bootstrap(in);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvardin: overlay autocompile command overridden by environment\n"), std::string::npos);
    EXPECT_EQ(out.find("tier using bundled toolchain"), std::string::npos) << out;
}

// Without a toolchain folder or a configured command nothing is configured: the gcc tier prints no line, the tcc
// tier (auto without gcc) says the gaps stay interpreted.
TEST_F(Bootstrap, WithoutAToolchainNothingIsConfigured) {
    // With nothing to find on the PATH, the empty wish resolves to the tcc tier, while "gcc" stays
    // the gcc tier because it is named outright.
    ScopedEnv path("PATH", "/nonexistent-bin");
    for (const char* backend : {"gcc", ""}) {
        SCOPED_TRACE(backend);
        OverlayBootstrapInputs in;
        in.exe_dir = exe;
        in.project_root = project;
        in.game_id = "G";
        in.backend = backend;
        testing::internal::CaptureStdout();
        overlay_bootstrap(in);
        const std::string out = testing::internal::GetCapturedStdout();
        // True for "gcc", false for the empty string, whose first character is the terminator.
        if (*backend)
            EXPECT_EQ(out.find("tier"), std::string::npos) << out;
        else
            EXPECT_NE(out.find("kelvardin: tcc tier active but no bundled toolchain at " +
                               (exe / "overlay_toolchain").string() + " (overlay gaps -> interpreter)\n"),
                      std::string::npos)
                << out;
        EXPECT_EQ(autocompile_configured(), 0);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    }
}

}  // namespace
