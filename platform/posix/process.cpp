// posix_spawn with an argument vector: no shell ever parses a path, so quotes and blanks in arguments cannot
// split or add arguments.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <initializer_list>

extern char** environ;

namespace {

// The child gets a process group of its own (so that it and everything it starts can be killed together) and
// the default handling of the signals this program catches, with none blocked.
void child_attributes(posix_spawnattr_t* attr) {
    posix_spawnattr_setpgroup(attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Below normal priority, as a long build must not starve the interface.
void lower_priority(pid_t pid) { setpriority(PRIO_PROCESS, id_t(pid), getpriority(PRIO_PROCESS, 0) + 5); }

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Whether the child has ended, leaving it unreaped: its process group cannot be reused while it is a zombie, so
// killing the group afterwards never reaches a stranger.
bool child_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The waited child for a signal handler: its pid, negated when it leads its own process group.
std::atomic<int> s_waited_child{0};

// How often the limits are looked at while the child runs: a fast writer passes its size limit by at most what
// it writes in this time.
constexpr uint64_t kWatchIntervalMs = 10;

}  // namespace

extern "C" {

void platform_process_note_waited_child(int pid, int own_group) {
    s_waited_child.store(pid > 0 && own_group ? -pid : pid, std::memory_order_release);
}

void platform_process_kill_waited_child(void) {
    const int target = s_waited_child.exchange(0, std::memory_order_acq_rel);
    if (target != 0) ::kill(target, SIGKILL);
}

int platform_run_capture(const char* const* argv, PlatformOutputSink sink, void* user) {
    if (!argv || !argv[0]) return -1;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 clears close-on-exec on the child's copies; the pipe's own descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    child_attributes(&attr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return -1;
    }
    lower_priority(pid);
    platform_process_note_waited_child(pid, 1);

    char chunk[511];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (sink) sink(user, chunk, size_t(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            platform_process_note_waited_child(0, 0);
            return -1;
        }
    platform_process_note_waited_child(0, 0);
    return exit_code_of(status);
}

int platform_run_limited(const char* const* argv, const PlatformRunLimits* limits, PlatformRunResult* result) {
    PlatformRunResult local{};
    PlatformRunResult& r = result ? *result : local;
    r = PlatformRunResult{PLATFORM_RUN_NOT_STARTED, -1, EINVAL};
    if (!argv || !argv[0]) return r.end;
    const PlatformRunLimits none{};
    const PlatformRunLimits& lim = limits ? *limits : none;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    child_attributes(&attr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        r.start_errno = rc;
        return r.end;
    }
    r.start_errno = 0;
    lower_priority(pid);
    platform_process_note_waited_child(pid, 1);

    // A descriptor that becomes readable when the child ends wakes the wait at once; without one (an older
    // kernel) the wait is a plain pause of the same length.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    const uint64_t started = monotonic_ms();
    int end = PLATFORM_RUN_EXITED;
    for (;;) {
        if (child_ended(pid)) break;
        if (lim.stop_requested && lim.stop_requested(lim.stop_user)) {
            end = PLATFORM_RUN_STOPPED;
            break;
        }
        struct stat st;
        if (lim.watched_file && stat(lim.watched_file, &st) == 0 &&
            static_cast<unsigned long long>(st.st_size) > lim.max_file_bytes) {
            end = PLATFORM_RUN_FILE_LIMIT;
            break;
        }
        uint64_t wait_ms = kWatchIntervalMs;
        if (lim.time_limit_ms != 0) {
            const uint64_t spent = monotonic_ms() - started;
            if (spent >= lim.time_limit_ms) {
                end = PLATFORM_RUN_TIME_LIMIT;
                break;
            }
            wait_ms = std::min<uint64_t>(wait_ms, lim.time_limit_ms - spent);
        }
        // A signal (the shutdown request among them) cuts either wait short; the loop then looks again.
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, int(wait_ms));
        } else {
            const timespec pause{0, long(wait_ms) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    if (pidfd >= 0) close(pidfd);
    // A stopped child dies with its whole group; one that ended leaves nothing it started running either.
    ::kill(-pid, SIGKILL);
    int status = 0;
    bool reaped = true;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            reaped = false;
            break;
        }
    }
    platform_process_note_waited_child(0, 0);
    r.end = end;
    r.exit_code = reaped ? exit_code_of(status) : -1;
    return r.end;
}

}  // extern "C"
