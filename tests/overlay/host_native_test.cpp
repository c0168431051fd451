// End to end across runs: the host program loads its code blobs from an ISO; run 1 captures what it loads, the
// compile tool builds the cache, and run 2 loads the compiled objects when the dispatch first reaches their
// code and runs them natively, falling back to the interpreter where the code no longer matches. Every native
// run ends with the TTY output, registers, RAM and cycle count of the run that interprets everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/overlay/host_run.h"

namespace fs = std::filesystem;

namespace {

using namespace host_run;

// The suite's set-up (the capture run, the three compiles, the run that interprets everything) is the same for
// every case. Run one case per process, as ctest does, each case would repeat it; there ctest names a shared
// folder in HOST_NATIVE_SHARED, the first case (the fixture that the others require) makes it afresh, and the
// others take copies of its caches and its interpreted run from there. Without the variable every process makes its
// own.
class HostNative : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::umask(022);
        const char* shared = std::getenv("HOST_NATIVE_SHARED");
        root = shared ? fs::path(shared) : fs::current_path() / "host_native";
        owned = !shared;
        game = (root / "game.toml").string();
        const fs::path done = root / "interpreted.out";
        if (shared && !std::getenv("HOST_NATIVE_SHARED_FRESH") && fs::is_regular_file(done)) {
            interpreted.status = 0;
            interpreted.out = read_file(done);
            // A private copy, as the set-up left it: the runs add to a cache (its ABI check's mark), and each case
            // starts from the caches its own set-up would have made.
            const fs::path own = fs::current_path() / "host_native";
            fs::remove_all(own);
            fs::copy(root, own, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            root = own;
            owned = true;
            game = (root / "game.toml").string();
            return;
        }
        fs::remove_all(root);
        fs::create_directories(root / "licenses");
        std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
        std::ofstream(game) << kHostGame;
        const std::string captures = (root / "overlay_captures.json").string();
        ToolRun capture;
        capture.status =
            run({OV_EXE_RUN, "--frames", "120", "--disc", OV_HOST_ISO, "--overlay-captures", captures, OV_HOST_EXE},
                &capture.out);
        ASSERT_EQ(capture.status, 0) << capture.out;
        // tcc compiles everything the capture holds; gcc the blob's window alone (the host's own window takes it
        // tens of seconds).
        const std::string text = read_file(captures);
        const size_t at = text.find("\"load_addr\": \"0x80100000\"");
        ASSERT_NE(at, std::string::npos);
        const size_t open = text.rfind("  {\n", at), close = text.find("\n  }", at);
        const fs::path blob_only = root / "blob_only.json";
        std::ofstream(blob_only, std::ios::binary) << "[\n" << text.substr(open, close + 4 - open) << "\n]\n";
        for (const char* cache : {"cache_tcc", "cache_both"}) {
            std::string out;
            ASSERT_EQ(run({OV_COMPILER, "--captures", captures, "--cache", (root / cache).string(), "--game-id",
                           "OVHOST", "--game-config", game, "--include", OV_INCLUDE, "--tier", "tcc"},
                          &out),
                      0)
                << out;
        }
        std::string out;
        ASSERT_EQ(run({OV_COMPILER, "--captures", blob_only.string(), "--cache", (root / "cache_both").string(),
                       "--game-id", "OVHOST", "--game-config", game, "--include", OV_INCLUDE, "--tier", "gcc"},
                      &out),
                  0)
            << out;
        interpreted = second_run("cache_both", true);
        ASSERT_EQ(interpreted.status, 0) << interpreted.out;
        // Written last, under another name first: the cases that share the folder find it whole or not at all.
        std::ofstream(root / "interpreted.tmp", std::ios::binary) << interpreted.out;
        fs::rename(root / "interpreted.tmp", done);
    }
    static void TearDownTestSuite() {
        if (owned) fs::remove_all(root);
    }

    static ToolRun second_run(const char* cache, bool native_off, const char* env = nullptr) {
        ToolRun r;
        std::vector<std::string> args;
        if (native_off) args = {"/usr/bin/env", "PSX_OVERLAY_NATIVE_OFF=1"};
        if (env) args = {"/usr/bin/env", env};
        // Enough frames for the program to reach its final loop: the run then stops at the same instruction
        // whatever ran natively.
        for (const std::string& a : {std::string(OV_EXE_RUN), std::string("--frames"), std::string("450"),
                                     std::string("--disc"), std::string(OV_HOST_ISO), std::string("--game"), game,
                                     std::string("--overlay-cache"), (root / cache).string(), std::string(OV_HOST_EXE)})
            args.push_back(a);
        r.status = run(args, &r.out);
        return r;
    }

    static fs::path root;
    static bool owned;
    static std::string game;
    static ToolRun interpreted;
};
fs::path HostNative::root;
bool HostNative::owned = true;
std::string HostNative::game;
ToolRun HostNative::interpreted;

TEST_F(HostNative, InterpretedRunLoadsButRunsNothingNatively) {
    EXPECT_NE(interpreted.tty().find("f_sum(4) = 0x0000001E\ndone\nidle\n"), std::string::npos) << interpreted.out;
    EXPECT_GE(interpreted.counter("loads"), 1);
    EXPECT_EQ(interpreted.counter("native"), 0);
    EXPECT_NE(interpreted.machine(), "");
}

// Native runs with the tcc tier alone and with both tiers: the blob's functions and the host's own run
// natively; the host's rewrite of the second blob's function makes its next call fail its CRC, and reloading the
// first blob validates its candidates again. Whatever ran natively, the guest sees exactly what the interpreter
// gives it.
TEST_F(HostNative, NativeRunsEndAsTheInterpretedRun) {
    for (const char* cache : {"cache_tcc", "cache_both"}) {
        const ToolRun native = second_run(cache, false);
        ASSERT_EQ(native.status, 0) << cache << "\n" << native.out;
        EXPECT_EQ(native.tty(), interpreted.tty()) << cache;
        EXPECT_EQ(native.machine(), interpreted.machine()) << cache << "\n" << native.out;
        EXPECT_GE(native.counter("loads"), 2) << cache << "\n" << native.out;
        EXPECT_GT(native.counter("native"), 0) << cache;
        EXPECT_GT(native.counter("stale"), 0) << cache;
        EXPECT_GT(native.counter("revalidations"), 0) << cache;
    }
}

// Shadow comparison over the whole run: each compiled function the program calls is compared with the
// interpreter on its first 32 calls (the loop's function 32 times, the others as often as they are called)
// without a divergence, then runs natively; the guest sees what the interpreter gives it.
TEST_F(HostNative, ShadowComparisonFindsNoDivergence) {
    for (const char* cache : {"cache_tcc", "cache_both"}) {
        const ToolRun shadow = second_run(cache, false, "PSX_OVERLAY_DIFF=1");
        ASSERT_EQ(shadow.status, 0) << cache << "\n" << shadow.out;
        EXPECT_EQ(shadow.counter("divergences"), 0) << cache << "\n" << shadow.out;
        EXPECT_EQ(shadow.counter("skipped"), 0) << cache;
        EXPECT_GE(shadow.counter("compared"), 32) << cache;
        EXPECT_GT(shadow.counter("native"), 0) << cache;
        EXPECT_EQ(shadow.tty(), interpreted.tty()) << cache;
        EXPECT_EQ(shadow.machine(), interpreted.machine()) << cache << "\n" << shadow.out;
    }
}

}  // namespace
