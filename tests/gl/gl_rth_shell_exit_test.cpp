// The executable with the render thread on (hidden OpenGL window), ended by a signal's soft exit, which leaves
// through exit() without the ordinary shutdown: the run ends with status 0 instead of aborting over the running
// render and present threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bios/bios.h"

// Runs the built executable as a child process and checks how it ends after a SIGTERM. Each test
// loops over its settings, gives each run a fresh folder under the current one, and hands the
// extra environment and the text to wait for to one helper. That helper lays out the folder,
// spawns the child, watches its standard output through a pipe and returns the exit status with
// both outputs. The tests then check that result and delete the folder.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ended {
    // Also stays -1 when the pipe or the spawn failed and nothing ran.
    int status = -1;  // exit status, or -signal when killed by one
    std::string out, err;
};

// Starts the executable (a copy beside its BIOS image, run from its own folder), reads its output until `line`
// shows, sends SIGTERM and collects the rest. A run that never shows it ends by its frame limit.
Ended run_until_then_terminate(const fs::path& root, const std::vector<std::string>& env_extra,
                               const std::string& line) {
    Ended r;
    fs::create_directories(root / "bin" / "bios");
    fs::create_directories(root / "work");
    // copy_file throws if the target already exists, so root must not hold the copies of an
    // earlier run.
    fs::copy_file(fs::path(ZP_BINARY_DIR) / "zorvane-port", root / "bin" / "zorvane-port");
    fs::copy_file(fs::path(ZP_BINARY_DIR) / "bios" / "zidizedo.bin", root / "bin" / "bios" / "zidizedo.bin");
    const std::string exe = (root / "bin" / "zorvane-port").string();
    const std::string cue = (fs::path(ZP_SHARED_DIR) / "fixtures/discs/240p/240pTestSuitePS1.cue").string();
    const std::string err_path = (root / "err.txt").string();
    std::vector<std::string> args = {exe, "--headless-opengl", "--disc", cue};
    // This is the child's whole environment: nothing is inherited from the test process, so a
    // setting the child needs must be listed here or in env_extra.
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen",      "SDL_AUDIODRIVER=dummy",
                                    "LIBGL_ALWAYS_SOFTWARE=1",        "PSX_RENDER_THREAD=1",
                                    "ZORVANE_EXIT_AFTER_FRAMES=3000", "PATH=/nonexistent",
                                    "HOME=" + root.string()};
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    // These hold bare pointers into args and env, so neither may grow or change from here until
    // the spawn. Both arrays must end with a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2];
    if (pipe(out_pipe) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
    // Errors go to a file, not a second pipe: the loop below reads only one pipe, and a child
    // blocked on a full second one would never finish.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = (root / "work").string();
    const fs::path here = fs::current_path();
    // The child inherits the working folder at the spawn, so it is switched just around that call.
    // The executable's path still works because the tests pass an absolute root.
    fs::current_path(cwd);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read() would never report the end of the output.
    close(out_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        return r;
    }
    bool sent = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
        // Searches all the output so far, so a line split over two reads is still found.
        if (!sent && r.out.find(line) != std::string::npos) {
            kill(pid, SIGTERM);
            sent = true;
        }
    }
    close(out_pipe[0]);
    // Keeps waitpid from hanging if the child closed its output but still runs. One that has
    // already exited keeps its status, as it is not yet reaped.
    if (!sent) kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    // For example, exit(3) gives 3 and an abort (SIGABRT, 6) gives -6.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : (WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1);
    // Read only after waitpid, when the child can write no more.
    r.err = read_file(err_path);
    return r;
}

TEST(RenderThreadShellExit, ASoftExitWithTheRenderThreadOnEndsCleanly) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const struct {
        const char* what;
        std::vector<std::string> env;
    } cases[] = {{"render thread", {}}, {"render and present threads", {"PSX_PRESENT_THREAD=1"}}};
    int i = 0;
    for (const auto& c : cases) {
        const fs::path root = fs::current_path() / ("shell-exit-" + std::to_string(i++));
        // Stops short of the frame count, so the match does not depend on it.
        const Ended r = run_until_then_terminate(root, c.env, "kelvardin: render thread on (OpenGL");
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out.find("ZORVANE_EXIT_AFTER_FRAMES=3000 reached"), std::string::npos)
            << c.what << ": the run ended by its frame limit before the signal";
        // With an error code, a failed clean-up does not throw and fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// However many frames ahead the settings ask for, the start line names the number the render thread keeps.
TEST(RenderThreadShellExit, TheStartLineNamesTheFramesInFlightUsed) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const struct {
        const char* asked;
        const char* line;
    } cases[] = {{"1000000000", "kelvardin: render thread on (OpenGL, 8 frame(s) in flight)\n"},
                 {"1", "kelvardin: render thread on (OpenGL, 1 frame(s) in flight)\n"}};
    int i = 0;
    for (const auto& c : cases) {
        const fs::path root = fs::current_path() / ("frames-" + std::to_string(i++));
        // The awaited text leaves out the number, so a wrong count still triggers the signal and
        // then fails the check below.
        const Ended r = run_until_then_terminate(root, {std::string("PSX_RENDER_THREAD_FRAMES=") + c.asked},
                                                 "frame(s) in flight)\n");
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.asked << "\n" << r.out << r.err;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

}  // namespace
