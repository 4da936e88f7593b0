// A member's flags as the host's plugin interface defines them: the targets it is compiled for
// and its scope, who may call it. Every other bit is not defined by the interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_host {

enum class Scope { Default, Global, Public, Protected, Private };

// One bit of a member's flags, as the interface names it: a target, or a scope.
struct MemberFlagBit {
    std::uint32_t bit;
    const char* words; // as a reader of the listing and of the JSON sees it
    Scope scope;       // Default: a target bit
};

inline constexpr MemberFlagBit kMemberFlagBits[] = {
    {0x2, "runtime only", Scope::Default},
    {0x4, "every target", Scope::Default},
    {0x8, "console", Scope::Default},
    {0x100, "web", Scope::Default},
    {0x200, "desktop", Scope::Default},
    {0x400, "iOS", Scope::Default},
    {0x10, "global", Scope::Global},
    {0x20, "public", Scope::Public},
    {0x40, "protected", Scope::Protected},
    {0x80, "private", Scope::Private},
};

// The flags read: the targets' words in the order of the table, the scope (Default when no
// scope bit is set, which the host takes as public), and what no bit of the interface covers.
struct MemberFlags {
    std::vector<std::string> targets;
    std::vector<std::string> scopes; // more than one is a contradiction
    Scope scope = Scope::Default;
    std::uint32_t undefined = 0;
};

MemberFlags ReadMemberFlags(std::uint32_t flags);

// A private member: the runtime runs it from inside its class; a project cannot call it.
inline bool IsPrivate(std::uint32_t flags)
{
    return ReadMemberFlags(flags).scope == Scope::Private;
}

// "every target, private"; "every target, no scope (public)"; an undefined bit as "0x1 not defined".
std::string FlagWords(std::uint32_t flags);

// What a strict host holds against the flags: each bit the interface does not define, and
// more than one scope. Empty for sound flags.
std::vector<std::string> FlagProblems(std::uint32_t flags);

} // namespace plugin_host
