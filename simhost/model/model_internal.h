// What the model's files share among themselves. Internal to this folder.
#pragma once

#include <string>
#include <string_view>

#include "entry_names.h"

namespace plugin_host {

void* EntryAddress(Entry entry); // the host's function for the entry
// The host's exception class of that name (without regard to case), or null.
const std::string* ExceptionClassNamed(std::string_view name);

} // namespace plugin_host
