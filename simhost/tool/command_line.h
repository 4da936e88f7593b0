// plugin-host's command line read into Options (command_line.cpp).
#pragma once

#include <string>

#include "options.h"

namespace plugin_host {

// What Parse throws for --help and --version: the text to write, and nothing else to do.
struct HelpRequested {
    std::string text;
};
struct VersionRequested {
    std::string text;
};

// Throws UsageError, in the tool's words, for a command line it cannot take.
Options Parse(int argc, char** argv);

} // namespace plugin_host
