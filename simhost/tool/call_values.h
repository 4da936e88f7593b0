// The values of a --call read as the member's declaration says: refused before anything runs
// when they do not fit it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "host/plugin_host.h"

namespace plugin_host {

// A double as strtod reads it, all of the text; a value too large for a double is refused,
// one too small to be told from 0 is taken as what strtod makes of it.
bool ParseNumber(const std::string& text, double& out);
// An integer in the range of `bits` bits, signed or not: decimal, 0x hexadecimal or 0 octal.
bool ParseInteger(const std::string& text, int bits, bool is_signed, std::int64_t& out);

// The options of one --call, its values read as the member's declaration types them; throws
// UsageError when they do not fit it.
CallOptions CallOptionsFor(Module& module, const Options::Call& call, const Member& member);

// One --call: the member it names, found once, and its values checked against its declaration.
struct PreparedCall {
    Member member;
    CallOptions options;
};

// Every call is checked against its declaration before any is run: throws UsageError, for a
// member that is not there too (the command line's fault).
std::vector<PreparedCall> PrepareCalls(Module& module, const std::vector<Options::Call>& calls);

} // namespace plugin_host
