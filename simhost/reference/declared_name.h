// The name a row of the class reference goes by. Internal to the class reference.
#pragma once

#include <optional>
#include <string>

#include "host/plugin_host.h"

namespace plugin_host {

// What the declaration declares, as the host read it when start-up was over; the declaration as
// registered where it does not parse; nothing where the record has none.
inline std::string NameOf(const std::optional<std::string>& declaration, const std::optional<Declaration>& read)
{
    if (!declaration)
        return {};
    return read ? read->name : *declaration;
}

inline std::string NameOf(const std::optional<std::string>& declaration, const Member& member)
{
    if (!declaration)
        return {};
    return member.problem.empty() ? member.parsed.name : *declaration;
}

} // namespace plugin_host
