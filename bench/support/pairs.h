// Native against interpreted by time: runs of each alternated in one process (native, interpreted, native, ...),
// so that whatever else the machine does falls on both alike, and the medians of each side compared. The figure
// is printed beside its aim; callgrind instruction counts (callgrind_zone.h) stay a second line.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "callgrind_zone.h"
#include "median.h"

namespace bench_pairs {

struct Medians {
    double native_s = 0, interpreted_s = 0;
    int pairs = 0;
    double ratio() const { return native_s > 0 ? interpreted_s / native_s : 0; }
};

// Each side returns the host seconds of the work it times (its set-up left out). Under callgrind one pair runs.
template <typename Native, typename Interpreted>
Medians alternate(Native native, Interpreted interpreted, int pairs = 5) {
    pairs = bench_zone::runs(pairs);
    std::vector<double> n, i;
    for (int k = 0; k < pairs; ++k) {
        n.push_back(native());
        i.push_back(interpreted());
    }
    return {bench_stats::median(n), bench_stats::median(i), pairs};
}

// One aim line: "aim: <what>: native X ms, interpreted Y ms (medians of N alternated pairs): R x (aim >= A x) met".
inline void print_ratio_aim(const char* what, const Medians& m, double aim) {
    std::printf("aim: %s: native %.3f ms, interpreted %.3f ms (medians of %d alternated pairs): %.2fx the interpreter "
                "(aim >= %gx) %s\n",
                what, m.native_s * 1e3, m.interpreted_s * 1e3, m.pairs, m.ratio(), aim,
                m.ratio() >= aim ? "met" : "MISSED");
    std::fflush(stdout);
}

// The machine's load average (1, 5 and 15 minutes) as /proc/loadavg gives it, printed beside figures measured on
// a shared machine.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? std::string("unknown") : one + " " + five + " " + fifteen;
}

// Host seconds of one call of `body`.
template <typename Body>
double seconds_of(Body body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench_pairs
