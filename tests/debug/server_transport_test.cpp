// The debug server's transport in process: a test thread plays the emulation thread by polling, clients talk to
// the real loopback socket.
#include <poll.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_cmd_internal.h"
#include "diag/diag_state.h"
#include "server_socket.h"
#include "../support/test_files.h"
#include "tests/debug/taken_reply.h"

using namespace debug_test;

namespace {

// What the stand-in command runner saw and answers: each line echoed back, or a reply the case sets.
std::mutex g_mutex;
std::vector<std::string> g_lines;
std::string g_reply;
std::atomic<bool> g_hold{false};  // the runner waits while this holds
std::atomic<int> g_in_runner{0};  // runs begun
bool g_quit_in_runner = false;

const char* echo_runner(const char* line, size_t* size) {
    g_in_runner.fetch_add(1);
    while (g_hold.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> g(g_mutex);
    g_lines.emplace_back(line);
    if (g_quit_in_runner) debug_server_request_quit();
    g_reply = g_quit_in_runner ? std::string("{\"id\":0,\"ok\":true}\n") : "{\"echo\":\"" + std::string(line) + "\"}\n";
    *size = g_reply.size();
    return g_reply.data();
}

const char* big_runner(const char*, size_t* size) {
    g_in_runner.fetch_add(1);
    *size = g_reply.size();
    return g_reply.data();
}

std::atomic<int> g_quit_actions{0};
void count_quit() { g_quit_actions.fetch_add(1); }

bool thread_named(const char* name) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) found = true;
    }
    closedir(d);
    return found;
}

}  // namespace

class DebugTransport : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        g_hold.store(false);
        g_in_runner.store(0);
        g_quit_in_runner = false;
        g_quit_actions.store(0);
        debug_server_set_timeouts_for_test(1000, 30, 5000);
        debug_server_init(0);
        port_ = server_port();
        ASSERT_NE(port_, 0u);
    }
    void TearDown() override {
        g_hold.store(false);
        debug_server_shutdown();
        debug_server_set_runner_for_test(nullptr);
        debug_server_set_quit_action(nullptr);
    }
    unsigned port_ = 0;
};

TEST_F(DebugTransport, PingIsAnsweredByTheNetworkThreadWhileTheEmulationThreadIsBlocked) {
    // Nobody polls: only the network thread can answer, and it answers with id 0 whatever the request's id.
    EXPECT_EQ(request("{\"cmd\":\"ping\",\"id\":7}\n", port_), kPong);
    EXPECT_EQ(request("\"ping\"\r\n", port_), kPong);
    EXPECT_EQ(std::strlen(kPong), 48u);
}

TEST_F(DebugTransport, CommandsRunOnThePollingThreadAndAnEmptyLineGetsNothing) {
    EmulationThread emu;
    const std::string unknown = "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n";
    EXPECT_EQ(request("{\"cmd\":\"no_such_command\"}\n", port_), unknown);
    EXPECT_EQ(request("no_such_command\r\n", port_), unknown);
    EXPECT_EQ(request("\n", port_), "");
    EXPECT_EQ(request("\r\n", port_), "");
}

TEST_F(DebugTransport, TheLineReachesTheCommandWithoutItsEndAndCutTo8191Bytes) {
    debug_server_set_runner_for_test(echo_runner);
    EmulationThread emu;
    struct Case {
        const char* name;
        std::string sent, seen;
    } cases[] = {
        {"line feed", "abc\n", "abc"},
        {"carriage return and line feed", "abc\r\n", "abc"},
        {"only one carriage return removed", "abc\r\r\n", "abc\r"},
        {"text after the line feed ignored", "abc\ndef\n", "abc"},
        {"long line cut", std::string(9000, 'x') + "\n", std::string(8191, 'x')},
        {"cut line's final carriage return removed", std::string(8190, 'y') + "\r" + "zz\n", std::string(8190, 'y')},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_lines.clear();
        }
        request(c.sent, port_);
        std::lock_guard<std::mutex> g(g_mutex);
        ASSERT_EQ(g_lines.size(), 1u) << c.name;
        EXPECT_EQ(g_lines[0], c.seen) << c.name;
    }
}

TEST_F(DebugTransport, TheCommandTableAnswersOverTheSocketWithTheRequestsIdAndFields) {
    static CPUState cpu{};
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x11111111u * uint32_t(i & 7);
    cpu.pc = 0x80012340u;
    CPUState* const saved_cpu = debug_cpu_ptr;
    debug_cpu_ptr = &cpu;
    s_frame_count = 4242;
    // What the bare line must get: the same command run here, with id 0.
    debug_server_run_command_line("get_registers");
    const std::string registers = debug_taken_reply();
    ASSERT_EQ(registers.rfind("{\"id\":0,\"ok\":true,\"frame\":4242,\"gpr\":[\"0x00000000\",\"0x11111111\",", 0), 0u)
        << registers;
    {
        EmulationThread emu;
        struct Case {
            const char* name;
            std::string sent, reply;
        } cases[] = {
            {"bare get_registers with CR LF", "get_registers\r\n", registers},
            {"quoted hexadecimal id", "{\"cmd\":\"frame\",\"id\":\"0x10\"}\n",
             "{\"id\":16,\"ok\":true,\"frame\":4242}\n"},
            // An unquoted 4096 is read as the number 0x1000, a quoted "4096" as the hexadecimal text 4096.
            {"bare and quoted numbers", "{\"cmd\":\"dirty_break_range\",\"id\":3,\"lo\":4096,\"hi\":\"4096\"}\n",
             "{\"id\":3,\"ok\":true,\"active\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00004096\"}\n"},
            {"unknown command keeps the id", "{\"cmd\":\"no_such\",\"id\":-5}\n",
             "{\"id\":-5,\"ok\":false,\"error\":\"unknown command\"}\n"},
            {"empty line", "\r\n", ""},
        };
        for (const Case& c : cases) EXPECT_EQ(request(c.sent, port_), c.reply) << c.name;
        EXPECT_EQ(request("{\"cmd\":\"dirty_break_clear\",\"id\":4}\n", port_), "{\"id\":4,\"ok\":true}\n");
    }
    debug_cpu_ptr = saved_cpu;
    s_frame_count = 0;
}

// A command whose 70 fragments of 1 MiB outgrow the 64 MiB reply: the client gets the first 63 of them whole.
void seventy_fragments(void) {
    static std::string fragment(1u << 20, 'f');
    for (int i = 0; i < 70; ++i) {
        fragment[0] = char('A' + i % 26);
        debug_server_send_fmt("%s", fragment.c_str());
    }
}

const char* seventy_fragment_runner(const char*, size_t* size) {
    g_in_runner.fetch_add(1);
    debug_reply_run_for_test(seventy_fragments);
    static std::string reply;
    reply = debug_taken_reply();
    *size = reply.size();
    return reply.data();
}

TEST_F(DebugTransport, ASeventyMebibyteReplyArrivesAsItsFirstSixtyThreeFragments) {
    debug_server_set_runner_for_test(seventy_fragment_runner);
    EmulationThread emu;
    const std::string got = request("big\n", port_);
    constexpr size_t kFragment = (1u << 20) + 1;  // each fragment and its line feed
    ASSERT_EQ(got.size(), 63 * kFragment);
    for (size_t i = 0; i < 63; ++i) {
        EXPECT_EQ(got[i * kFragment], char('A' + i % 26)) << i;
        EXPECT_EQ(got[(i + 1) * kFragment - 1], '\n') << i;
    }
}

TEST_F(DebugTransport, AReplyGivenUpAfterTheBusyTimeoutIsNeverSentToTheNextClient) {
    debug_server_set_timeouts_for_test(20, 3, 5000);
    debug_server_set_runner_for_test(echo_runner);
    // Nobody polls: the first client gets the busy reply once the (shortened) waits have run out.
    EXPECT_EQ(request("first\n", port_), kBusy);

    // Now the emulation thread takes the abandoned request and is still running it when the next one arrives.
    g_hold.store(true);
    const uint64_t posted = debug_server_request_seq_for_test();
    EmulationThread emu;
    while (g_in_runner.load() == 0) std::this_thread::yield();
    std::string second_reply;
    std::thread client([&] { second_reply = request("second\n", port_); });
    while (debug_server_request_seq_for_test() == posted) std::this_thread::yield();
    g_hold.store(false);  // the late reply to "first" is ready now
    client.join();
    EXPECT_EQ(second_reply, "{\"echo\":\"second\"}\n");
    std::lock_guard<std::mutex> g(g_mutex);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DebugTransport, ASlowClientNeverHoldsTheEmulationThreadAndGetsTheWholeReply) {
    // 70 MiB: far more than the socket buffers hold, so the network thread sends while the client is not reading.
    g_reply.assign(70u << 20, 'r');
    g_reply.back() = '\n';
    debug_server_set_runner_for_test(big_runner);
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_bytes(fd, "big\n"));
    while (g_in_runner.load() == 0) debug_server_poll();
    // The reply is being sent to a client that reads nothing yet: the emulation thread's polls still return.
    for (int i = 0; i < 100000; ++i) debug_server_poll();
    const std::string got = read_all(fd);
    ::close(fd);
    EXPECT_EQ(got.size(), g_reply.size());
    EXPECT_TRUE(got == g_reply);
    EXPECT_EQ(g_in_runner.load(), 1);
}

TEST_F(DebugTransport, QuitSendsItsReplyAndThenRunsTheQuitAction) {
    debug_server_set_runner_for_test(echo_runner);
    debug_server_set_quit_action(count_quit);
    g_quit_in_runner = true;
    EmulationThread emu;
    EXPECT_EQ(request("quit\n", port_), "{\"id\":0,\"ok\":true}\n");
    emu.stop();
    EXPECT_EQ(g_quit_actions.load(), 1);
}

TEST_F(DebugTransport, ShutdownJoinsTheNetworkThreadEvenWithAClientConnected) {
    // The thread names itself once it runs.
    bool named = false;
    for (int i = 0; i < 1000000 && !(named = thread_named("psx-dbg-io")); ++i) std::this_thread::yield();
    ASSERT_TRUE(named);
    const int silent = connect_to(port_);  // holds the network thread in its read
    ASSERT_GE(silent, 0);
    debug_server_shutdown();
    EXPECT_FALSE(thread_named("psx-dbg-io"));
    EXPECT_EQ(read_all(silent), "");
    ::close(silent);
    int listening = 1, error = 1;
    unsigned port = 0;
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(connect_to(port_), -1);
    debug_server_poll();  // a stopped server's poll returns at once
}

TEST_F(DebugTransport, TheListeningPortIsTheOneReportedAndABoundPortIsRefused) {
    int listening = 0;
    unsigned port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(port, port_);
    // A second server on the same port cannot bind: it says so and stays off, with the error kept.
    debug_server_shutdown();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    testing::internal::CaptureStdout();
    debug_server_init(int(port_));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kelvardin: debug server bind(" + std::to_string(port_) + ") FAILED\n");
    int error = 0;
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(error, EADDRINUSE);
    ::close(holder);
}

namespace {

// "big" gets the large reply the case set; every other line runs through the command table.
const char* big_or_commands_runner(const char* line, size_t* size) {
    if (std::strcmp(line, "big") == 0) {
        g_in_runner.fetch_add(1);
        *size = g_reply.size();
        return g_reply.data();
    }
    debug_server_run_command_line(line);
    static std::string reply;
    reply = debug_taken_reply();
    *size = reply.size();
    return reply.data();
}

// Milliseconds one "frame" request takes from connect to the server's close, and its reply.
double frame_round_trip_ms(unsigned port, std::string* reply) {
    const auto start = std::chrono::steady_clock::now();
    *reply = request("{\"cmd\":\"frame\",\"id\":9}\n", port);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_frame_ms(unsigned port) {
    std::vector<double> times;
    std::string reply;
    for (int i = 0; i < 5; ++i) times.push_back(frame_round_trip_ms(port, &reply));
    std::sort(times.begin(), times.end());
    return times[2];
}

}  // namespace

// A client that sends slowly, forty that send nothing, one that never reads its large reply and one whose line
// never ends: none of them holds up another client's request by more than a moment.
TEST_F(DebugTransport, NoClientHoldsUpAnotherClientsRequest) {
    g_reply.assign(64u << 20, 'r');
    g_reply.back() = '\n';
    debug_server_set_runner_for_test(big_or_commands_runner);
    s_frame_count = 77;
    EmulationThread emu;
    const double unloaded = median_frame_ms(port_);
    const std::string frame_reply = "{\"id\":9,\"ok\":true,\"frame\":77}\n";

    std::vector<int> held;
    struct Load {
        const char* name;
        std::function<void()> start;    // opens the load's connections
        std::function<void()> between;  // what the load does between two measured requests
    } loads[] = {
        {"slow sender",
         [&] {
             held.push_back(connect_to(port_));
             send_bytes(held.back(), "{");
         },
         [&] { send_bytes(held.back(), "\""); }},
        {"forty idle connections",
         [&] {
             for (int i = 0; i < 40; ++i) held.push_back(connect_to(port_));
         },
         [] {}},
        {"an unread large reply",
         [&] {
             const int before = g_in_runner.load();
             held.push_back(connect_to(port_));
             send_bytes(held.back(), "big\n");
             while (g_in_runner.load() == before) std::this_thread::yield();
             // The reply's own handling (its hand-over to the network thread) may hold the next request; what
             // must not is the client that never reads it. Its first bytes arriving say the hand-over is done
             // (they are left unread).
             pollfd arrived{held.back(), POLLIN, 0};
             ASSERT_EQ(::poll(&arrived, 1, 10000), 1) << "the large reply never started";
         },
         [] {}},
        {"a line without a line feed",
         [&] {
             held.push_back(connect_to(port_));
             send_bytes(held.back(), std::string(4000, 'x'));
         },
         [] {}},
    };
    for (const Load& load : loads) {
        load.start();
        for (int i = 0; i < 3; ++i) {
            std::string reply;
            const double ms = frame_round_trip_ms(port_, &reply);
            EXPECT_EQ(reply, frame_reply) << load.name;
            EXPECT_LT(ms, unloaded + 100.0) << load.name << " (unloaded " << unloaded << " ms)";
            load.between();
        }
        for (int fd : held) ::close(fd);
        held.clear();
    }
    s_frame_count = 0;
}

// A reply the client stops reading is cut at the send limit, and the client can tell: the connection is reset,
// or its last line says so, never an orderly end after part of the reply.
TEST_F(DebugTransport, AReplyCutAtTheSendLimitDoesNotEndLikeAWholeOne) {
    debug_server_set_timeouts_for_test(0, 0, 0, 200);
    g_reply.assign(64u << 20, 'r');
    g_reply.back() = '\n';
    debug_server_set_runner_for_test(big_runner);
    EmulationThread emu;
    const uint64_t stalled = debug_server_get_tcp_stall_ms();
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_bytes(fd, "big\n"));
    // Not reading: the server's socket fills, the limit passes and the server gives the reply up, which adds the
    // time it spent sending to its stall count.
    while (debug_server_get_tcp_stall_ms() == stalled) std::this_thread::yield();
    std::string got;
    char buf[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    EXPECT_LT(got.size(), g_reply.size());
    const bool marked = got.find("{\"ok\":false,\"error\":\"reply cut at the send limit\"") != std::string::npos;
    EXPECT_TRUE(error == ECONNRESET || marked) << "read " << got.size() << " bytes, errno " << error;
    debug_server_set_timeouts_for_test(0, 0, 0, 15000);
}

namespace {

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string file_text(const std::string& path) { return zp_test::read_file_text(path); }

}  // namespace

// A path that arrives in a request never writes through a link, not even one of our own user: the target keeps
// its content. A path whose bytes are no UTF-8 is echoed escaped, so the reply stays valid UTF-8.
TEST_F(DebugTransport, ARequestedPathNeverWritesThroughALinkAndIsEchoedAsUtf8) {
    EmulationThread emu;
    char folder_template[] = "/tmp/zp-dbg-links-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string victim = folder + "/settings.toml", link = folder + "/share.json";
    { std::ofstream(victim) << "precious"; }
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);

    const std::string refused =
        request("{\"cmd\":\"dirty_insn_dump_file\",\"id\":3,\"path\":\"" + link + "\"}\n", port_);
    EXPECT_EQ(refused, "{\"id\":3,\"ok\":false,\"error\":\"open failed\"}\n\n");
    EXPECT_EQ(file_text(victim), "precious");
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const std::string odd = folder + "/dump\xff\xc3.json";
    const std::string written =
        request("{\"cmd\":\"dirty_insn_dump_file\",\"id\":4,\"path\":\"" + odd + "\"}\n", port_);
    EXPECT_TRUE(valid_utf8(written)) << written;
    EXPECT_EQ(written, "{\"id\":4,\"ok\":true,\"file\":\"" + folder + "/dump\\u00FF\\u00C3.json\",\"entries\":0}\n\n");
    EXPECT_EQ(file_text(odd), "[]\n");
    ::unlink(odd.c_str());
    ::unlink(link.c_str());
    ::unlink(victim.c_str());
    ::rmdir(folder.c_str());
}
