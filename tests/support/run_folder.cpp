// Every test program works in a temporary folder of its own: whatever a case (or a death test's child) leaves
// in the current folder — crash and last-run reports, heartbeat and freeze dumps, exit traces — lands there and
// is removed with it when the program ends, so a run leaves nothing in the build tree or the checkout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/runtime_hooks.h"

namespace {

// Every suite runs the machine as the program does: with each room's hooks into the rooms below it in place.
[[maybe_unused]] const bool s_hooks_installed = (runtime_install_hooks(), true);

constexpr char kMarker[] = "ZP_TEST_RUN_FOLDER";

class RunFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // A death test's child started afresh (the thread-safe style) works in its parent's folder: the test
        // framework has just put it back in the folder the parent started in.
        if (const char* parent = std::getenv(kMarker)) {
            std::error_code ec;
            std::filesystem::current_path(parent, ec);
            return;
        }
        std::error_code ec;
        home_ = std::filesystem::current_path(ec);
        std::string templ = (std::filesystem::temp_directory_path() / "zp-test-run-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return;
        folder_ = templ;
        std::filesystem::current_path(folder_, ec);
        ::setenv(kMarker, templ.c_str(), 1);
    }
    void TearDown() override {
        if (folder_.empty()) return;
        // Only the process that made the folder removes it (a forked death test's child leaves through exit()).
        if (::getpid() != owner_) return;
        ::unsetenv(kMarker);
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }

private:
    std::filesystem::path home_, folder_;
    pid_t owner_ = ::getpid();
};

[[maybe_unused]] ::testing::Environment* const s_run_folder = ::testing::AddGlobalTestEnvironment(new RunFolder);

}  // namespace
