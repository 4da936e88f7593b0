// The texts the string benchmarks run over, made once from a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchtext {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * 1024;

// Printable ASCII, size bytes.
const std::vector<unsigned char>& AsciiBytes(std::size_t size);

// UTF-32 code points filling size bytes. BMP-only: 60% ASCII and 40% other BMP characters
// (Latin, Greek, Cyrillic, punctuation, kana, CJK, Hangul, private use, full-width forms),
// at random. Mixed: the same text with 1% of its values (3 of the 256 in 1 KiB) replaced by
// supplementary characters (emoji and CJK extension B) at random places.
const std::vector<std::uint32_t>& MixedText(std::size_t size);
const std::vector<std::uint32_t>& BmpText(std::size_t size);

} // namespace benchtext
