// The autocompile driver with small shell commands as the compiler: each run's verdict from exit code, result
// line and output, the back-off after failures, the third-failure warning, the command length limit, the
// argument vector and environment the child gets, shutdown during a run, the status text.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

uint64_t g_ms = 0;
uint64_t fake_clock() { return g_ms; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override {
        autocompile_reset_for_test();
        g_ms = 1000000;
        overlay_autocapture_set_clock_for_test(fake_clock);
        folder = fs::current_path() /
                 ("autocompile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        autocompile_reset_for_test();
        overlay_autocapture_set_clock_for_test(nullptr);
        fs::remove_all(folder);
    }
    // One whole run: started, every announced object committed one poll at a time, closed by the poll.
    static bool run_once() {
        if (!autocompile_request()) return false;
        while (autocompile_busy()) {
            autocompile_wait_for_test();
            autocompile_poll_main();
        }
        return true;
    }
    static std::string status() {
        char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
    // One number of the status text, as the debug server's client reads it.
    static long long status_value(const char* key) {
        const std::string text = status(), field = std::string("\"") + key + "\":";
        const size_t at = text.find(field);
        EXPECT_NE(at, std::string::npos) << key << " in " << text;
        return at == std::string::npos ? -99999 : std::stoll(text.substr(at + field.size()));
    }
    static uint32_t consecutive() { return uint32_t(status_value("consecutive_fails")); }

    fs::path folder;
};

// Each row is a compiler that prints and exits as given: whether the run counts as a success.
TEST_F(Autocompile, EachRunIsJudgedByExitCodeResultLineAndOutput) {
    const std::string long_line(1023, 'a'), too_long(1024, 'a');
    struct Row {
        const char* what;
        std::string cmd;
        bool ok;
        int exit_code;
    };
    const Row rows[] = {
        {"clean run", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'", true, 0},
        {"name=digits tokens after the result", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=0 shards=4'", true, 0},
        {"a lone x after the result", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=0 x'", false, 0},
        {"crash", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; kill -SEGV $$", false, 128 + SIGSEGV},
        {"non-zero exit", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; exit 3", false, 3},
        {"no result line", "echo compiled", false, 0},
        {"failed shards", "echo 'PSX_SHARD_RESULT ok=1 failed=1 skipped=0'", false, 0},
        {"unterminated result line", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", false, 0},
        {"announced object missing",
         "echo 'PSX_SHARD_PUBLISHED /nonexistent/x.so'; "
         "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
         false, 0},
        {"announcement without a path", "echo 'PSX_SHARD_PUBLISHED '; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
         true, 0},
        {"1,023-character line", "echo " + long_line + "; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", true, 0},
        {"1,024-character line", "echo " + too_long + "; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        autocompile_reset_for_test();
        autocompile_configure(r.cmd.c_str(), folder.c_str());
        ASSERT_TRUE(run_once());
        EXPECT_EQ(status_value("last_exit"), r.exit_code);
        EXPECT_EQ(status_value("fails"), r.ok ? 0 : 1);
    }
    // The tail search still finds the values of an unterminated result line.
    autocompile_reset_for_test();
    autocompile_configure("printf 'PSX_SHARD_RESULT ok=7 failed=2 skipped=0'", folder.c_str());
    ASSERT_TRUE(run_once());
    const std::string s = status();
    EXPECT_NE(s.find("\"shard_ok\":7,\"shard_fail\":2"), std::string::npos) << s;
    EXPECT_NE(s.find("\"shard_fail_total\":2"), std::string::npos) << s;
}

// Failed runs wait 1, 2, 4 ... 256 s, then 300 s; a request inside the delay starts nothing; the third failure in
// a row prints the warning with the compiler's output and sets the degraded reason, once.
TEST_F(Autocompile, FailedRunsBackOffAndTheThirdFailureWarnsOnce) {
    autocompile_configure("echo broken-tool; exit 2", folder.c_str());
    const uint64_t delays[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    std::string printed;
    for (uint64_t d : delays) {
        SCOPED_TRACE(d);
        testing::internal::CaptureStdout();
        const bool started = run_once();
        printed += testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        EXPECT_EQ(status_value("retry_ms"), (long long)d);
        g_ms += d - 1;
        EXPECT_EQ(autocompile_request(), 0);
        g_ms += 1;
    }
    EXPECT_EQ(consecutive(), 11u);
    const std::string head = "kelvardin: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 2).";
    ASSERT_NE(printed.find(head), std::string::npos) << printed;
    EXPECT_EQ(printed.find("WARNING", printed.find(head) + head.size()), std::string::npos);
    EXPECT_NE(printed.find("  Last compiler output:\nbroken-tool\n"), std::string::npos) << printed;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("failed 3 consecutive runs (last exit 2)"),
              std::string::npos);
    // A success clears the count and the delay.
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", folder.c_str());
    ASSERT_TRUE(run_once());
    EXPECT_EQ(consecutive(), 0u);
}

TEST_F(Autocompile, ACommandOf8191CharactersIsAcceptedAnd8192DisablesTheDriver) {
    for (size_t length : {size_t(8191), size_t(8192)}) {
        SCOPED_TRACE(length);
        autocompile_reset_for_test();
        const std::string cmd = ": " + std::string(length - 2, 'x');
        testing::internal::CaptureStderr();
        autocompile_configure(cmd.c_str(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(autocompile_configured(), length == 8191 ? 1 : 0);
        EXPECT_EQ(err.find("is 8192 chars, over the 8191-char limit; autocompile DISABLED") != std::string::npos,
                  length == 8192)
            << err;
    }
}

// Interpreter and option paths that do not resolve set the degraded reason; requests still start runs.
TEST_F(Autocompile, ConfigurationProblemsAreReportedUpFront) {
    struct Row {
        std::string cmd;
        const char* reason;  // null: no reason
    };
    const Row rows[] = {
        {"sh -c true", nullptr},
        {"no-such-interpreter-zz --x", "interpreter \"no-such-interpreter-zz\" does not resolve on PATH"},
        {"sh tool.py --recompiler=\"missing dir/rc\"", "--recompiler \"missing dir/rc\" does not exist"},
        {"sh tool.py --runtime-include inc", "--runtime-include \"inc\" does not exist"},
    };
    fs::create_directories(folder / "present");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        autocompile_reset_for_test();
        testing::internal::CaptureStdout();
        autocompile_configure(r.cmd.c_str(), folder.c_str());
        testing::internal::GetCapturedStdout();
        const char* why = autocompile_degraded_reason();
        if (!r.reason) {
            EXPECT_EQ(why, nullptr);
            continue;
        }
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(r.reason), std::string::npos) << why;
        EXPECT_EQ(autocompile_configured(), 1);
    }
}

// The built command is an argument vector: quotes, "$" and backquotes in a path reach the tool as one argument;
// the child gets the driver's variables.
TEST_F(Autocompile, TheBuiltCommandPassesEachArgumentWholeWithTheDriversEnvironment) {
    const std::string weird = (folder / "cap'\"$(touch PWNED)`touch PWNED2` x.json").string();
    const std::string out = (folder / "args.txt").string();
    const std::string script = "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + out +
                               "'; env | grep '^PSX_OVERLAY_' | sort >> '" + out +
                               "'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'";
    const char* argv[] = {"sh", "-c", script.c_str(), "tool", weird.c_str(), "--flag", nullptr};
    autocompile_set_cache_paths("/cache dir", "/captures.json");
    testing::internal::CaptureStdout();
    autocompile_configure_argv(argv, folder.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run_once());
    EXPECT_EQ(status_value("fails"), 0);
    EXPECT_EQ(read_file(out), "<" + weird +
                                  ">\n<--flag>\nPSX_OVERLAY_ARCH_ABI=linux-x64\n"
                                  "PSX_OVERLAY_CACHE_DIR=/cache dir\nPSX_OVERLAY_CAPTURES=/captures.json\n"
                                  "PSX_OVERLAY_FLAVOR=2\nPSX_OVERLAY_LIVE_AUTOCOMPILE=1\n");
    EXPECT_FALSE(fs::exists(folder / "PWNED"));
    EXPECT_FALSE(fs::exists(folder / "PWNED2"));
}

// Shutdown while the compiler runs ends its whole process group, even members that ignore SIGTERM, and joins
// both threads; the driver is idle afterwards.
TEST_F(Autocompile, ShutdownDuringARunEndsTheWholeGroup) {
    const fs::path pid_file = folder / "pid";
    const std::string cmd = "trap '' TERM; sleep 60 & echo $! > '" + pid_file.string() + ".tmp'; mv '" +
                            pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait";
    autocompile_configure(cmd.c_str(), folder.c_str());
    ASSERT_EQ(autocompile_request(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t grandchild = pid_t(std::stol(read_file(pid_file)));
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    // Gone, or at most a zombie waiting for its new parent. A killed process still runs its exit for a moment, so
    // it is given until a deadline to get there.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
    while (!stat.empty() && stat.find(") Z ") == std::string::npos && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::yield();
        stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// A run that outlives its time limit (a compiler stuck on an input that never ends) is killed with its group
// and judged failed, with a line that says so; the driver is free for the next run.
TEST_F(Autocompile, ARunPastItsTimeLimitIsKilledAndFails) {
    autocompile_set_time_limit_ms(300);
    autocompile_configure("echo started; exec sleep 120", folder.c_str());
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_once());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(status_value("last_exit"), 128 + SIGKILL);
    EXPECT_EQ(status_value("fails"), 1);
    EXPECT_NE(said.find("overlay compile run stopped after its time limit of 300 ms"), std::string::npos) << said;
    EXPECT_EQ(autocompile_busy(), 0);
}

TEST_F(Autocompile, TheStatusTextIsJsonWithTheOutputEscaped) {
    autocompile_configure("printf 'tab\\there \"q\" back\\\\slash \\001 \\303\\251\\r\\n'; exit 1", folder.c_str());
    ASSERT_TRUE(run_once());
    const std::string s = status();
    EXPECT_NE(s.find("\"output_tail\":\"tab\\u0009here \\\"q\\\" back\\\\slash \\u0001 \xC3\xA9\\u000A\""),
              std::string::npos)
        << s;
    const fs::path p = folder / "status.json";
    std::ofstream(p) << s;
    const std::string check =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "sys.exit(0 if d[\"runs\"]==1 and d[\"last_exit\"]==1 and d[\"state\"]==\"idle\" else 1)' '" +
        p.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << s;
}

TEST_F(Autocompile, EscapingWritesOnlyWholeEscapesThatFit) {
    struct Row {
        const char* in;
        const char* out;
    };
    // With 12 bytes, 11 characters and the NUL fit; an escape is written whole or not at all.
    const Row rows[] = {{"abcdefghijklm", "abcdefghijk"},
                        {"abc\001def", "abc\\u0001de"},
                        {"abcdef\001", "abcdef"},
                        {"\r\r\rab\r", "ab"}};
    for (const Row& r : rows) {
        char out[12];
        json_escape_into(out, sizeof out, r.in, std::strlen(r.in));
        EXPECT_STREQ(out, r.out) << r.in;
    }
}

}  // namespace
