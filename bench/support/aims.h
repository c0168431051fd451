// A benchmark program's own main: the usual console report, then each aim of the program with its measured
// figure beside it. Figures come from the runs' CPU time per iteration, in nanoseconds (on an idle machine the
// same as the wall time; on a shared one it leaves out the time other programs took); an aim whose benchmarks
// were filtered out of the run is not printed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
        std::printf("aim: %-44s %10.3f %s (aim %s %g %s) %s\n", a.what, value, a.unit, a.at_most ? "<=" : "<",
                    a.limit, a.unit, met ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace bench_aims
