// A note's or a list's pattern of names. Internal to the class reference.
#pragma once

#include <cstddef>
#include <string_view>

namespace plugin_host {

// `pattern` against all of `name`, a '*' standing for any run of characters.
inline bool MatchesPattern(std::string_view pattern, std::string_view name)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return pattern == name;
    const std::string_view head = pattern.substr(0, star);
    if (name.substr(0, head.size()) != head)
        return false;
    const std::string_view rest = pattern.substr(star + 1);
    for (std::size_t at = head.size(); at <= name.size(); ++at)
        if (MatchesPattern(rest, name.substr(at)))
            return true;
    return false;
}

} // namespace plugin_host
