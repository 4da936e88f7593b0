// What a member gives when the host calls it, in the reference's words, for the help pages.
#pragma once

#include <string>

#include "host/plugin_host.h"

namespace plugin_host {

// The cell of the "Gives" column: the first call, a constructor once more on an instance
// already initialised, an array again, an assignment; as light HTML (code and escaped text).
std::string GivesCell(Module& module, const ClassRecord& c, const MethodRecord& m, bool shared);

} // namespace plugin_host
