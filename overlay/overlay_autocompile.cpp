// The autocompile driver and the code provider table. The emulation thread requests runs and commits one
// prepared object per frame; a watch thread reads the child's output and a publish thread prepares announced
// objects, so the emulation thread never waits on the pipe, a file or a library load.
#include "overlay/overlay_autocompile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/env.h"
#include "platform/text.h"

extern char** environ;

namespace {

// A path of up to 767 characters still fits in a line: the "PSX_SHARD_PUBLISHED " prefix is 20
// characters, which gives 787, well under kLineMax. An overlong path is therefore rejected by its
// own check, and a line over 1023 characters is dropped whole. Both count as parse failures.
constexpr size_t kCmdMax = 8191, kPathMax = 511, kDegradedMax = 599, kLineMax = 1023, kTailMax = 8192;
constexpr size_t kPublishPathMax = 768;
// One run goes round once: autocompile_request moves kIdle to kRunning, the publish thread stores
// kDone, and autocompile_poll_main returns it to kIdle after joining both threads. The values
// index kNames in autocompile_status_json, so the order of the two must match.
enum RunState : int { kIdle, kRunning, kDone };
constexpr uint32_t kDefaultTimeLimitMs = 20u * 60u * 1000u;

// One announced object on its way from the watch thread to the emulation thread. It has one owner
// at a time: the raw queue, then publish_main, then the ready queue, then autocompile_poll_main,
// which deletes it. prepared stays null until the loader has prepared the path.
struct Publication {
    OverlayPreparedDll* prepared = nullptr;
    std::string path;
};

// State shared by the emulation, watch and publish threads. The two worker threads reach the
// queues, counters and output buffers under lock; runs, fails, consecutive and reported_broken are
// changed only by the request, poll and reset calls and not by the workers.
struct Driver {
    // Configuration.
    std::string cmd;                // shell form
    std::vector<std::string> argv;  // argument-vector form (the built command)
    std::string cwd, cache_dir, captures, degraded;
    // Separate from lock, so that a reason can be set or read without touching the publication
    // state. The reset takes lock first and this one inside it; any new code that needs both must
    // keep that order.
    std::mutex degraded_mutex;
    // Run state.
    std::atomic<int> state{kIdle};
    uint32_t runs = 0, fails = 0, consecutive = 0;
    // Earliest overlay_tick_ms() value at which a new run may start; 0 means there is no wait.
    std::atomic<uint64_t> retry_not_before_ms{0};
    bool reported_broken = false;
    std::atomic<int> exit_code{-1};
    // A compiler that hangs (a FIFO among its inputs, a stuck toolchain) must not hold the window away from
    // native code for the rest of the session: the run is ended at this limit and counts as failed.
    std::atomic<uint32_t> time_limit_ms{kDefaultTimeLimitMs};
    pid_t child = 0;  // under lock; 0 once the watch thread reaped it
    std::thread watch, publish;
    uint32_t shard_ok = 0, shard_fail = 0, shard_skipped = 0;
    bool shard_result_seen = false;
    uint32_t shard_fail_total = 0, rescans = 0;
    // The line being assembled from the child's output, without its carriage returns. Once it
    // holds kLineMax characters, line_overflow is set and the rest is dropped up to the next
    // newline.
    std::string line;
    bool line_overflow = false;
    // The last kTailMax raw bytes of output, carriage returns included. It feeds the failure
    // report, the status text and the second search for the result line in parse_shard_result.
    std::string tail;
    // Publication state, under lock.
    std::mutex lock;
    // The one condition variable for every wait on this state: new raw entries, an emptied ready
    // queue, a finished commit, the end of input, stop and kDone. Each waiter tests its own
    // predicate again after a wake-up.
    std::condition_variable cv;
    // raw holds announced paths not yet prepared, ready holds prepared objects waiting for their
    // commit. publish_main adds to ready only when it is empty, so it holds at most one.
    std::deque<Publication*> raw, ready;
    // preparing and commit_active mark an object that has left one queue and not yet reached its
    // next place. Without them both queues could look empty while work is still under way, and the
    // run would be closed too early.
    uint32_t ready_count = 0, preparing = 0, commit_active = 0;
    bool input_done = false, stop = false;
    // The three _run counters cover the current run only; any of them above zero makes the run
    // count as failed, even when the child exits with 0.
    uint32_t drops_run = 0, parse_fail_run = 0, load_fail_run = 0, ready_highwater = 0;
    uint32_t prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    uint64_t prepare_total_us = 0, prepare_max_us = 0, prepare_last_us = 0;
} D;

int gcc_configured(void) { return autocompile_configured(); }
int gcc_request(void) { return autocompile_request(); }
int gcc_busy(void) { return autocompile_busy(); }
void gcc_poll(void) { autocompile_poll_main(); }
const CodeProvider s_gcc = {"gcc", gcc_configured, gcc_request, gcc_busy, gcc_poll};
const CodeProvider* s_provider_for_test = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" from the start, then only blanks and NAME=DIGITS tokens.
bool match_result_line(const char* text, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    // used stays -1 unless sscanf gets as far as %n, which is not included in its return value, so
    // it needs its own test.
    int used = -1;
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(text, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3 || used < 0)
        return false;
    // Extra tokens may follow the three counts, so a tool can add figures without breaking the
    // match. " time=12" is accepted; " time=1.5" is refused, because the dot after the digit is
    // neither blank nor the end. The outputs are written only after the whole line has passed.
    const char* p = text + used;
    while (*p) {
        if (is_blank(*p)) {
            ++p;
            continue;
        }
        const char* name = p;
        while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
        if (p == name || *p != '=') return false;
        const char* digits = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == digits) return false;
        if (*p && !is_blank(*p)) return false;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// A line of the child's output, under the lock.
void line_end_locked() {
    if (D.line_overflow) {
        // A cut line is not interpreted at all: its beginning could look like a valid announcement
        // with a shortened path.
        ++D.parse_fail_run;
    } else {
        uint32_t ok, failed, skipped;
        static const char kPublished[] = "PSX_SHARD_PUBLISHED ";
        if (match_result_line(D.line.c_str(), &ok, &failed, &skipped)) {
            D.shard_ok = ok;
            D.shard_fail = failed;
            D.shard_skipped = skipped;
            D.shard_result_seen = true;
        } else if (D.line.compare(0, sizeof kPublished - 1, kPublished) == 0 && D.line.size() > sizeof kPublished - 1) {
            // The path is everything after the prefix, blanks included. Lines that are neither a
            // result nor an announcement are ordinary compiler output; they stay in the tail and
            // count as nothing.
            std::string path = D.line.substr(sizeof kPublished - 1);
            if (path.size() >= kPublishPathMax) {
                ++D.parse_fail_run;
            } else {
                auto* pub = new (std::nothrow) Publication;
                if (!pub) {
                    ++D.drops_run;
                } else {
                    pub->path = std::move(path);
                    D.raw.push_back(pub);
                    D.cv.notify_one();
                }
            }
        }
    }
    D.line.clear();
    D.line_overflow = false;
}

// Reads the child's merged output until the pipe closes, then reaps the child. It owns fd and
// closes it. The time limit is read once at the start, so a change during a run applies to the
// next one.
void watch_main(int fd, pid_t pid) {
    char chunk[1024];
    const uint32_t limit_ms = D.time_limit_ms.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool killed = false;
    for (;;) {
        if (!killed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd, POLLIN, 0};
            // The wait is cut into slices of at most one second, and the time left is worked out
            // again on each pass. A silent child therefore still meets the deadline, which a plain
            // blocking read would miss.
            const int ready = left > 0 ? ::poll(&p, 1, int(std::min<long long>(left, 1000))) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                if (left > 0) continue;
                // The whole group: the compiler and whatever it started.
                ::kill(-pid, SIGKILL);
                // After the kill the loop goes on with plain reads, without the deadline, so that
                // output already in the pipe is still collected until it closes.
                killed = true;
                std::fprintf(stderr,
                             "kelvardin: overlay compile run stopped after its time limit of %u ms; its windows stay "
                             "interpreted\n",
                             limit_ms);
            }
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the pipe, reached once every holder of its write end has closed it; a
        // read error other than EINTR ends the loop the same way.
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(D.lock);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\r') continue;
            if (c == '\n') {
                line_end_locked();
            } else if (D.line.size() >= kLineMax) {
                D.line_overflow = true;
            } else {
                D.line.push_back(c);
            }
        }
        D.tail.append(chunk, size_t(n));
        // Cut from the front, because the newest output matters most: the result line and the
        // final errors come last.
        if (D.tail.size() > kTailMax) D.tail.erase(0, D.tail.size() - kTailMax);
    }
    close(fd);
    int status = 0, code = -1;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // The shell's convention for a signalled child: one ended by SIGKILL (9) gives 137. If waitpid
    // itself fails, the code stays -1.
    if (r == pid) {
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
    }
    std::lock_guard<std::mutex> g(D.lock);
    // Output that ends without a newline leaves an unfinished line, which is not interpreted. It
    // counts as a parse failure, since an announcement may have been cut off in it.
    if (!D.line.empty() || D.line_overflow) ++D.parse_fail_run;
    if (D.child == pid) D.child = 0;
    D.exit_code.store(code);
    // Set in the same locked section as the exit code and only after the last line was handled.
    // When publish_main sees it together with an empty raw queue, no further announcement can come
    // and the exit code is final.
    D.input_done = true;
    D.cv.notify_all();
}

uint64_t now_us() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Prepares announced objects one after another and hands each over through the ready queue. The
// lock is released during the loader call, so the watch thread can go on queueing paths and the
// emulation thread can poll meanwhile.
void publish_main() {
    std::unique_lock<std::mutex> g(D.lock);
    for (;;) {
        D.cv.wait(g, [] {
            if (D.stop) return true;
            // The next object is not prepared until the previous one has been taken and its commit
            // has finished, so a prepare and a commit from this driver do not overlap. With raw
            // empty, only the end of input wakes the thread.
            if (!D.raw.empty()) return D.commit_active == 0 && D.ready.empty();
            return D.input_done;
        });
        if (D.stop) return;
        if (D.raw.empty()) {
            // raw is empty here only because input_done is set. The last object may still be in
            // ready or being committed at this point, which is why autocompile_poll_main checks
            // the queues again after it sees kDone.
            D.state.store(kDone);
            D.cv.notify_all();
            return;
        }
        Publication* pub = D.raw.front();
        D.raw.pop_front();
        ++D.preparing;
        g.unlock();
        OverlayPreparedDll* prepared = nullptr;
        uint64_t took = 0;
        // Up to three attempts with a pause of 100 ms between them, so at most 200 ms of waiting;
        // stop ends a pause early. took keeps the length of the last attempt alone, so the timing
        // figures leave out earlier attempts and pauses.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint64_t t0 = now_us();
            prepared = overlay_loader_prepare_published(pub->path.c_str());
            took = now_us() - t0;
            if (prepared || attempt == 2) break;
            std::unique_lock<std::mutex> w(D.lock);
            ++D.prepare_retry;
            if (D.cv.wait_for(w, std::chrono::milliseconds(100), [] { return D.stop; })) break;
        }
        g.lock();
        --D.preparing;
        ++D.prepare_count;
        D.prepare_total_us += took;
        D.prepare_last_us = took;
        D.prepare_max_us = std::max(D.prepare_max_us, took);
        if (!prepared) {
            ++D.prepare_fail;
            ++D.prepare_giveup;
            // Makes the whole run count as failed, although the thread goes on with the next
            // announced object.
            ++D.load_fail_run;
            delete pub;
            D.cv.notify_all();
            continue;
        }
        pub->prepared = prepared;
        // ready was empty when this object was taken from raw, and only this thread adds to it, so
        // the wait passes at once. It is here for the stop test: after a stop the object must be
        // discarded rather than queued.
        D.cv.wait(g, [] { return D.stop || D.ready.empty(); });
        if (D.stop) {
            overlay_loader_discard_prepared(prepared);
            delete pub;
            return;
        }
        D.ready.push_back(pub);
        D.ready_count = 1;
        D.ready_highwater = std::max<uint32_t>(D.ready_highwater, 1);
        D.cv.notify_all();  // for a waiter on the ready object (the emulation thread itself only polls)
    }
}

// The first token of a command text: inside leading double quotes, else up to the first blank.
std::string first_token(const std::string& cmd) {
    std::string t;
    // The closing quote is found first, and the count is end - 1 because the text starts at index
    // 1: for "a b" -x the quote is at 4, so three characters, a b, are taken. Without a closing
    // quote the rest of the text is used.
    if (!cmd.empty() && cmd[0] == '"') {
        const size_t end = cmd.find('"', 1);
        t = cmd.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        t = cmd.substr(0, cmd.find_first_of(" \t"));
    }
    if (t.size() > 259) t.resize(259);
    return t;
}

}  // namespace

// The executable search: a name holding a slash is taken as it is, else each PATH folder (":"-separated).
std::string overlay_find_executable(const std::string& name) {
    auto runnable = [](const std::string& p) { return ::access(p.c_str(), X_OK) == 0; };
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    // An empty entry means the current folder, as shells treat it. An unset PATH acts as one empty
    // entry, so only "./name" is tried.
    const char* path = platform_env_string("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    // The <= lets an empty last entry be seen: for "/usr/bin:" the second pass starts at 9, equal
    // to the size, and yields the empty folder. The next start is 10, which ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(start, end - start);
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable(full)) return full;
        start = end + 1;
    }
    return {};
}

namespace {

// The value of an option in the command text: after blanks and "=", quoted or up to the next blank.
std::string option_value(const std::string& cmd, const char* option) {
    // A plain text search for the first occurrence, so --recompiler=x, --recompiler x and
    // --recompiler "a b" all work. An absent option gives an empty string, which the caller skips.
    size_t at = cmd.find(option);
    if (at == std::string::npos) return {};
    at += std::strlen(option);
    while (at < cmd.size() && (cmd[at] == ' ' || cmd[at] == '\t' || cmd[at] == '=')) ++at;
    std::string v;
    if (at < cmd.size() && cmd[at] == '"') {
        const size_t end = cmd.find('"', at + 1);
        v = cmd.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    } else {
        v = cmd.substr(at, cmd.find_first_of(" \t", at) - at);
    }
    if (v.size() > 259) v.resize(259);
    return v;
}

// Only warns: the command stays configured whatever is found here, and runs are still attempted. A
// problem shows up on the console and as the degraded reason, before the first run has had a
// chance to fail.
void check_configuration(const std::string& text) {
    const std::string name = first_token(text);
    if (!name.empty()) {
        const std::string full = overlay_find_executable(name);
        if (full.empty()) {
            autocompile_set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile "
                                     "run will fail and overlay execution will stay in the interpreter.",
                                     name.c_str());
            std::printf("kelvardin: overlay autocompile interpreter '%s' does not resolve on PATH — every compile "
                        "run will fail.\n",
                        name.c_str());
        } else {
            std::printf("kelvardin: overlay autocompile interpreter: %s\n", full.c_str());
        }
        std::fflush(stdout);
    }
    for (const char* option : {"--recompiler", "--runtime-include"}) {
        const std::string value = option_value(text, option);
        if (value.empty()) continue;
        std::string resolved = value;
        // The child is started in D.cwd, so a relative path has to be looked up from there and not
        // from the folder of this process.
        if (value[0] != '/' && !D.cwd.empty()) resolved = D.cwd + "/" + value;
        struct stat st;
        if (::stat(resolved.c_str(), &st) == 0) continue;
        autocompile_set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                 "Every compile will fail and overlay execution will stay in the interpreter. Fix "
                                 "the path in [runtime] overlay_autocompile_cmd, or build the recompiler where it "
                                 "points.",
                                 option, value.c_str(), resolved.c_str());
        std::printf("kelvardin: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n  Every "
                    "overlay compile will fail and execution will stay in the interpreter.\n  Query the debug "
                    "server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
                    option, value.c_str(), resolved.c_str());
        std::fflush(stdout);
    }
}

// Stores the folder and the command text, and returns false when there is nothing to run. A
// command over the limit is refused rather than cut, since a shortened command could still run and
// do something else; clearing it also makes autocompile_configured report 0.
bool store_command(std::string text, const char* folder) {
    D.cwd = folder ? std::string(folder).substr(0, kPathMax) : std::string();
    if (text.size() > kCmdMax) {
        std::fprintf(stderr,
                     "kelvardin: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     text.size(), kCmdMax);
        D.cmd.clear();
        D.argv.clear();
        return false;
    }
    D.cmd = std::move(text);
    return !D.cmd.empty();
}

// The child's environment: the program's own with the driver's variables replaced.
std::vector<std::string> child_environment() {
    std::vector<std::pair<std::string, std::string>> ours;
    // A path that was not set is left out of ours, so a value the program itself inherited for
    // that variable passes through to the child.
    if (!D.cache_dir.empty()) ours.emplace_back("PSX_OVERLAY_CACHE_DIR", D.cache_dir);
    if (!D.captures.empty()) ours.emplace_back("PSX_OVERLAY_CAPTURES", D.captures);
    ours.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    ours.emplace_back("PSX_OVERLAY_FLAVOR", std::to_string(2));
    ours.emplace_back("PSX_OVERLAY_ARCH_ABI", "linux-x64");
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string kv = *e;
        const std::string name = kv.substr(0, kv.find('='));
        // An inherited variable with one of our names is skipped here and added once below; a name
        // given twice would leave it to the child which value it sees.
        if (std::none_of(ours.begin(), ours.end(), [&](const auto& o) { return o.first == name; })) env.push_back(kv);
    }
    for (const auto& o : ours) env.push_back(o.first + "=" + o.second);
    return env;
}

// Returns only when both threads have ended. The publish thread needs either stop or the end of
// input, and the watch thread needs the pipe to close, so the caller must have brought those about
// first or it blocks here.
void end_threads() {
    if (D.publish.joinable()) D.publish.join();
    if (D.watch.joinable()) D.watch.join();
}

}  // namespace

extern "C" {

const CodeProvider* code_provider_active(void) { return s_provider_for_test ? s_provider_for_test : &s_gcc; }
void overlay_autocapture_set_provider_for_test(const CodeProvider* provider) { s_provider_for_test = provider; }

// Takes effect with the next run, when the child's environment is built. Null clears a path, and
// one over 511 characters is cut.
void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
    D.cache_dir = cache_dir ? std::string(cache_dir).substr(0, kPathMax) : std::string();
    D.captures = captures ? std::string(captures).substr(0, kPathMax) : std::string();
}

void autocompile_configure(const char* command, const char* folder) {
    // With argv empty, autocompile_request runs the text through /bin/sh -c; a vector left from an
    // earlier configuration would otherwise win over the new text.
    D.argv.clear();
    if (store_command(command ? command : "", folder)) check_configuration(D.cmd);
}

void autocompile_configure_argv(const char* const* argv, const char* folder) {
    // The text form is what the checks and the length limit see; blanks inside an argument are quoted there.
    std::string text;
    std::vector<std::string> args;
    for (const char* const* a = argv; a && *a; ++a) {
        const std::string arg = *a;
        if (!text.empty()) text += ' ';
        text += arg.find_first_of(" \t") == std::string::npos ? arg : "\"" + arg + "\"";
        args.push_back(arg);
    }
    D.argv.clear();
    if (!store_command(text, folder)) return;
    // Set only once the text form has been accepted. The child is started from these separate
    // arguments, so no shell splits them again and the quoting in the text form does not reach it.
    D.argv = std::move(args);
    check_configuration(D.cmd);
}

int autocompile_configured(void) { return D.cmd.empty() ? 0 : 1; }
// kDone counts as busy as well: until autocompile_poll_main has joined the threads and judged the
// result, no new run may begin.
int autocompile_busy(void) { return D.state.load() != kIdle ? 1 : 0; }

const char* autocompile_degraded_reason(void) {
    std::lock_guard<std::mutex> g(D.degraded_mutex);
    return D.degraded.empty() ? nullptr : D.degraded.c_str();
}

void autocompile_set_degraded(const char* format, ...) {
    std::lock_guard<std::mutex> g(D.degraded_mutex);
    // The first reason is kept until the test reset. A missing path found at configuration is
    // therefore not replaced by the more general message after three failed runs.
    if (!D.degraded.empty()) return;
    char buf[kDegradedMax + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    D.degraded = buf;
}

// Counts a failed run and sets the wait before the next one, which doubles each time: 1 s after
// the first failure, 2 s after the second, 256 s after the ninth, then 300 s from the tenth on.
// The caller must not hold D.lock, because the third failure takes it to copy the tail.
void autocompile_note_failure(void) {
    ++D.fails;
    if (D.consecutive < 31) ++D.consecutive;
    // The cap keeps the shift well inside 64 bits; the delay has reached its upper limit long
    // before the exponent gets to 18.
    const uint32_t exponent = std::min<uint32_t>(D.consecutive - 1, 18);
    const uint64_t delay = std::min<uint64_t>(1000ull << exponent, 300000);
    D.retry_not_before_ms.store(overlay_tick_ms() + delay);
    // Reported once per session: reported_broken stays set after a later success, so a second
    // streak of failures prints nothing.
    if (D.consecutive == 3 && !D.reported_broken) {
        D.reported_broken = true;
        const int code = D.exit_code.load();
        autocompile_set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being "
                                 "compiled to native code, so overlay execution stays in the interpreter. Check "
                                 "[runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve "
                                 "from the process working directory.",
                                 D.consecutive, code);
        std::string out;
        {
            std::lock_guard<std::mutex> g(D.lock);
            out = D.tail.size() > 8191 ? D.tail.substr(D.tail.size() - 8191) : D.tail;
        }
        if (out.empty()) out = "    (no output captured)\n";
        std::printf("kelvardin: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n  "
                    "Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n  "
                    "frame times will be far worse than this build is capable of.\n  Check [runtime] "
                    "overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n  process working "
                    "directory, and the recompiler and tools/compile_overlays.py it names must exist.\n  Last "
                    "compiler output:\n%s%s",
                    D.consecutive, code, out.c_str(), out.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
}

// Second chance for the result when no complete line matched, for example when it was the last
// output and lacked its newline. It takes the last occurrence in the tail, up to the newline or
// 255 characters. A carriage return kept in the tail passes as a blank.
int parse_shard_result(void) {
    std::string tail;
    {
        std::lock_guard<std::mutex> g(D.lock);
        tail = D.tail;
    }
    const size_t at = tail.rfind("PSX_SHARD_RESULT");
    if (at == std::string::npos) return 0;
    // Without a newline, find gives npos; npos - at is still huge, so the 255 limit applies.
    std::string line = tail.substr(at, std::min<size_t>(tail.find('\n', at) - at, 255));
    uint32_t ok, failed, skipped;
    if (!match_result_line(line.c_str(), &ok, &failed, &skipped)) return 0;
    std::lock_guard<std::mutex> g(D.lock);
    D.shard_ok = ok;
    D.shard_fail = failed;
    D.shard_skipped = skipped;
    D.shard_result_seen = true;
    return 1;
}

// Empties both queues, or returns 0 and changes nothing while an object is being prepared or
// committed. The queues are swapped out under the lock and freed after it, so the loader is not
// called with the lock held.
int publish_discard_all(void) {
    std::deque<Publication*> raw, ready;
    {
        std::lock_guard<std::mutex> g(D.lock);
        if (D.commit_active || D.preparing) return 0;
        raw.swap(D.raw);
        ready.swap(D.ready);
        D.ready_count = 0;
        D.cv.notify_all();
    }
    for (Publication* p : raw) delete p;
    for (Publication* p : ready) {
        overlay_loader_discard_prepared(p->prepared);
        delete p;
    }
    return 1;
}

// Starts one run and returns 1, or returns 0 when none was started: no command, a run not yet
// closed, the wait after a failure, or a failed start. A failed spawn or thread start also counts
// as a failed run and lengthens that wait.
int autocompile_request(void) {
    if (D.cmd.empty() || D.state.load() != kIdle) return 0;
    const uint64_t not_before = D.retry_not_before_ms.load();
    if (not_before && overlay_tick_ms() < not_before) return 0;
    if (!publish_discard_all()) return 0;
    {
        std::lock_guard<std::mutex> g(D.lock);
        D.drops_run = D.parse_fail_run = D.load_fail_run = D.ready_highwater = 0;
        D.prepare_count = D.prepare_fail = D.prepare_retry = D.prepare_giveup = 0;
        D.prepare_total_us = D.prepare_max_us = D.prepare_last_us = 0;
        D.line.clear();
        D.line_overflow = false;
        D.tail.clear();
        D.shard_ok = D.shard_fail = D.shard_skipped = 0;
        D.shard_result_seen = false;
        // The last run left input_done true, and a shutdown or failed start leaves stop true. Both
        // must be cleared before the threads exist: publish_main would otherwise finish the run at
        // once, or leave without ever storing kDone.
        D.input_done = false;
        D.stop = false;
    }
    D.exit_code.store(-1);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child and of other programs started meanwhile.
    // The copies made by dup2 on 1 and 2 do not carry the flag, so the child still has its output.
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;

    // A copy, because the resolved program path replaces args[0] below and the configuration must
    // stay as it was given. The pointers in argv lead into these strings, so they must not change
    // again before the spawn.
    std::vector<std::string> args = D.argv.empty() ? std::vector<std::string>{"/bin/sh", "-c", D.cmd} : D.argv;
    // posix_spawn does not search PATH by itself, so a bare program name is resolved here first.
    if (args[0].find('/') == std::string::npos) {
        const std::string full = overlay_find_executable(args[0]);
        if (!full.empty()) args[0] = full;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!D.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, D.cwd.c_str());
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask pass on to a new program. Restoring the defaults and
    // clearing the mask lets the compiler be ended by SIGTERM, whatever this process does with
    // these signals.
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // The child leads a new process group whose id is its own pid. That is what lets kill(-pid)
    // reach the shell, the compiler and their children without hitting this process.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must be closed, or the watch thread would never see the end of the
    // pipe.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        autocompile_note_failure();
        return 0;
    }
    // Below the game: a long compile must not take the emulation thread's core.
    setpriority(PRIO_PGRP, id_t(pid), getpriority(PRIO_PROCESS, 0) + 5);
    {
        std::lock_guard<std::mutex> g(D.lock);
        D.child = pid;
    }
    // Stored before the threads start: publish_main stores kDone itself, and a later store here
    // could overwrite it and leave the run open for good.
    D.state.store(kRunning);
    ++D.runs;
    bool publish_started = false;
    try {
        D.publish = std::thread(publish_main);
        publish_started = true;
        D.watch = std::thread(watch_main, fds[0], pid);
    } catch (const std::exception&) {
        ::kill(-pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(fds[0]);
        if (publish_started) {
            {
                // Without the watch thread nothing would ever set input_done, so the publish
                // thread has to be stopped and joined by hand. A thread object still joinable
                // would end the program at the next assignment.
                std::lock_guard<std::mutex> g(D.lock);
                D.stop = true;
                D.cv.notify_all();
            }
            D.publish.join();
        }
        {
            std::lock_guard<std::mutex> g(D.lock);
            D.child = 0;
        }
        D.state.store(kIdle);
        autocompile_note_failure();
        return 0;
    }
    return 1;
}

// The per-frame step on the emulation thread: commits at most one ready object, and once the run
// is done and drained, joins the threads and judges the result. Apart from the loader calls it
// does only short work.
void autocompile_poll_main(void) {
    Publication* pub = nullptr;
    {
        std::lock_guard<std::mutex> g(D.lock);
        if (!D.ready.empty()) {
            pub = D.ready.front();
            D.ready.pop_front();
            --D.ready_count;
            // Raised in the same locked section that empties ready, so the publish thread cannot
            // take the gap for a finished commit and start the next prepare.
            ++D.commit_active;
        }
    }
    if (pub) {
        // Called without the lock. Whatever it returns, the prepared object is not discarded here
        // afterwards; only the Publication is deleted. A result of zero or less makes the run
        // count as failed.
        const int registered = overlay_loader_commit_published(pub->prepared);
        delete pub;
        std::lock_guard<std::mutex> g(D.lock);
        if (registered <= 0) ++D.load_fail_run;
        --D.commit_active;
        ++D.rescans;
        D.cv.notify_all();
    }
    if (D.state.load() != kDone) return;
    {
        std::lock_guard<std::mutex> g(D.lock);
        // kDone can come while the last object is still waiting in ready. It is then committed by
        // a later call, and the run is closed only when nothing is left.
        if (!D.raw.empty() || !D.ready.empty() || D.preparing || D.commit_active) return;
    }
    // Does not hold up the frame for long: storing kDone is the publish thread's last act, and the
    // watch thread had set input_done before that.
    end_threads();
    bool seen, ok;
    {
        std::lock_guard<std::mutex> g(D.lock);
        seen = D.shard_result_seen;
    }
    if (!seen) seen = parse_shard_result() != 0;
    {
        std::lock_guard<std::mutex> g(D.lock);
        if (seen && D.shard_fail) D.shard_fail_total += D.shard_fail;
        // An exit code of 0 is not enough. A run that prints ok=12 failed=1 and exits with 0 still
        // counts as failed and starts the wait, as does one that prints no result line. Skipped
        // shards do no harm.
        ok = D.exit_code.load() == 0 && seen && D.shard_fail == 0 && D.drops_run == 0 && D.load_fail_run == 0 &&
             D.parse_fail_run == 0;
    }
    D.state.store(kIdle);
    overlay_loader_rescan();
    ++D.rescans;
    if (ok) {
        D.consecutive = 0;
        D.retry_not_before_ms.store(0);
    } else {
        autocompile_note_failure();
    }
}

void autocompile_shutdown(void) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(D.lock);
        // The publish thread leaves at its next wait and drops what it holds; paths still in raw
        // are freed below. The watch thread ignores stop and reads on until the pipe closes, so
        // the child has to be ended for it to finish.
        D.stop = true;
        D.cv.notify_all();
        pid = D.child;
    }
    if (pid > 0) {
        // The whole group: the tool's own children end with it.
        ::kill(-pid, SIGTERM);
        std::unique_lock<std::mutex> g(D.lock);
        // Two seconds for the tools to end on SIGTERM. The child is killed only if D.child still
        // names it, since its pid is no longer ours once it has been reaped.
        if (!D.cv.wait_for(g, std::chrono::seconds(2), [] { return D.input_done; }) && D.child == pid)
            ::kill(-pid, SIGKILL);
    }
    end_threads();
    // Comes after the join: with objects still being prepared it would refuse and leave the queues
    // as they are.
    publish_discard_all();
    D.state.store(kIdle);
}

void json_escape_into(char* dst, size_t capacity, const char* bytes, size_t length) {
    // A compiler's output keeps its lines; the carriage returns of a CRLF log are dropped.
    std::string text(bytes, length);
    std::erase(text, '\r');
    json_escape_bounded(dst, capacity, text);
}

// Returns what snprintf returns: the full length of the text without its end mark, so a result of
// size or more means the buffer was too small. The publication figures are copied under the lock,
// and the escaping and formatting happen after it.
int autocompile_status_json(char* buffer, size_t size) {
    char tail[2048], reason[720];
    std::string t;
    uint32_t ready, highwater, preparing, count, fail, retry, giveup, ok, sfail, skipped, total;
    uint64_t total_us, max_us, last_us;
    int seen;
    {
        std::lock_guard<std::mutex> g(D.lock);
        t = D.tail.size() > 900 ? D.tail.substr(D.tail.size() - 900) : D.tail;
        ready = D.ready_count;
        highwater = D.ready_highwater;
        preparing = D.preparing;
        count = D.prepare_count;
        fail = D.prepare_fail;
        retry = D.prepare_retry;
        giveup = D.prepare_giveup;
        total_us = D.prepare_total_us;
        max_us = D.prepare_max_us;
        last_us = D.prepare_last_us;
        ok = D.shard_ok;
        sfail = D.shard_fail;
        skipped = D.shard_skipped;
        total = D.shard_fail_total;
        seen = D.shard_result_seen ? 1 : 0;
    }
    json_escape_into(tail, sizeof tail, t.data(), t.size());
    const char* why = autocompile_degraded_reason();
    json_escape_into(reason, sizeof reason, why ? why : "", why ? std::strlen(why) : 0);
    const uint64_t not_before = D.retry_not_before_ms.load(), now = overlay_tick_ms();
    // Time left until the next run may start: with a limit of 5000 and a clock at 3200 it gives
    // 1800, and 0 once the limit has passed, where a plain unsigned subtraction would wrap.
    const uint64_t retry_ms = not_before > now ? not_before - now : 0;
    static const char* const kNames[] = {"idle", "running", "done"};
    return std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        why ? 1 : 0, reason, autocompile_configured(), kNames[D.state.load()], D.runs, D.fails, D.rescans,
        D.exit_code.load(), D.consecutive, (unsigned long long)retry_ms, ok, sfail, skipped, total, seen, ready,
        highwater, preparing, count, fail, retry, giveup, (unsigned long long)total_us, (unsigned long long)max_us,
        (unsigned long long)last_us, tail);
}

// Zero restores the default of 20 minutes. A run already under way keeps the limit it started
// with.
void autocompile_set_time_limit_ms(uint32_t ms) { D.time_limit_ms.store(ms ? ms : kDefaultTimeLimitMs); }

void autocompile_wait_for_test(void) {
    std::unique_lock<std::mutex> g(D.lock);
    // Also returns at once when no run is active. An object left in ready satisfies it again, so a
    // test has to call autocompile_poll_main between two waits.
    D.cv.wait(g, [] { return !D.ready.empty() || D.state.load() != kRunning; });
}

void autocompile_reset_for_test(void) {
    // Ends the child and both threads first, so that nothing else is working on the fields cleared
    // below.
    autocompile_shutdown();
    std::lock_guard<std::mutex> g(D.lock);
    D.cmd.clear();
    D.argv.clear();
    D.cwd.clear();
    D.cache_dir.clear();
    D.captures.clear();
    {
        std::lock_guard<std::mutex> d(D.degraded_mutex);
        D.degraded.clear();
    }
    D.runs = D.fails = D.consecutive = 0;
    D.time_limit_ms.store(kDefaultTimeLimitMs);
    D.retry_not_before_ms.store(0);
    D.reported_broken = false;
    D.exit_code.store(-1);
    D.child = 0;
    D.shard_ok = D.shard_fail = D.shard_skipped = D.shard_fail_total = D.rescans = 0;
    D.shard_result_seen = false;
    D.line.clear();
    D.line_overflow = false;
    D.tail.clear();
    D.input_done = D.stop = false;
    D.drops_run = D.parse_fail_run = D.load_fail_run = D.ready_highwater = 0;
}

}  // extern "C"
