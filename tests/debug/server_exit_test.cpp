// How the process ends with the server running: a client's quit gets its reply and the process exits with 0;
// after a fatal halt the server keeps answering, and a quit, SIGINT or SIGTERM end the process with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "server_socket.h"
#include "platform/file_read.h"

using namespace debug_test;

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
    int err = -1;
    unsigned port = 0;
};

// Reads the child's standard output up to its LISTENING line; its port, or 0.
unsigned read_port(int fd) {
    std::string text;
    char c = 0;
    while (text.find('\n') == std::string::npos || text.find("LISTENING") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0 || ::read(fd, &c, 1) != 1) return 0;
        text += c;
        if (c == '\n' && text.find("LISTENING") == std::string::npos) text.clear();
    }
    const size_t colon = text.rfind(':');
    return colon == std::string::npos ? 0 : unsigned(std::stoul(text.substr(colon + 1)));
}

// Waits for the line on the child's standard error that says the halted process stays live.
bool wait_for_stays_live(int fd) {
    std::string text;
    char c = 0;
    while (text.find("stays live on port") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0 || ::read(fd, &c, 1) != 1) return false;
        text += c;
    }
    return true;
}

// The child runs in `folder` (its fatal halt writes its freeze dump there) when one is given.
Child start(const char* mode, const std::string& folder = std::string()) {
    Child c;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char* argv[] = {const_cast<char*>(ZP_DEBUG_CHILD), const_cast<char*>(mode), nullptr};
    if (posix_spawn(&c.pid, ZP_DEBUG_CHILD, &actions, nullptr, argv, environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    c.out = out[0];
    c.err = err[0];
    if (c.pid > 0) c.port = read_port(c.out);
    return c;
}

int finish(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.out);
    ::close(c.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(DebugServerExit, QuitAnswersThenEndsARunningProcessWithStatusZero) {
    Child c = start("run");
    ASSERT_GT(c.pid, 0);
    ASSERT_NE(c.port, 0u);
    EXPECT_EQ(request("hello\n", c.port), "{\"id\":0,\"ok\":true,\"line\":\"hello\"}\n");
    EXPECT_EQ(request("quit\n", c.port), "{\"id\":0,\"ok\":true,\"line\":\"quit\"}\n");
    EXPECT_EQ(finish(c), 0);
}

// The text of the one freeze dump in `folder`, or "" when there is not exactly one.
std::string the_freeze_dump(const std::filesystem::path& folder) {
    std::string text;
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) != 0) continue;
        ++found;
        if (!platform_read_regular_file(e.path(), 64 << 20, text)) text.clear();
    }
    return found == 1 ? text : std::string();
}

TEST(DebugServerExit, AfterAFatalHaltQuitAndSignalsEndWithStatusOne) {
    struct Case {
        const char* name;
        int signal;  // 0: the quit request
    } cases[] = {{"quit", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zp_debug_exit_" + std::to_string(::getpid()));
    for (const Case& k : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Child c = start("halt", folder.string());
        ASSERT_GT(c.pid, 0) << k.name;
        ASSERT_NE(c.port, 0u) << k.name;
        ASSERT_TRUE(wait_for_stays_live(c.err)) << k.name;
        // Halted, it still answers: the network thread's ping, and a command run by the halt's polling loop.
        EXPECT_EQ(request("\"ping\"\n", c.port), kPong) << k.name;
        EXPECT_EQ(request("rings\n", c.port), "{\"id\":0,\"ok\":true,\"line\":\"rings\"}\n") << k.name;
        // The frames recorded before the halt are there to ask for, and in the halt's freeze dump.
        EXPECT_EQ(request("{\"cmd\":\"history\",\"id\":5}\n", c.port),
                  "{\"id\":5,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n")
            << k.name;
        const std::string dump = the_freeze_dump(folder);
        const size_t at = dump.find("\"frame_history\":[");
        ASSERT_NE(at, std::string::npos) << k.name << ": " << dump.substr(0, 300);
        const std::string frames = dump.substr(at, dump.find(']', at) - at);
        for (int f = 0; f < 3; ++f) {
            char sr[64];
            std::snprintf(sr, sizeof sr, "{\"frame\":%d,\"verify\":-1,\"sr\":\"0x%08X\"", f, 0x40000000u + unsigned(f));
            EXPECT_NE(frames.find(sr), std::string::npos) << k.name << ": " << frames;
        }
        EXPECT_EQ(frames.find("{\"frame\":3,"), std::string::npos) << k.name;
        if (k.signal)
            ::kill(c.pid, k.signal);
        else
            EXPECT_EQ(request("quit\n", c.port), "{\"id\":0,\"ok\":true,\"line\":\"quit\"}\n");
        EXPECT_EQ(finish(c), 1) << k.name;
    }
    std::filesystem::remove_all(folder);
}
