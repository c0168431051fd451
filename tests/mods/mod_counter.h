// A named counter's total as the debug server's status reads the counters (psx_mod_counters_snapshot); 0 for a
// name never added to.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_mod_plugin.h"

inline int64_t mod_counter_total(const char* name) {
    const char* names[128] = {};
    uint64_t totals[128] = {};
    const int used = psx_mod_counters_snapshot(names, totals, nullptr, 128, nullptr);
    for (int i = 0; i < used && i < 128; ++i)
        if (names[i] && std::strcmp(names[i], name) == 0) return int64_t(totals[i]);
    return 0;
}
