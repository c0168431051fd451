// A child waited for within limits: its exit, a start failure, a file that grows too large, a time limit and a
// stop request each end the run, and a stopped child takes its whole process group with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

class RunLimited : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "zp-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        folder = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
};

int stop_on_third_look(void* user) { return ++*static_cast<int*>(user) >= 3; }

TEST_F(RunLimited, EachLimitEndsTheRunAndSaysWhich) {
    const std::string file = (folder / "out").string();
    int looks = 0;
    struct Row {
        const char* what;
        std::vector<std::string> argv;
        PlatformRunLimits limits;
        int end;
        int exit_code;
        int start_errno;
    } rows[] = {
        {"exit status", {"/bin/sh", "-c", "exit 3"}, {}, PLATFORM_RUN_EXITED, 3, 0},
        {"standard input is empty", {"/bin/sh", "-c", "read line && exit 5; exit 6"}, {}, PLATFORM_RUN_EXITED, 6, 0},
        {"a signal", {"/bin/sh", "-c", "kill -TERM $$"}, {}, PLATFORM_RUN_EXITED, 128 + 15, 0},
        {"no such program", {"/no/such/program"}, {}, PLATFORM_RUN_NOT_STARTED, -1, ENOENT},
        {"a file past its size",
         {"/bin/sh", "-c", "cat /dev/zero > \"$0\"", file},
         {file.c_str(), 1000, 20000, nullptr, nullptr},
         PLATFORM_RUN_FILE_LIMIT,
         128 + 9,
         0},
        {"a file at its size is fine",
         {"/bin/sh", "-c", "head -c 1000 /dev/zero > \"$0\"", file},
         {file.c_str(), 1000, 20000, nullptr, nullptr},
         PLATFORM_RUN_EXITED,
         0,
         0},
        {"the time limit",
         {"/bin/sh", "-c", "exec sleep 30"},
         {nullptr, 0, 40, nullptr, nullptr},
         PLATFORM_RUN_TIME_LIMIT,
         128 + 9,
         0},
        {"a stop request",
         {"/bin/sh", "-c", "exec sleep 30"},
         {nullptr, 0, 20000, stop_on_third_look, &looks},
         PLATFORM_RUN_STOPPED,
         128 + 9,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(file);
        std::vector<const char*> argv;
        for (const std::string& a : row.argv) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        PlatformRunResult result{};
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(platform_run_limited(argv.data(), &row.limits, &result), row.end);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_EQ(result.end, row.end);
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_EQ(result.start_errno, row.start_errno);
    }
    EXPECT_EQ(looks, 3);
}

// What the child started dies with it, whether the child was stopped or ended by itself. The started process
// holds the write end of a pipe: the read end reports its end once every holder is gone.
TEST_F(RunLimited, NothingTheChildStartedOutlivesTheRun) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "ended");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string script = stopped ? "sleep 30 & exec sleep 30" : "sleep 30 &";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        const PlatformRunLimits limits{nullptr, 0, stopped ? 100ull : 20000ull, nullptr, nullptr};
        PlatformRunResult result{};
        platform_run_limited(argv, &limits, &result);
        ::close(fds[1]);
        EXPECT_EQ(result.end, stopped ? PLATFORM_RUN_TIME_LIMIT : PLATFORM_RUN_EXITED);
        pollfd p{fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "a process the child started still holds the pipe";
        char byte;
        EXPECT_EQ(::read(fds[0], &byte, 1), 0);
        ::close(fds[0]);
    }
}

}  // namespace
