// Proposed versions of the ASCII test and the UTF-32 to UTF-16 conversion, measured next to
// the module's own: the same results for every input, standard C++ only.
#pragma once

#include <cstdint>

bool CandidateIsAllAscii(const void* data, std::uint32_t count);
std::uint32_t CandidateUtf32ToUtf16(std::uint16_t* target, const std::uint32_t* source, std::uint32_t n);
