#include "text_data.h"

#include <map>
#include <random>

namespace benchtext {
namespace {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// BMP characters outside ASCII, none of them a surrogate.
constexpr Range kBmp[] = {
    {0x00A0, 0x024F}, // Latin-1 supplement, Latin extended
    {0x0370, 0x03FF}, // Greek
    {0x0400, 0x04FF}, // Cyrillic
    {0x2000, 0x206F}, // punctuation
    {0x3040, 0x30FF}, // kana
    {0x4E00, 0x9FFF}, // CJK
    {0xAC00, 0xD7A3}, // Hangul
    {0xE000, 0xF8FF}, // private use
    {0xFF00, 0xFFEF}, // half- and full-width forms
};

constexpr Range kSupplementary[] = {
    {0x1F300, 0x1FAFF}, // emoji and pictographs
    {0x20000, 0x2A6DF}, // CJK extension B
};

template <std::size_t N>
std::uint32_t Pick(std::mt19937& random, const Range (&ranges)[N])
{
    const Range& range = ranges[random() % N];
    return range.first + random() % (range.last - range.first + 1);
}

std::vector<std::uint32_t> MakeText(std::size_t size, bool supplementary)
{
    std::mt19937 random(20148);
    std::vector<std::uint32_t> text(size / 4);
    for (std::uint32_t& c : text)
        c = random() % 100 < 60 ? 0x20 + random() % 0x5F : Pick(random, kBmp);
    if (supplementary) {
        // Exactly 1% of the values (rounded), at distinct random places, so that a short text
        // has its share too.
        std::size_t left = (text.size() + 50) / 100;
        while (left > 0) {
            std::uint32_t& c = text[random() % text.size()];
            if (c > 0xFFFF)
                continue;
            c = Pick(random, kSupplementary);
            --left;
        }
    }
    return text;
}

} // namespace

const std::vector<unsigned char>& AsciiBytes(std::size_t size)
{
    static std::map<std::size_t, std::vector<unsigned char>> made;
    auto [it, inserted] = made.try_emplace(size);
    if (inserted) {
        std::mt19937 random(20148);
        it->second.resize(size);
        for (unsigned char& byte : it->second)
            byte = static_cast<unsigned char>(0x20 + random() % 0x5F);
    }
    return it->second;
}

const std::vector<std::uint32_t>& MixedText(std::size_t size)
{
    static std::map<std::size_t, std::vector<std::uint32_t>> made;
    auto [it, inserted] = made.try_emplace(size);
    if (inserted)
        it->second = MakeText(size, true);
    return it->second;
}

const std::vector<std::uint32_t>& BmpText(std::size_t size)
{
    static std::map<std::size_t, std::vector<std::uint32_t>> made;
    auto [it, inserted] = made.try_emplace(size);
    if (inserted)
        it->second = MakeText(size, false);
    return it->second;
}

} // namespace benchtext
