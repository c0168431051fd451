// Bad requests over the real socket: each gets its error, no reply or a close, and the next request is served.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server_socket.h"

using namespace debug_test;

namespace {

// Checks the shape without parsing: an id first, "ok":false somewhere, and a closing brace with a
// line feed at the end. The busy reply has no id and so does not pass, nor does "<no connection>".
// The size test keeps the unsigned subtraction from wrapping.
bool is_error_reply(const std::string& r) {
    return r.rfind("{\"id\":", 0) == 0 && r.find("\"ok\":false") != std::string::npos && r.size() > 2 &&
           r.compare(r.size() - 2, 2, "}\n") == 0;
}

// How a case's bytes leave the client. After a half close the server sees the end of input, but
// the client can still read a reply.
enum class Send { Line, ThenHalfClose, ThenReset, Nothing, FromThread };
// Nothing means that the connection ended without a byte. Anything leaves the reply unjudged,
// because a client that resets its connection reads none.
enum class Expect { Error, Pong, Nothing, Anything };

struct Case {
    const char* name;
    std::string bytes;
    Send how;
    Expect expect;
};

// Plays one client on its own connection and returns what the server sent. The read has no time
// limit of its own: it ends when the server closes or resets the connection.
std::string run_case(const Case& c, unsigned port) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    std::thread sender;
    switch (c.how) {
    case Send::Line: send_bytes(fd, c.bytes); break;
    case Send::ThenHalfClose:
        send_bytes(fd, c.bytes);
        ::shutdown(fd, SHUT_WR);
        break;
    case Send::ThenReset: {
        // Gone before the reply: the server's send fails, and must not raise SIGPIPE in this process.
        send_bytes(fd, c.bytes);
        // Lingering with a zero time makes the close send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        return "";
    }
    case Send::Nothing: break;
    // Sent from a second thread so that this one can read meanwhile; a blocking send of 20 MB here
    // could keep the reply from being read. The lambda borrows fd and c, which is fine because the
    // thread is joined before either goes away.
    case Send::FromThread: sender = std::thread([&] { send_bytes(fd, c.bytes); }); break;
    }
    std::string reply = read_all(fd);
    ::shutdown(fd, SHUT_RDWR);  // ends a sender still blocked in its send
    // Joined before the close, so the sender cannot use a descriptor number that has been closed
    // and perhaps given out again.
    if (sender.joinable()) sender.join();
    ::close(fd);
    return reply;
}

}  // namespace

class DebugRequests : public ::testing::Test {
protected:
    void SetUp() override {
        debug_server_set_timeouts_for_test(1000, 30, 300);  // a silent client is closed after 0.3 s here
        debug_server_init(0);
        // Read back from the server's status; 0 means that it is not listening.
        port_ = server_port();
        ASSERT_NE(port_, 0u);
    }
    void TearDown() override {
        debug_server_shutdown();
        // The limits outlast the server, so the short silence limit is lifted for later tests.
        debug_server_set_timeouts_for_test(1000, 30, 5000);
    }
    unsigned port_ = 0;
};

TEST_F(DebugRequests, EachBadRequestGetsItsErrorNoReplyOrACloseAndTheNextIsServed) {
    // Commands other than ping need a polling thread; without it they would get the busy reply,
    // which does not count as an error reply here.
    EmulationThread emu;
    // The strings with NUL bytes are built with an explicit length, since a plain literal would
    // stop at the first NUL. A NUL at the start leaves an empty line, which gets no answer, while
    // "zz" before a NUL is still an unknown command. An unfinished short line is dropped when the
    // client closes, but 20 MB without a line feed must be answered.
    const Case cases[] = {
        {"unterminated JSON", "{\"cmd\":\"zz\n", Send::Line, Expect::Error},
        {"no cmd key", "{\"id\":3}\n", Send::Line, Expect::Error},
        {"braces only", "{{{{}}}}\n", Send::Line, Expect::Error},
        {"blanks only", "    \n", Send::Line, Expect::Error},
        {"NUL bytes only", std::string("\0\0\0\n", 4), Send::Line, Expect::Nothing},
        {"NUL before ping", std::string("\0\"ping\"\n", 8), Send::Line, Expect::Nothing},
        {"NUL inside a name", std::string("zz\0yy\n", 6), Send::Line, Expect::Error},
        {"20 MB without line feed", std::string(20u << 20, 'x'), Send::FromThread, Expect::Error},
        {"line without line feed, then close", "{\"cmd\":\"zz\"}", Send::ThenHalfClose, Expect::Nothing},
        {"silent client", "", Send::Nothing, Expect::Nothing},
        {"client closing before reading", "{\"cmd\":\"zz\"}\n", Send::ThenReset, Expect::Anything},
        {"ping with carriage return", "\"ping\"\r\n", Send::Line, Expect::Pong},
        {"ping among other keys", "{\"id\":9,\"cmd\":\"ping\",\"x\":[1,2]}\n", Send::Line, Expect::Pong},
    };
    for (const Case& c : cases) {
        const std::string reply = run_case(c, port_);
        switch (c.expect) {
        case Expect::Error: EXPECT_TRUE(is_error_reply(reply)) << c.name << ": " << reply.substr(0, 200); break;
        case Expect::Pong: EXPECT_EQ(reply, kPong) << c.name; break;
        case Expect::Nothing: EXPECT_EQ(reply, "") << c.name; break;
        case Expect::Anything: break;
        }
        // A new connection after each case shows that the server survived it. For the resetting
        // client this is the only check.
        EXPECT_TRUE(is_error_reply(request("{\"cmd\":\"zz_next\"}\n", port_))) << "after " << c.name;
    }
}

TEST_F(DebugRequests, TwoHundredConcurrentClientsAreServedOrRefused) {
    // The usual silence limit: on a loaded machine a client thread may wait longer than the table's 0.3 s between
    // its connect and its line.
    debug_server_set_timeouts_for_test(1000, 30, 5000);
    EmulationThread emu;
    constexpr int kClients = 200;
    // Sized up front, so each thread writes its own element without a lock and nothing is
    // reallocated; the replies are read only after every thread is joined.
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(
            [&, i] { replies[size_t(i)] = request(i % 2 ? "\"ping\"\n" : "{\"cmd\":\"zz\"}\n", port_); });
    for (std::thread& t : clients) t.join();
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::string& r = replies[size_t(i)];
        if (r == "<no connection>") continue;  // refused past the backlog: allowed
        ++served;
        // Odd clients send a ping, which the network thread answers, and even ones a command that
        // waits for the polling thread, so both paths are loaded at once.
        if (i % 2)
            EXPECT_EQ(r, kPong) << "client " << i;
        else
            EXPECT_TRUE(is_error_reply(r)) << "client " << i << ": " << r;
    }
    // Refusals are skipped above, so without this floor a server that refused everybody would
    // pass.
    EXPECT_GT(served, 16);
    EXPECT_EQ(request("\"ping\"\n", port_), kPong);
}

TEST_F(DebugRequests, AnotherUsersConnectionIsClosedUnanswered) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    debug_server_set_timeouts_for_test(1000, 30, 5000);
    // The client prints what it received, b'' for an orderly close or "reset" for an error while
    // reading. Connecting happens outside the try, so a failed connection prints nothing to
    // standard output and cannot pass for a closed one.
    const std::string client =
        std::string(ZP_PYTHON) +
        " -c 'import socket,sys\ns=socket.create_connection((\"127.0.0.1\",int(sys.argv[1])))\n"
        "s.sendall(b\"\\\"ping\\\"\\n\")\ntry:\n print(repr(s.recv(100)))\nexcept OSError as e:\n print(\"reset\")' " +
        std::to_string(port_);
    // Returns the command's standard output, or an empty string when it cannot be started, which
    // fails both checks below.
    auto run = [](const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
        return out;
    };
    // The same client as this user is answered; as nobody it is closed without a word.
    EXPECT_NE(run(client).find("pong"), std::string::npos);
    const std::string as_nobody = run("setpriv --reuid=65534 --regid=65534 --clear-groups " + client);
    // Both endings are accepted: closing a socket that still holds unread bytes can reach the
    // client as a reset.
    EXPECT_TRUE(as_nobody == "b''\n" || as_nobody == "reset\n") << as_nobody;
    // Started only now: the pings above need no polling, but this last command does.
    EmulationThread emu;
    EXPECT_TRUE(is_error_reply(request("{\"cmd\":\"zz_next\"}\n", port_)));
}
