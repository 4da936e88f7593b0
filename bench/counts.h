// What is counted rather than timed: heap blocks at start-up, the host calls of a raise and
// of a short string, and that the proposed string functions give the module's results.
#pragma once

#include <string>
#include <vector>

namespace benchcounts {

struct Row {
    std::string what;
    std::string expected;
    std::string measured;
    bool ok;
};

std::vector<Row> Run();

} // namespace benchcounts
