// A benchmark program's own main: the usual console report, then each aim of the program with its measured
// figure beside it. Figures come from the runs' CPU time per iteration, in nanoseconds (on an idle machine the
// same as the wall time; on a shared one it leaves out the time other programs took); an aim whose benchmarks
// were filtered out of the run is not printed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "median.h"

namespace bench_aims {

// CPU nanoseconds per iteration of every benchmark that ran, by name.
using Times = std::map<std::string, double>;

class Recorder : public benchmark::ConsoleReporter {
public:
    explicit Recorder(Times* times) : times_(times) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                (*times_)[r.benchmark_name()] =
                    r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Times* times_;
};

// One aim: its description, the figure's unit, the limit, and how the figure follows from the times (false when
// a benchmark it needs did not run).
struct Aim {
    const char* what;
    const char* unit;
    double limit;
    bool at_most;  // the figure must not exceed the limit (else: stay below it)
    std::function<bool(const Times&, double*)> figure;
};

inline bool time_of(const Times& t, const char* name, double* ns) {
    const auto it = t.find(name);
    if (it == t.end()) return false;
    *ns = it->second;
    return true;
}

// A shared machine's load comes and goes: benchmarks whose figures are compared or held against an aim run in
// rounds, each round one run of every such benchmark in turn, and the figure is the median over the rounds.
constexpr int kRounds = 5;

inline std::string round_name(const std::string& name, int round) { return name + "/round:" + std::to_string(round); }

// The median over the rounds of a figure that `of_round` computes from one round's times, which `time` looks up
// by the benchmark's own name; false when a round lacks one.
using RoundTime = std::function<bool(const char* name, double* ns)>;
inline bool median_over_rounds(const Times& t, const std::function<bool(const RoundTime& time, double*)>& of_round,
                               double* v) {
    std::vector<double> figures;
    for (int r = 0; r < kRounds; ++r) {
        double figure = 0;
        const RoundTime time = [&](const char* name, double* ns) {
            return time_of(t, round_name(name, r).c_str(), ns);
        };
        if (!of_round(time, &figure)) return false;
        figures.push_back(figure);
    }
    *v = bench_stats::median(figures);
    return true;
}

// The usual main, then a report of the program's own once every benchmark has run (for programs whose figures
// are ratios measured inside the benchmarks rather than their times).
inline int run_then_report(int argc, char** argv, void (*report)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}

inline int run_with_aims(int argc, char** argv, const std::vector<Aim>& aims) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Times times;
    Recorder recorder(&times);
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    for (const Aim& a : aims) {
        double value = 0;
        if (!a.figure(times, &value)) continue;
        const bool met = a.at_most ? value <= a.limit : value < a.limit;
        std::printf("aim: %-44s %10.3f %s (aim %s %g %s) %s\n", a.what, value, a.unit, a.at_most ? "<=" : "<", a.limit,
                    a.unit, met ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace bench_aims
