// Conversions of host strings to UTF-8: each gives nothing for ill-formed input. Internal to
// this folder.
//
// Through the C++ library's own converters (UTF-16 on Windows through the system's, in
// unicode_windows.cpp). Not iconv: glibc converts UTF-16 and UTF-32 in loadable modules, which
// a cross C library under qemu-user does not have.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <locale>
#include <optional>
#include <string>

#include "host_model.h"

namespace plugin_host {

// Text in units of Unit, in the machine's order and without a byte-order mark.
template <typename Unit>
std::optional<std::string> UnitsToUtf8(const std::string& bytes)
{
    if (bytes.size() % sizeof(Unit) != 0)
        return std::nullopt;
    std::basic_string<Unit> units(bytes.size() / sizeof(Unit), Unit{});
    std::memcpy(units.data(), bytes.data(), bytes.size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    using Facet = std::codecvt<Unit, char, std::mbstate_t>;
    const Facet& facet = std::use_facet<Facet>(std::locale::classic());
#pragma GCC diagnostic pop
    std::string out(units.size() * 4, '\0');
    std::mbstate_t state{};
    const Unit* from_next = nullptr;
    char* to_next = nullptr;
    const auto result = facet.out(state, units.data(), units.data() + units.size(), from_next, out.data(),
                                  out.data() + out.size(), to_next);
    if (result != Facet::ok && !(result == Facet::noconv && units.empty()))
        return std::nullopt;
    if (from_next != units.data() + units.size())
        return std::nullopt; // a lone high surrogate at the end
    out.resize(static_cast<std::size_t>(to_next - out.data()));
    return out;
}

std::optional<std::string> Utf16ToUtf8(const std::string& bytes); // the platform's
std::optional<std::string> Utf32ToUtf8(const std::string& bytes);
// The string's text in the encoding `to`; only UTF-8 is converted to.
std::optional<std::string> ConvertText(const StringValue& from, std::uint32_t to);

} // namespace plugin_host
