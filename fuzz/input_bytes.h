// Reads a fuzz input field by field. Past the end every read gives zero, so each input,
// however short, decodes to one case. Plain C++ so that the regression tests, built by every
// compiler of the project, decode their raw bytes exactly as the fuzzers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzing {

class InputBytes {
public:
    InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }

    bool Bit() { return (Byte() & 1) != 0; }

    std::uint16_t Half() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }

    std::uint32_t Word()
    {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<std::uint32_t>(Byte()) << shift;
        return value;
    }

    double Real()
    {
        std::uint64_t bits = Word();
        bits |= static_cast<std::uint64_t>(Word()) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // The next n bytes (fewer at the end of the input).
    std::vector<std::uint8_t> Take(std::size_t n)
    {
        if (n > size_)
            n = size_;
        std::vector<std::uint8_t> out(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return out;
    }

    std::vector<std::uint8_t> Rest() { return Take(size_); }
    std::size_t Left() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace fuzzing
