/*
 * Checks how the folder of the running program is found, and the fallback that works it out from
 * argv[0]. The first test depends on the build placing this program in tests/platform under
 * ZP_BINARY_DIR. The second builds a small tool folder, points PATH at it and compares a table of
 * argv[0] forms, with a guard putting PATH back.
 */
#include "platform/exe_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Restores PATH when a test changes it.
class PathGuard {
public:
    PathGuard() {
        const char* old = std::getenv("PATH");
        if (old != nullptr) saved_ = old;
    }
    ~PathGuard() {
        if (saved_) {
            setenv("PATH", saved_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    // Empty when PATH was not set at all, so that the destructor can tell that from a PATH set to
    // an empty string.
    std::optional<std::string> saved_;
};

TEST(PlatformExeDir, IsTheFolderOfThisTestProgram) {
    fs::path expected = fs::canonical(fs::path(ZP_BINARY_DIR) / "tests" / "platform");
    EXPECT_EQ(platform_exe_dir(nullptr), expected);
    EXPECT_EQ(platform_exe_dir("/nowhere/else"), expected);
}

TEST(PlatformExeDir, Argv0FallbackResolvesPathsAndNames) {
    PathGuard guard;
    fs::path tools = fs::current_path() / "exe_dir_test_bin";
    fs::create_directories(tools);
    fs::path tool = tools / "zp-fake-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0755);
    fs::path plain = tools / "zp-not-executable";
    std::ofstream(plain) << "data\n";
    chmod(plain.c_str(), 0644);
    // The first entry does not exist, so the search must pass over it to reach the tools folder.
    setenv("PATH", ("/nonexistent-zp:" + tools.string()).c_str(), 1);

    const fs::path cwd = fs::current_path();
    struct Case {
        const char* argv0;
        fs::path expected;
    } cases[] = {
        {nullptr, "."},
        {"", "."},
        {"/opt/zorvane/zorvane-port", "/opt/zorvane"},
        {"/opt/zorvane/../port/./zorvane-port", "/opt/port"},
        {"./zorvane-port", cwd},
        {"build/bin/zorvane-port", cwd / "build" / "bin"},
        {"zp-fake-tool", tools},
        {"zp-not-executable", "."},
        {"zp-no-such-program", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0 == nullptr ? "<null>" : c.argv0);
        EXPECT_EQ(platform_exe_dir_from_argv0(c.argv0), c.expected);
    }
    fs::remove_all(tools);
}

}  // namespace
