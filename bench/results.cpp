#include "results.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

std::ostringstream& Output()
{
    static std::ostringstream out;
    return out;
}

std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "zrq-bench: %s\n", why.c_str());
    std::exit(1);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace bench
