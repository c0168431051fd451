// Within one run: with overlay_cache on, the overlay start-up captures, compiles in the background and hands the
// objects over while the program keeps running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/overlay/host_run.h"

namespace fs = std::filesystem;

namespace {

using namespace host_run;

// The host program on its disc with the game's settings, the overlay cache in root and the captures at
// root/captures, for the frames asked; the hand-over at frame 200. env goes before the program.
ToolRun run_with_captures(const fs::path& root, const std::string& game, int frames, const char* captures,
                          const std::vector<std::string>& env) {
    std::vector<std::string> args = {"/usr/bin/env", "PSX_OVERLAY_CAPTURES=" + (root / captures).string()};
    args.insert(args.end(), env.begin(), env.end());
    for (const std::string& a :
         {std::string(OV_EXE_RUN), std::string("--frames"), std::to_string(frames), std::string("--overlay-hand-over"),
          std::string("200"), std::string("--disc"), std::string(OV_HOST_ISO), std::string("--game"), game,
          std::string("--overlay-cache"), (root / "cache").string(), std::string(OV_HOST_EXE)})
        args.push_back(a);
    ToolRun r;
    r.status = run(args, &r.out);
    return r;
}

// One run with overlay_cache on: the start-up configures the built tcc command; at frame 120 autocapture
// writes a snapshot of the loaded code and hands it to the compile driver, which runs the real tool with tcc in
// the background (the fast tier: gcc takes tens of seconds over the host's window, and the driver runs it below
// the emulation's priority, so on a busy machine the run would wait on it for minutes); the announced objects
// are prepared off the emulation thread and committed one per frame, and the program's later calls of the first
// blob run natively. By frame 200 the compile has ended (the run waits there if it has not). The run ends as one
// that interprets everything with the same objects in the cache.
TEST(LiveCompile, CompilesInTheBackgroundAndRunsTheLaterCallsNatively) {
    ::umask(022);
    const fs::path root = fs::current_path() / "live_compile";
    fs::remove_all(root);
    fs::create_directories(root / "licenses");
    std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
    const std::string game = (root / "game.toml").string();
    std::ofstream(game) << kHostGame << "\n[runtime]\noverlay_cache = true\noverlay_backend = \"tcc\"\n";
    auto live_run = [&](const char* captures, std::vector<std::string> env) {
        return run_with_captures(root, game, 450, captures, env);
    };
    const ToolRun live = live_run("captures/overlay_captures.json", {});
    ASSERT_EQ(live.status, 0) << live.out;
    const std::string caps = (root / "captures" / "overlay_captures.json").string();
    for (const std::string& line : {"kelvardin: additive overlay capture store = " + caps + " (+ .d history)\n",
                                    std::string("kelvardin: tcc tier using bundled toolchain ("),
                                    "kelvardin: overlay autocompile enabled (tcc); cache=" + (root / "cache").string() +
                                        "; captures=" + caps + "\n"})
        EXPECT_NE(live.out.find(line), std::string::npos) << line << "\n" << live.out;
    EXPECT_NE(live.out.find("psx-exe-run: overlay autocapture triggers=1\n"), std::string::npos) << live.out;
    EXPECT_EQ(live.driver("runs"), 1) << live.out;
    EXPECT_EQ(live.driver("fails"), 0);
    EXPECT_EQ(live.driver("last_exit"), 0);
    EXPECT_EQ(live.driver("shard_result_seen"), 1);
    EXPECT_EQ(live.driver("shard_fail"), 0);
    EXPECT_GE(live.driver("shard_ok"), 2);  // the host's window and the first blob's at least
    EXPECT_EQ(live.driver("publish_prepare_count"), live.driver("shard_ok"));
    EXPECT_EQ(live.driver("publish_ready_highwater"), 1);  // one object waits for its frame at a time
    EXPECT_GE(live.counter("loads"), 2);
    EXPECT_GT(live.counter("native"), 0) << live.out;

    const ToolRun reference =
        live_run("captures_ref/overlay_captures.json", {"PSX_OVERLAY_NATIVE_OFF=1", "PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    EXPECT_EQ(reference.counter("native"), 0);
    EXPECT_NE(reference.tty().find("done\nidle\n"), std::string::npos) << reference.out;
    EXPECT_EQ(live.tty(), reference.tty());
    EXPECT_EQ(live.machine(), reference.machine()) << live.out << "\n" << reference.out;
    fs::remove_all(root);
}

// A compiler that never ends (stuck on an input, a toolchain that hangs) is stopped at the run's time limit:
// the run fails, nothing is loaded, and the window the snapshot held runs on in the interpreter to the machine
// state of a run that never compiled.
TEST(LiveCompile, ARunPastItsTimeLimitLeavesTheWindowInterpreted) {
    ::umask(022);
    const fs::path root = fs::current_path() / "live_compile_time_limit";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string game = (root / "game.toml").string();
    std::ofstream(game) << kHostGame << "\n[runtime]\noverlay_cache = true\n";
    auto live_run = [&](const char* captures, std::vector<std::string> env) {
        return run_with_captures(root, game, 300, captures, env);
    };
    const ToolRun live =
        live_run("captures/overlay_captures.json", {"PSX_OVERLAY_AUTOCOMPILE_CMD=echo compiling; exec sleep 120",
                                                    "PSX_OVERLAY_COMPILE_TIME_LIMIT_MS=400"});
    ASSERT_EQ(live.status, 0) << live.out;
    EXPECT_NE(live.out.find("kelvardin: overlay compile run stopped after its time limit of 400 ms; its windows stay "
                            "interpreted\n"),
              std::string::npos)
        << live.out;
    EXPECT_GE(live.driver("runs"), 1) << live.out;
    EXPECT_EQ(live.driver("fails"), live.driver("runs"));
    EXPECT_EQ(live.driver("last_exit"), 128 + 9);  // SIGKILL
    EXPECT_EQ(live.driver("publish_prepare_count"), 0);
    EXPECT_EQ(live.counter("loads"), 0);
    EXPECT_EQ(live.counter("native"), 0);
    EXPECT_GT(live.counter("interpreted"), 0) << live.out;

    const ToolRun reference =
        live_run("captures_ref/overlay_captures.json", {"PSX_OVERLAY_NATIVE_OFF=1", "PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    EXPECT_EQ(live.tty(), reference.tty());
    EXPECT_EQ(live.machine(), reference.machine()) << live.out << "\n" << reference.out;
    fs::remove_all(root);
}

}  // namespace
