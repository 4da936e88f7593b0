/*
 * Formats an unsigned number as 0x and upper-case hexadecimal digits, zero-padded to the wanted
 * width.
 */
#include "hex.h"

#include <cstdio>

namespace plugin_host {

std::string Hex(std::uint64_t value, int digits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace plugin_host
