// What plugin-host was asked to do, as its command line says it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace plugin_host {

struct Options {
    Settings settings;
    bool null_resolver = false;
    bool json = false;
    bool strict = false;
    bool call_all = false;
    struct Call {
        std::string target; // the member to call, as written after --call: CLASS.DECLARATION
        std::vector<std::string> args;
        std::optional<std::string> assign;
        std::uint32_t first_word = 0;
    };
    std::vector<Call> calls;
    std::optional<std::string> reference_dir; // as given, as the report names it
    std::string reference_at; // the same made absolute before the module runs, which may chdir
    std::optional<std::string> class_notes;
    std::optional<std::string> member_notes;
    std::vector<std::string> pages; // hand-written pages of the reference
    std::string module;
};

// A command line the tool cannot follow: one line, shown with "(try --help)".
struct UsageError {
    std::string message;
};
} // namespace plugin_host
