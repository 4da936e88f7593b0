// The class reference, from what the host received and what each member gives when called.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "plugin_host.h"

namespace plugin_host {

// One Markdown page per class ("DRBurnZRQ.md") and an index ("index.md"), from what the host
// received and what each member gives when called. Deterministic for a given module. `notes`
// says what each class is, by class name: it opens the class's page, and its first sentence
// stands in the index.
std::map<std::string, std::string> BuildReference(Module& module, const std::map<std::string, std::string>& notes = {});

// Class notes from text: one line per class, "ClassName: what it is"; blank lines and lines
// that begin with '#' are left out. Throws HostError naming the line that does not read.
std::map<std::string, std::string> ReadClassNotes(std::string_view text);

} // namespace plugin_host
