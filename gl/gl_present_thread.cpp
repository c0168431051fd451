// The present thread: the render thread draws each frame into one of two to four slots and hands it over at
// the swap; this thread copies the slot to the window on its own context and swaps, so the render thread never
// waits for the display. The slots and their queue are all under one lock; the GL work is in the callbacks.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "gl/gl_rth_ring.h"

namespace {

enum SlotState : int32_t { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };
constexpr int kMaxSlots = 4;
// A lower nice value than the other threads' gives the present thread the "above normal" standing it needs to
// meet the display's deadline; without the privilege to lower it the thread stays at normal priority.
constexpr int kPresentNice = -5;

struct PresentState {
    int32_t slots = 0;
    PtCtxFn ctx = nullptr;
    PtPresentFn present = nullptr;
    PtDisposeFn dispose = nullptr;
    void* user = nullptr;
    std::mutex lock;
    std::condition_variable cond;
    std::thread thread;
    int running = 0, stop = 0, started = 0, context_ok = 0;
    int32_t state[kMaxSlots] = {};
    uint64_t sync[kMaxSlots] = {}, result[kMaxSlots] = {};
    int32_t queue[kMaxSlots] = {};
    int32_t head = 0, count = 0, current = 0;
    PtStats stats = {};
    bool ever_started = false;
};

// Never destroyed, like the render thread's ring: a thread still running at exit keeps its handle and lock.
PresentState& P = *new PresentState;

void raise_priority() {
    const pid_t tid = pid_t(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, id_t(tid), kPresentNice) != 0) {
        std::printf("kelvardin: present thread: priority stays normal (%s)\n", std::strerror(errno));
        std::fflush(stdout);
    }
}

void present_body() {
    raise_priority();
    const int ok = P.ctx(P.user, 1);
    std::unique_lock<std::mutex> g(P.lock);
    P.started = 1;
    P.context_ok = ok;
    P.cond.notify_all();
    if (!ok) return;
    for (;;) {
        P.cond.wait(g, [] { return P.count > 0 || P.stop; });
        if (P.count == 0) break;
        const int slot = P.queue[P.head];
        P.head = (P.head + 1) % kMaxSlots;
        --P.count;
        P.state[slot] = kPresenting;
        const uint64_t sync = P.sync[slot];
        P.sync[slot] = 0;
        g.unlock();
        const uint64_t t0 = rt_now_ns();
        const uint64_t result = P.present(P.user, slot, sync);
        const uint64_t dt = rt_now_ns() - t0;
        g.lock();
        ++P.stats.presents;
        P.stats.present_ns_total += dt;
        if (dt > P.stats.present_ns_max) P.stats.present_ns_max = dt;
        P.result[slot] = result;
        P.state[slot] = kFree;
        P.cond.notify_all();
    }
    for (int s = 0; s < P.slots; ++s) {
        if (P.result[s] != 0 && P.dispose) P.dispose(P.user, P.result[s]);
        P.result[s] = 0;
    }
    g.unlock();
    P.ctx(P.user, 0);
}

}  // namespace

extern "C" {

int pt_start(const PtConfig* c) {
    if (!c || P.running || !c->ctx || !c->present || c->slots < 2 || c->slots > 4) return 0;
    {
        std::lock_guard<std::mutex> g(P.lock);
        P.slots = c->slots, P.ctx = c->ctx, P.present = c->present, P.dispose = c->dispose, P.user = c->user;
        P.head = 0, P.current = 0, P.count = 0;
        P.stop = P.started = P.context_ok = 0;
        for (int s = 0; s < kMaxSlots; ++s) P.state[s] = kFree, P.sync[s] = P.result[s] = 0, P.queue[s] = 0;
        P.state[0] = kCurrent;
        P.stats = PtStats{};
        P.stats.slots = c->slots;
        P.ever_started = true;
    }
    try {
        P.thread = std::thread(present_body);
    } catch (...) {
        return 0;
    }
    bool ok;
    {
        std::unique_lock<std::mutex> g(P.lock);
        P.cond.wait(g, [] { return P.started != 0; });
        ok = P.context_ok != 0;
        if (ok) P.running = 1;
    }
    if (!ok) P.thread.join();
    return ok ? 1 : 0;
}

void pt_stop(void) {
    if (!P.running) return;
    {
        std::lock_guard<std::mutex> g(P.lock);
        P.stop = 1;
        P.cond.notify_all();
    }
    P.thread.join();
    std::lock_guard<std::mutex> g(P.lock);
    P.running = 0;
}

int pt_current(void) {
    std::lock_guard<std::mutex> g(P.lock);
    return P.running ? P.current : -1;
}

int pt_submit(uint64_t sync, uint64_t* out_prev, uint64_t* out_wait_ns) {
    if (out_prev) *out_prev = 0;
    if (out_wait_ns) *out_wait_ns = 0;
    std::unique_lock<std::mutex> g(P.lock);
    if (!P.running) return -1;
    const int cur = P.current;
    P.sync[cur] = sync;
    P.state[cur] = kQueued;
    P.queue[(P.head + P.count) % kMaxSlots] = cur;
    ++P.count;
    ++P.stats.submits;
    if (P.count > P.stats.queue_high) P.stats.queue_high = P.count;
    P.cond.notify_all();
    int next = -1;
    uint64_t t0 = 0;
    bool waited = false;
    for (;;) {
        for (int k = 0; k < P.slots && next < 0; ++k) {
            const int s = (cur + 1 + k) % P.slots;
            if (P.state[s] == kFree) next = s;
        }
        if (next >= 0) break;
        if (!waited) {
            waited = true;
            t0 = rt_now_ns();
            ++P.stats.waits;
        }
        P.cond.wait(g);
    }
    if (waited) {
        const uint64_t dt = rt_now_ns() - t0;
        P.stats.wait_ns += dt;
        if (out_wait_ns) *out_wait_ns = dt;
    }
    P.state[next] = kCurrent;
    P.current = next;
    const uint64_t prev = P.result[next];
    if (out_prev)
        *out_prev = prev;
    else if (prev != 0 && P.dispose)
        P.dispose(P.user, prev);
    P.result[next] = 0;
    return next;
}

void pt_drain_for_test(void) {
    std::unique_lock<std::mutex> g(P.lock);
    if (!P.running) return;
    P.cond.wait(g, [] {
        if (P.count > 0) return false;
        for (int s = 0; s < P.slots; ++s)
            if (P.state[s] == kPresenting) return false;
        return true;
    });
}

void pt_get_stats(PtStats* out) {
    if (!out) return;
    std::lock_guard<std::mutex> g(P.lock);
    *out = P.ever_started ? P.stats : PtStats{};
}

int pt_slot_state_for_test(int slot) {
    if (slot < 0 || slot >= kMaxSlots) return -1;
    std::lock_guard<std::mutex> g(P.lock);
    return P.state[slot];
}

}  // extern "C"
