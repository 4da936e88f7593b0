// A member's flags read by the interface's one table of bits.
#include "member_flags.h"

#include "model/hex.h"

namespace plugin_host {

MemberFlags ReadMemberFlags(std::uint32_t flags)
{
    MemberFlags out;
    // Gathers each bit of the table, set or not, so that flags & ~known leaves just what the table
    // lacks: 0x25 gives "every target" (0x4), "public" (0x20) and an undefined 0x1.
    std::uint32_t known = 0;
    for (const MemberFlagBit& b : kMemberFlagBits) {
        known |= b.bit;
        if ((flags & b.bit) == 0)
            continue;
        if (b.scope == Scope::Default) {
            out.targets.emplace_back(b.words);
            continue;
        }
        out.scopes.emplace_back(b.words);
        // First in table order: 0xA0 gives Public, not Private, so IsPrivate is false for it,
        // while scopes keeps both words for FlagProblems.
        if (out.scope == Scope::Default) // the first of contradicting scopes
            out.scope = b.scope;
    }
    out.undefined = flags & ~known;
    return out;
}

std::string FlagWords(std::uint32_t flags)
{
    const MemberFlags f = ReadMemberFlags(flags);
    std::string out;
    auto add = [&](const std::string& words) { out += (out.empty() ? "" : ", ") + words; };
    if (f.targets.empty())
        add("no target");
    for (const std::string& t : f.targets)
        add(t);
    if (f.scopes.empty())
        add("no scope (public)");
    for (const std::string& s : f.scopes)
        add(s);
    if (f.undefined != 0)
        add(Hex(f.undefined) + " not defined");
    return out;
}

std::vector<std::string> FlagProblems(std::uint32_t flags)
{
    const MemberFlags f = ReadMemberFlags(flags);
    std::vector<std::string> out;
    // Goes from the lowest bit up, one message per undefined bit; shifting the top bit out leaves
    // 0, which ends the loop.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((f.undefined & bit) != 0)
            out.push_back("flags " + Hex(flags) + ": the bit " + Hex(bit) + " is not one the host defines");
    // However many scopes are set, they share one message: 0x90 gives "global and private".
    if (f.scopes.size() > 1) {
        std::string both;
        for (const std::string& s : f.scopes)
            both += (both.empty() ? "" : " and ") + s;
        out.push_back("flags " + Hex(flags) + ": more than one scope, " + both);
    }
    return out;
}

} // namespace plugin_host
