// The one median the benchmarks report: the middle value of the sorted figures (of an even count, the upper of
// the two middle ones), 0 for none.
#pragma once

#include <algorithm>
#include <vector>

namespace bench_stats {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_stats
