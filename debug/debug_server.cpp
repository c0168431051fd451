// The debug server's transport: a loopback socket, the network thread "psx-dbg-io" that reads one request line
// per connection, and the hand-over of that line to the emulation thread, which runs it at its next safe point
// (`debug_server_poll`). The machine reaches this file through the tables in diag/debug_hooks.h.
#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "debug/debug_protocol.h"
#include "debug/debug_startup.h"
#include "debug/debug_transport.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "timing/timing.h"

namespace {

constexpr int kIoDefaultPort = 4370;
constexpr int kIoBacklog = 16;
constexpr size_t kIoLineBytes = 8192;  // a line is at most 8,191 bytes
constexpr size_t kIoSendPiece = size_t(1) << 20;
constexpr int kIoSendTimeoutMs = 2000;
constexpr int kIoSendLimitMs = 15000;
constexpr char kIoPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kIoBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// Hand-over states. "sending" is ours: the network thread has taken the answer and sends it without the lock.
enum IoState : int { kIoIdle = 0, kIoPosted = 1, kIoAnswered = 2, kIoSending = 3 };

struct DebugTransport {
    int port = kIoDefaultPort;
    std::atomic<int> listen_fd{-1};
    int listen_err = 0;
    std::atomic<bool> started{false};  // the hand-over exists
    std::atomic<bool> io_running{false};
    std::thread io_thread;

    std::mutex mutex;
    std::condition_variable req_cv, resp_cv;
    std::atomic<int> state{kIoIdle};  // written under the mutex; read without it as a hint by polls
    uint64_t req_seq = 0;          // the request posted last
    char req[kIoLineBytes] = {};
    const char* resp_data = nullptr;
    size_t resp_len = 0;

    // The connection being served, so that shutdown can wake a read or a send on it.
    std::mutex client_mutex;
    int client_fd = -1;

    std::atomic<uint64_t> stall_ms{0};
    bool in_command = false;  // emulation thread only
    std::atomic<bool> quit_requested{false};
    void (*quit_action)(void) = nullptr;

    const char* (*runner_for_test)(const char* line, size_t* size) = nullptr;

    int busy_wait_ms = 1000;
    int busy_waits = 30;
    int silence_ms = 5000;
};

DebugTransport s_io;

uint64_t transport_now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void socket_set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// The owner of the peer's socket, found in the kernel's table of IPv4 connections: the row whose local end is
// the peer's address and whose remote end is ours. -1 when no row matches (the peer is already gone).
long peer_socket_uid(const sockaddr_in& peer, const sockaddr_in& local) {
    char want_local[16], want_remote[16];
    std::snprintf(want_local, sizeof want_local, "%08X:%04X", unsigned(peer.sin_addr.s_addr),
                  unsigned(ntohs(peer.sin_port)));
    std::snprintf(want_remote, sizeof want_remote, "%08X:%04X", unsigned(local.sin_addr.s_addr),
                  unsigned(ntohs(local.sin_port)));
    FILE* f = std::fopen("/proc/net/tcp", "re");
    if (!f) return -1;
    char line[512];
    long uid = -1;
    while (std::fgets(line, sizeof line, f)) {
        char l[64], r[64];
        unsigned state = 0;
        long owner = -1;
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (std::sscanf(line, " %*[^:]: %63s %63s %x %*s %*s %*s %ld", l, r, &state, &owner) != 4) continue;
        if (std::strcmp(l, want_local) == 0 && std::strcmp(r, want_remote) == 0) {
            uid = owner;
            break;
        }
    }
    std::fclose(f);
    return uid;
}

// The same question put to the kernel's socket diagnostics for the one socket: a lookup, where the table above
// grows with every connection still in TIME_WAIT. -2 when the interface is not there, -1 when no socket matches.
long peer_socket_uid_diag(const sockaddr_in& peer, const sockaddr_in& local) {
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return -2;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    long uid = -2;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(nl, buffer, sizeof buffer, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, size_t(n))) {
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                uid = long(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
            else if (h->nlmsg_type == NLMSG_ERROR)
                uid = -1;
        }
    }
    ::close(nl);
    return uid;
}

bool peer_is_our_user(int fd) {
    sockaddr_in peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || peer.sin_family != AF_INET)
        return false;
    long uid = peer_socket_uid_diag(peer, local);
    if (uid == -2) uid = peer_socket_uid(peer, local);
    return uid >= 0 && uid_t(uid) == geteuid();
}

// Reads the request line: up to a line feed (one carriage return before it removed), or 8,191 bytes. False when
// the peer closed, failed or stayed silent for the silence limit before that.
bool read_request_line(int fd, char* line, size_t* length) {
    size_t n = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, s_io.silence_ms);
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const ssize_t got = ::recv(fd, line + n, kIoLineBytes - 1 - n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const char* lf = static_cast<const char*>(std::memchr(line + n, '\n', size_t(got)));
        if (lf) {
            n = size_t(lf - line);
            if (n > 0 && line[n - 1] == '\r') --n;
            break;
        }
        n += size_t(got);
        if (n == kIoLineBytes - 1) {
            if (line[n - 1] == '\r') --n;
            break;
        }
    }
    line[n] = '\0';
    *length = n;
    return true;
}

// After the reply: no more to send, and what the client still sends is read away for a moment, so that closing
// with unread bytes does not reset the connection before the client has read its reply.
void finish_connection(int fd) {
    ::shutdown(fd, SHUT_WR);
    socket_set_blocking(fd, false);
    const uint64_t until = transport_now_ms() + 250;
    char sink[65536];
    for (;;) {
        const uint64_t now = transport_now_ms();
        if (now >= until) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(until - now)) <= 0) break;
        const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

// One connection: the ping fast path, or the hand-over and the reply.
void serve_connection(int fd) {
    if (!peer_is_our_user(fd)) return;  // another user's connection is closed unanswered
    char line[kIoLineBytes];
    size_t length = 0;
    if (!read_request_line(fd, line, &length)) return;
    if (std::strstr(line, "\"ping\"")) {
        send_all_blocking(fd, kIoPong, sizeof kIoPong - 1);
        finish_connection(fd);
        return;
    }

    std::unique_lock<std::mutex> lock(s_io.mutex);
    std::memcpy(s_io.req, line, length + 1);
    const uint64_t seq = ++s_io.req_seq;
    s_io.resp_data = nullptr;
    s_io.resp_len = 0;
    s_io.state.store(kIoPosted, std::memory_order_release);
    s_io.req_cv.notify_all();
    int timeouts = 0;
    while (s_io.state.load(std::memory_order_relaxed) != kIoAnswered && s_io.io_running.load()) {
        if (s_io.resp_cv.wait_for(lock, std::chrono::milliseconds(s_io.busy_wait_ms)) == std::cv_status::timeout &&
            ++timeouts >= s_io.busy_waits)
            break;
    }
    if (s_io.state.load(std::memory_order_relaxed) == kIoAnswered && s_io.req_seq == seq) {
        // The reply stays untouched while we send it: no command runs until the next request is posted, which
        // only this thread does. So the lock is not held and a slow client never holds the emulation thread.
        const char* data = s_io.resp_data;
        const size_t len = s_io.resp_len;
        s_io.state.store(kIoSending, std::memory_order_release);
        lock.unlock();
        if (len > 0) send_all_blocking(fd, data, len);
        lock.lock();
        s_io.state.store(kIoIdle, std::memory_order_release);
        s_io.resp_cv.notify_all();
        lock.unlock();
    } else {
        // Given up: the request stays posted and may still run, but its reply goes to no one.
        lock.unlock();
        if (s_io.io_running.load()) send_all_blocking(fd, kIoBusy, sizeof kIoBusy - 1);
    }
    finish_connection(fd);
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    while (s_io.io_running.load()) {
        const int listen_fd = s_io.listen_fd.load();
        const int fd = listen_fd < 0 ? -1 : ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!s_io.io_running.load()) break;
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::lock_guard<std::mutex> g(s_io.client_mutex);
            s_io.client_fd = fd;
        }
        serve_connection(fd);
        {
            std::lock_guard<std::mutex> g(s_io.client_mutex);
            s_io.client_fd = -1;
        }
        ::close(fd);
    }
}

// The reply of the command that asked to quit has been handed over: wait until it is sent, then leave.
void finish_quit() {
    {
        std::unique_lock<std::mutex> lock(s_io.mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoSendLimitMs + 5000);
        while (s_io.io_running.load()) {
            const int st = s_io.state.load(std::memory_order_relaxed);
            if (st != kIoAnswered && st != kIoSending) break;
            if (s_io.resp_cv.wait_until(lock, until) == std::cv_status::timeout) break;
        }
    }
    // A halted machine's loop ends the process with status 1 when it sees the request.
    if (g_psx_fatal_reason) return;
    if (s_io.quit_action) {
        s_io.quit_action();
        return;
    }
    debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

void record_frame_at_vblank(void) {
    // The present path counts the frame itself; the recorder's own count is taken back.
    const uint64_t frame = s_frame_count;
    debug_server_record_frame();
    s_frame_count = frame;
}

void transport_dispatch_watch(uint32_t address, CPUState* cpu) {
    debug_server_dirty_break_maybe_pause(address, cpu);
    g_debug_dispatch_watch_armed = debug_state_dispatch_watch_armed() ? 1 : 0;
}

int transport_quit_requested(void) { return s_io.quit_requested.load() ? 1 : 0; }

void install_running_hooks(void) {
    DebugServerHooks& h = g_debug_server_hooks;
    h.record_frame = record_frame_at_vblank;
    h.dispatch_watch = transport_dispatch_watch;
    h.input_override = debug_server_get_input_override;
    h.input_override_port2 = debug_server_get_input_override_port2;
    h.axis_override = debug_server_get_axis_override;
    h.host_pad = debug_server_get_host_pad;
    h.trigger_override = debug_server_get_trigger_override;
    h.pad_type_override = debug_server_get_pad_type_override;
    h.quit_requested = transport_quit_requested;
    h.bioscall_record = psx_bioscall_record;
    g_debug_dispatch_watch_armed = debug_state_dispatch_watch_armed() ? 1 : 0;
}

}  // namespace

void debug_server_init(int port) {
    if (s_io.started.load() || s_io.listen_fd.load() >= 0) return;
    if (port >= 0) s_io.port = port;
    // However the process ends (a fatal halt's exit among them), the threads are stopped and joined before
    // the file's own objects are destroyed.
    static const bool stop_at_exit = std::atexit([] { debug_server_shutdown(); }) == 0;
    (void)stop_at_exit;
    s_io.listen_err = 0;
    debug_startup_before_socket();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_io.listen_err = errno;
        std::printf("kelvardin: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_io.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kIoBacklog) != 0) {
        s_io.listen_err = errno;
        std::printf("kelvardin: debug server bind(%d) FAILED\n", s_io.port);
        std::fflush(stdout);
        ::close(fd);
        return;
    }
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) s_io.port = ntohs(addr.sin_port);
    s_io.listen_fd.store(fd);
    std::printf("kelvardin: debug server LISTENING on 127.0.0.1:%d\n", s_io.port);
    std::fflush(stdout);

    debug_startup_start_sampler();
    s_io.io_running.store(true);
    try {
        s_io.io_thread = std::thread(io_thread_main);
    } catch (const std::system_error&) {
        s_io.io_running.store(false);
    }
    s_io.started.store(true, std::memory_order_release);
    debug_startup_after_socket();
    install_running_hooks();
}

void debug_server_shutdown(void) {
    g_debug_server_hooks = DebugServerHooks{};
    g_debug_dispatch_watch_armed = 0;
    s_io.io_running.store(false);
    const int fd = s_io.listen_fd.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);  // wakes the blocking accept
        ::close(fd);
    }
    {
        std::lock_guard<std::mutex> g(s_io.client_mutex);
        if (s_io.client_fd >= 0) ::shutdown(s_io.client_fd, SHUT_RDWR);
    }
    if (s_io.io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(s_io.mutex);
            s_io.resp_cv.notify_all();
        }
        if (s_io.io_thread.get_id() != std::this_thread::get_id()) s_io.io_thread.join();
        else s_io.io_thread.detach();
    }
    debug_startup_stop_sampler();
    std::lock_guard<std::mutex> g(s_io.mutex);
    s_io.started.store(false);
    s_io.state.store(kIoIdle);
    s_io.quit_requested.store(false);
    s_io.port = kIoDefaultPort;
}

bool debug_server_running(void) { return s_io.listen_fd.load() >= 0; }

void debug_server_set_quit_action(void (*action)(void)) { s_io.quit_action = action; }

void debug_server_set_timeouts_for_test(int busy_wait_ms, int busy_waits, int silence_ms) {
    if (busy_wait_ms > 0) s_io.busy_wait_ms = busy_wait_ms;
    if (busy_waits > 0) s_io.busy_waits = busy_waits;
    if (silence_ms > 0) s_io.silence_ms = silence_ms;
}

void debug_server_set_runner_for_test(const char* (*runner)(const char* line, size_t* size)) {
    s_io.runner_for_test = runner;
}

uint64_t debug_server_request_seq_for_test(void) {
    std::lock_guard<std::mutex> g(s_io.mutex);
    return s_io.req_seq;
}

void debug_server_request_quit(void) { s_io.quit_requested.store(true); }

extern "C" {

uint64_t send_all_blocking(int socket, const char* data, size_t length) {
    const uint64_t start = transport_now_ms();
    socket_set_blocking(socket, true);
    timeval tv{kIoSendTimeoutMs / 1000, (kIoSendTimeoutMs % 1000) * 1000};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length && transport_now_ms() - start <= uint64_t(kIoSendLimitMs)) {
        const size_t piece = length - sent < kIoSendPiece ? length - sent : kIoSendPiece;
        const ssize_t n = ::send(socket, data + sent, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += size_t(n);
        starvation_watchdog_heartbeat();
    }
    socket_set_blocking(socket, false);
    const uint64_t spent = transport_now_ms() - start;
    s_io.stall_ms.fetch_add(spent);
    return spent;
}

int debug_server_is_connected(void) { return 0; }

void debug_server_get_status(int* listening, unsigned* port, int* last_error) {
    if (listening) *listening = s_io.listen_fd.load() >= 0 ? 1 : 0;
    if (port) *port = unsigned(s_io.port);
    if (last_error) *last_error = s_io.listen_err;
}

int debug_server_get_tcp_drops(void) { return 0; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_io.stall_ms.load(std::memory_order_relaxed); }

void debug_server_poll(void) {
    starvation_watchdog_heartbeat();
    if (!s_io.started.load(std::memory_order_acquire) || s_io.in_command) return;
    if (s_io.state.load(std::memory_order_acquire) != kIoPosted) return;
    char line[kIoLineBytes];
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> g(s_io.mutex);
        if (s_io.state.load(std::memory_order_relaxed) != kIoPosted) return;
        std::memcpy(line, s_io.req, kIoLineBytes);
        seq = s_io.req_seq;
    }
    s_io.in_command = true;
    size_t len = 0;
    const char* data = nullptr;
    if (s_io.runner_for_test) {
        data = s_io.runner_for_test(line, &len);
    } else {
        debug_server_run_command_line(line);
        data = debug_server_reply_data(&len);
    }
    s_io.in_command = false;
    g_debug_dispatch_watch_armed = s_io.started.load() && debug_state_dispatch_watch_armed() ? 1 : 0;
    {
        std::lock_guard<std::mutex> g(s_io.mutex);
        // Only the request still waiting gets this reply; one given up and followed by another gets none.
        if (s_io.state.load(std::memory_order_relaxed) == kIoPosted && s_io.req_seq == seq) {
            s_io.resp_data = data;
            s_io.resp_len = len;
            s_io.state.store(kIoAnswered, std::memory_order_release);
            s_io.resp_cv.notify_all();
        }
    }
    if (s_io.quit_requested.load()) finish_quit();
}

void debug_server_wait_if_paused(void) {}

}  // extern "C"
