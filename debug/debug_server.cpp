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
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug/debug_startup.h"
#include "debug/debug_transport.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "timing/timing.h"

namespace {

constexpr int kIoDefaultPort = 4370;
// The kernel's largest accept queue, not a small one: the network thread accepts whatever is waiting each time it
// runs, and a queue that overflows while it waits for the processor (forty clients connecting at once) drops the
// next client's handshake, which the client then retries only after a second.
constexpr int kIoBacklog = SOMAXCONN;
constexpr size_t kIoLineBytes = 8192;  // a line is at most 8,191 bytes
constexpr size_t kIoSendPiece = size_t(1) << 20;
constexpr int kIoSendLimitMs = 15000;
constexpr char kIoPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kIoBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// Hand-over states of the one request slot the emulation thread reads.
enum IoState : int { kIoIdle = 0, kIoPosted = 1, kIoAnswered = 2 };

struct FreeReply {
    void operator()(char* p) const { std::free(p); }
};
using OwnedReply = std::unique_ptr<char, FreeReply>;

// One client connection. Every connection is served at once: its request line must end within one deadline
// from accept, its reply within one send deadline, so a client that is slow, silent or not reading only ever
// waits for itself.
enum class ConnPhase { Reading, Queued, Posted, Sending, Draining };

struct Connection {
    int fd = -1;
    ConnPhase phase = ConnPhase::Reading;
    uint64_t deadline_ms = 0;  // reading: accept + limit; posted: busy limit; sending: send limit; draining
    char line[kIoLineBytes];
    size_t line_len = 0;
    uint64_t seq = 0;  // the request posted for it
    OwnedReply owned;  // the reply when it is ours to free
    const char* out = nullptr;
    size_t out_len = 0, out_sent = 0;
    uint64_t send_start_ms = 0;
};

struct DebugTransport {
    int port = kIoDefaultPort;
    std::atomic<int> listen_fd{-1};
    int listen_err = 0;
    std::atomic<bool> started{false};  // the hand-over exists
    std::atomic<bool> io_running{false};
    std::thread io_thread;
    int wake_fd = -1;  // eventfd: a reply is ready, or the thread shall stop

    std::mutex mutex;
    std::condition_variable req_cv, resp_cv;
    std::atomic<int> state{kIoIdle};  // written under the mutex; read without it as a hint by polls
    uint64_t req_seq = 0;             // the request posted last
    uint64_t done_seq = 0;            // the request whose reply went out (or was dropped) last
    char req[kIoLineBytes] = {};
    OwnedReply resp;
    size_t resp_len = 0;

    std::atomic<uint64_t> stall_ms{0};
    bool in_command = false;  // emulation thread only
    std::atomic<bool> quit_requested{false};
    void (*quit_action)(void) = nullptr;

    const char* (*runner_for_test)(const char* line, size_t* size) = nullptr;

    int busy_wait_ms = 1000;
    int busy_waits = 30;
    int silence_ms = 5000;
    int send_limit_ms = kIoSendLimitMs;
};

DebugTransport s_io;

uint64_t transport_now_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void wake_network_thread() {
    if (s_io.wake_fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_io.wake_fd, &one, sizeof one);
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

// A connection may hold at most this many at once; more wait in the listen backlog.
constexpr size_t kIoMaxConnections = 512;
constexpr int kIoDrainMs = 250;

class NetworkLoop {
public:
    void run();

private:
    void accept_all(int listen_fd, uint64_t now);
    void read_request(Connection& c, uint64_t now);
    void start_reply(Connection& c, const char* data, size_t len, OwnedReply owned, uint64_t now);
    void send_some(Connection& c, uint64_t now);
    void cut_reply(Connection& c);
    void finish(Connection& c, uint64_t now);
    void drain(Connection& c, uint64_t now);
    void take_answer(uint64_t now);
    void post_next(uint64_t now);
    void expire(Connection& c, uint64_t now);
    void close_connection(Connection& c);
    void reply_done(const Connection& c);
    Connection* posted_connection();

    std::vector<std::unique_ptr<Connection>> conns_;
    std::deque<Connection*> queue_;  // complete lines waiting for the request slot, oldest first
    bool slot_busy_ = false;         // a request is posted and neither answered nor given up
};

void NetworkLoop::close_connection(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

// A request's reply has gone out, or will never (cut, or the client left): a "quit" waits for this.
void NetworkLoop::reply_done(const Connection& c) {
    if (c.seq == 0) return;
    std::lock_guard<std::mutex> g(s_io.mutex);
    if (c.seq > s_io.done_seq) s_io.done_seq = c.seq;
    s_io.resp_cv.notify_all();
}

Connection* NetworkLoop::posted_connection() {
    for (auto& c : conns_)
        if (c->fd >= 0 && c->phase == ConnPhase::Posted) return c.get();
    return nullptr;
}

void NetworkLoop::accept_all(int listen_fd, uint64_t now) {
    while (conns_.size() < kIoMaxConnections) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!peer_is_our_user(fd)) {  // another user's connection is closed unanswered
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->deadline_ms = now + uint64_t(s_io.silence_ms);
        conns_.push_back(std::move(c));
    }
}

// The request line: up to a line feed (one carriage return before it removed), or 8,191 bytes. A peer that
// closes or fails before that is closed unanswered.
void NetworkLoop::read_request(Connection& c, uint64_t now) {
    for (;;) {
        const ssize_t got = ::recv(c.fd, c.line + c.line_len, kIoLineBytes - 1 - c.line_len, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            close_connection(c);
            return;
        }
        const char* lf = static_cast<const char*>(std::memchr(c.line + c.line_len, '\n', size_t(got)));
        if (lf) {
            c.line_len = size_t(lf - c.line);
            if (c.line_len > 0 && c.line[c.line_len - 1] == '\r') --c.line_len;
            break;
        }
        c.line_len += size_t(got);
        if (c.line_len == kIoLineBytes - 1) {
            if (c.line[c.line_len - 1] == '\r') --c.line_len;
            break;
        }
    }
    c.line[c.line_len] = '\0';
    if (std::strstr(c.line, "\"ping\"")) {
        start_reply(c, kIoPong, sizeof kIoPong - 1, nullptr, now);
        return;
    }
    c.phase = ConnPhase::Queued;
    queue_.push_back(&c);
}

void NetworkLoop::start_reply(Connection& c, const char* data, size_t len, OwnedReply owned, uint64_t now) {
    c.phase = ConnPhase::Sending;
    c.owned = std::move(owned);
    c.out = data;
    c.out_len = len;
    c.out_sent = 0;
    c.send_start_ms = now;
    c.deadline_ms = now + uint64_t(s_io.send_limit_ms);
    send_some(c, now);
}

void NetworkLoop::send_some(Connection& c, uint64_t now) {
    while (c.out_sent < c.out_len) {
        const size_t left = c.out_len - c.out_sent;
        const ssize_t n =
            ::send(c.fd, c.out + c.out_sent, left < kIoSendPiece ? left : kIoSendPiece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            reply_done(c);
            close_connection(c);
            return;
        }
        c.out_sent += size_t(n);
        starvation_watchdog_heartbeat();
    }
    finish(c, now);
}

// The send deadline passed with part of the reply unsent: the client is told so by a last line when the socket
// takes it at once, and the connection is reset otherwise, so a cut reply never ends like a whole one.
void NetworkLoop::cut_reply(Connection& c) {
    s_io.stall_ms.fetch_add(transport_now_ms() - c.send_start_ms);
    char marker[160];
    const int n =
        std::snprintf(marker, sizeof marker,
                      "\n{\"ok\":false,\"error\":\"reply cut at the send limit\",\"sent\":%llu,\"size\":%llu}\n",
                      (unsigned long long)c.out_sent, (unsigned long long)c.out_len);
    const ssize_t sent = ::send(c.fd, marker, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != n) {
        linger reset{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } else {
        ::shutdown(c.fd, SHUT_WR);
    }
    reply_done(c);
    close_connection(c);
}

// After the reply: no more to send, and what the client still sends is read away for a moment, so that closing
// with unread bytes does not reset the connection before the client has read its reply.
void NetworkLoop::finish(Connection& c, uint64_t now) {
    s_io.stall_ms.fetch_add(now - c.send_start_ms);
    reply_done(c);
    c.owned.reset();
    c.out = nullptr;
    ::shutdown(c.fd, SHUT_WR);
    c.phase = ConnPhase::Draining;
    c.deadline_ms = now + kIoDrainMs;
}

void NetworkLoop::drain(Connection& c, uint64_t) {
    char sink[65536];
    for (;;) {
        const ssize_t got = ::recv(c.fd, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close_connection(c);
        return;
    }
}

// The emulation thread answered: the reply goes to the connection that posted the request, or nowhere when that
// one was given up (and no other request was posted since).
void NetworkLoop::take_answer(uint64_t now) {
    OwnedReply reply;
    size_t len = 0;
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> g(s_io.mutex);
        if (s_io.state.load(std::memory_order_relaxed) != kIoAnswered) return;
        reply = std::move(s_io.resp);
        len = s_io.resp_len;
        seq = s_io.req_seq;
        s_io.resp_len = 0;
        s_io.state.store(kIoIdle, std::memory_order_release);
        if (!posted_connection()) {
            s_io.done_seq = seq;
            s_io.resp_cv.notify_all();
        }
    }
    slot_busy_ = false;
    if (Connection* c = posted_connection(); c && c->seq == seq) {
        const char* data = reply.get();
        start_reply(*c, data, data ? len : 0, std::move(reply), now);
    }
}

void NetworkLoop::post_next(uint64_t now) {
    while (!slot_busy_ && !queue_.empty()) {
        Connection* c = queue_.front();
        queue_.pop_front();
        if (c->fd < 0) continue;
        std::lock_guard<std::mutex> g(s_io.mutex);
        std::memcpy(s_io.req, c->line, c->line_len + 1);
        c->seq = ++s_io.req_seq;
        s_io.resp.reset();
        s_io.resp_len = 0;
        s_io.state.store(kIoPosted, std::memory_order_release);
        s_io.req_cv.notify_all();
        c->phase = ConnPhase::Posted;
        c->deadline_ms = now + uint64_t(s_io.busy_wait_ms) * uint64_t(s_io.busy_waits);
        slot_busy_ = true;
    }
}

void NetworkLoop::expire(Connection& c, uint64_t now) {
    switch (c.phase) {
    case ConnPhase::Reading:
    case ConnPhase::Draining: close_connection(c); break;
    case ConnPhase::Queued: break;  // waits for the slot; the busy limit starts once it is posted
    case ConnPhase::Posted:
        // Given up: the request stays posted and may still run, but its reply goes to no one; the next request
        // may take the slot.
        slot_busy_ = false;
        start_reply(c, kIoBusy, sizeof kIoBusy - 1, nullptr, now);
        break;
    case ConnPhase::Sending: cut_reply(c); break;
    }
}

void NetworkLoop::run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    while (s_io.io_running.load()) {
        const int listen_fd = s_io.listen_fd.load();
        uint64_t now = transport_now_ms();
        post_next(now);
        fds.clear();
        polled.clear();
        fds.push_back({s_io.wake_fd, POLLIN, 0});
        fds.push_back({conns_.size() < kIoMaxConnections ? listen_fd : -1, POLLIN, 0});
        uint64_t next_deadline = ~0ull;
        for (auto& c : conns_) {
            if (c->phase != ConnPhase::Queued && c->deadline_ms < next_deadline) next_deadline = c->deadline_ms;
            short events = 0;
            if (c->phase == ConnPhase::Reading || c->phase == ConnPhase::Draining) events = POLLIN;
            if (c->phase == ConnPhase::Sending) events = POLLOUT;
            if (!events) continue;
            fds.push_back({c->fd, events, 0});
            polled.push_back(c.get());
        }
        const int timeout = next_deadline == ~0ull ? -1 : next_deadline <= now ? 0 : int(next_deadline - now);
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (!s_io.io_running.load()) break;
        now = transport_now_ms();
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(s_io.wake_fd, &count, sizeof count);
        }
        take_answer(now);
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            const short rev = fds[i + 2].revents;
            if (!rev || c.fd < 0) continue;
            if (c.phase == ConnPhase::Reading)
                read_request(c, now);
            else if (c.phase == ConnPhase::Sending)
                send_some(c, now);
            else if (c.phase == ConnPhase::Draining)
                drain(c, now);
        }
        if (fds[1].revents & POLLIN) accept_all(listen_fd, now);
        now = transport_now_ms();
        for (auto& c : conns_)
            if (c->fd >= 0 && c->phase != ConnPhase::Queued && c->deadline_ms <= now) expire(*c, now);
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [](Connection* q) { return q->fd < 0; }),
                     queue_.end());
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const auto& c) { return c->fd < 0; }),
                     conns_.end());
    }
    for (auto& c : conns_) close_connection(*c);
    conns_.clear();
    queue_.clear();
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    NetworkLoop loop;
    loop.run();
}

// The reply of the command that asked to quit has been handed over: wait until it is sent, then leave.
void finish_quit(uint64_t seq) {
    {
        std::unique_lock<std::mutex> lock(s_io.mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoSendLimitMs + 5000);
        while (s_io.io_running.load() && s_io.done_seq < seq && s_io.req_seq == seq)
            if (s_io.resp_cv.wait_until(lock, until) == std::cv_status::timeout) break;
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

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    s_io.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    wake_network_thread();
    if (s_io.io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(s_io.mutex);
            s_io.resp_cv.notify_all();
        }
        if (s_io.io_thread.get_id() != std::this_thread::get_id())
            s_io.io_thread.join();
        else
            s_io.io_thread.detach();
    }
    debug_startup_stop_sampler();
    if (s_io.wake_fd >= 0) ::close(s_io.wake_fd);
    s_io.wake_fd = -1;
    std::lock_guard<std::mutex> g(s_io.mutex);
    s_io.resp.reset();
    s_io.resp_len = 0;
    s_io.started.store(false);
    s_io.state.store(kIoIdle);
    s_io.quit_requested.store(false);
    s_io.port = kIoDefaultPort;
}

bool debug_server_running(void) { return s_io.listen_fd.load() >= 0; }

void debug_server_set_quit_action(void (*action)(void)) { s_io.quit_action = action; }

void debug_server_set_timeouts_for_test(int busy_wait_ms, int busy_waits, int silence_ms, int send_limit_ms) {
    if (busy_wait_ms > 0) s_io.busy_wait_ms = busy_wait_ms;
    if (busy_waits > 0) s_io.busy_waits = busy_waits;
    if (silence_ms > 0) s_io.silence_ms = silence_ms;
    if (send_limit_ms > 0) s_io.send_limit_ms = send_limit_ms;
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
    OwnedReply reply;
    if (s_io.runner_for_test) {
        const char* data = s_io.runner_for_test(line, &len);
        reply.reset(static_cast<char*>(std::malloc(len + 1)));
        if (reply)
            std::memcpy(reply.get(), data, len);
        else
            len = 0;
    } else {
        debug_server_run_command_line(line);
        reply.reset(debug_server_take_reply(&len));
    }
    s_io.in_command = false;
    g_debug_dispatch_watch_armed = s_io.started.load() && debug_state_dispatch_watch_armed() ? 1 : 0;
    {
        std::lock_guard<std::mutex> g(s_io.mutex);
        // Only the request still waiting gets this reply; one given up and followed by another gets none.
        if (s_io.state.load(std::memory_order_relaxed) == kIoPosted && s_io.req_seq == seq) {
            s_io.resp = std::move(reply);
            s_io.resp_len = len;
            s_io.state.store(kIoAnswered, std::memory_order_release);
            s_io.resp_cv.notify_all();
        }
    }
    wake_network_thread();
    if (s_io.quit_requested.load()) finish_quit(seq);
}

void debug_server_wait_if_paused(void) {}

}  // extern "C"
