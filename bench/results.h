// The harness's output and its arithmetic: "key<TAB>value" lines, kept until the run is over
// (scripts/bench.sh turns the lines of every part into tables), the one line of a failure, and
// the median of a sample.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace bench {

std::ostringstream& Output();

template <typename T>
void Put(const std::string& key, const T& value)
{
    Output() << key << '\t' << value << '\n';
}

std::string Fixed(double value, int digits);
// Says why on standard error and ends the run with 1.
[[noreturn]] void Fail(const std::string& why);
double Median(std::vector<double> values);

} // namespace bench
