// A loopback client for the debug server's tests, and a thread that plays the emulation thread by polling.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_transport.h"

namespace debug_test {

inline constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
inline constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

inline unsigned server_port() {
    int listening = 0;
    unsigned port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    return listening ? port : 0;
}

// A connected socket to the server, or -1.
inline int connect_to(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_bytes(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Everything the server sends until it closes (a reset ends it too).
inline std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// One request: connect, send, read the whole answer, close.
inline std::string request(const std::string& bytes, unsigned port = server_port()) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    send_bytes(fd, bytes);
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

// Polls as the emulation thread does at its safe points, until stopped.
class EmulationThread {
public:
    EmulationThread()
        : thread_([this] {
              while (!stop_.load()) {
                  debug_server_poll();
                  std::this_thread::yield();
              }
          }) {}
    ~EmulationThread() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace debug_test
