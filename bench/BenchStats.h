#pragma once
// Figures of repeated benchmark runs: the spread of a set of values, and the ratios of the
// i-th values of two sets (runs made under the same conditions).
#include <algorithm>
#include <vector>

namespace benchstats {

struct Spread {
    double min = 0, median = 0, max = 0;
    bool valid = false;
};

inline Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.valid = true;
    return s;
}

inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    return r;
}

} // namespace benchstats
