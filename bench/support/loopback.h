// The debug server for a benchmark, and one request over loopback as a debugger client makes it: connect to
// 127.0.0.1:port, send the line, read the reply to the close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "debug/debug_transport.h"

// Starts the server on a free port (its LISTENING line printed after what the benchmark printed so far); the
// port, or 0 when it did not start.
inline unsigned bench_debug_server_listen() {
    std::fflush(stdout);
    debug_server_init(0);
    int listening = 0;
    unsigned port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    return listening ? port : 0;
}

inline std::string bench_loopback_round_trip(unsigned port, const char* line) {
    std::string reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, line, std::strlen(line), MSG_NOSIGNAL) == ssize_t(std::strlen(line))) {
        char buf[1 << 16];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}
