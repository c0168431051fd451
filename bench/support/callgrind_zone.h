// Instruction counts of a benchmark's measured runs, which do not depend on the machine's load. Run the program
// under `valgrind --tool=callgrind --instr-atstart=no`: only the code inside a zone is instrumented (set-up and
// boots run at valgrind's plain speed), and the zones of one name are counted together and written as a dump of
// their own labelled with the name, at the first zone of another name and at the end. Outside valgrind a zone
// costs a few instructions; without valgrind's header it costs nothing.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZP_BENCH_CALLGRIND 1
#endif

#include <cstring>

namespace bench_zone {

#ifdef ZP_BENCH_CALLGRIND
struct Open {
    const char* name = nullptr;
    ~Open() {
        if (name) CALLGRIND_DUMP_STATS_AT(name);
    }
};
inline Open& open_zone() {
    static Open o;
    return o;
}
#endif

// Runs of a measurement: one under valgrind, where the count of a run does not vary, else n.
inline int runs(int n) {
#ifdef ZP_BENCH_CALLGRIND
    if (RUNNING_ON_VALGRIND) return 1;
#endif
    return n;
}

class Zone {
public:
    explicit Zone(const char* name) {
#ifdef ZP_BENCH_CALLGRIND
        if (!RUNNING_ON_VALGRIND) return;
        Open& o = open_zone();
        if (o.name && std::strcmp(o.name, name) != 0) CALLGRIND_DUMP_STATS_AT(o.name);
        o.name = name;
        CALLGRIND_START_INSTRUMENTATION;
#else
        (void)name;
#endif
    }
    ~Zone() {
#ifdef ZP_BENCH_CALLGRIND
        if (RUNNING_ON_VALGRIND) CALLGRIND_STOP_INSTRUMENTATION;
#endif
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
};

}  // namespace bench_zone
