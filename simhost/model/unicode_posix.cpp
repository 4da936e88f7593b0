// UTF-16 to UTF-8 on Linux, through the C++ library's converter.
#include "unicode.h"

namespace plugin_host {

std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    return UnitsToUtf8<char16_t>(bytes);
}

} // namespace plugin_host
