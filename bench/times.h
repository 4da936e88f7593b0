// What the harness times: each measure of the part paired with its limit, round by round,
// and the rounds' ratios and median times.
#pragma once

#include <vector>

#include "copies.h"
#include "registered.h"

namespace bench {

// Each measure's samples of the rounds: the part's, its limit's, and their ratios.
struct Series {
    std::vector<double> ratios, part, limit;
    void Add(double part_time, double limit_time)
    {
        ratios.push_back(part_time / limit_time);
        part.push_back(part_time);
        limit.push_back(limit_time);
    }
};

std::vector<Series> RunRounds(int rounds, Copies& part, Copies& empty, const Members& members, PluginMain empty_main);
void ReportTimes(int rounds, const std::vector<Series>& series);

} // namespace bench
