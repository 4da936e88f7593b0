// Little-endian fields of a block of bytes (a module's file, or the image built from it), read
// only where the caller has checked that they lie inside it. Every bound is written as
// "offset <= size - length" on 64-bit numbers, after checking "length <= size", so that no sum
// can wrap. Internal to this folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_host {

class Bytes {
public:
    explicit Bytes(const std::vector<unsigned char>& data) : data_(data) {}
    std::uint64_t Size() const { return data_.size(); }
    bool Holds(std::uint64_t offset, std::uint64_t length) const
    {
        return length <= Size() && offset <= Size() - length;
    }
    // A table of `count` entries of `entry` bytes at `offset`; the product cannot wrap since
    // both factors are below 2^32.
    bool HoldsTable(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) const
    {
        return count < (1ull << 32) && entry < (1ull << 32) && Holds(offset, count * entry);
    }
    std::uint16_t U16(std::uint64_t at) const { return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8)); }
    std::uint32_t U32(std::uint64_t at) const
    {
        return data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16) | (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    }
    std::uint64_t U64(std::uint64_t at) const { return U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32); }
    const unsigned char* At(std::uint64_t at) const { return data_.data() + at; }
    // A text at `at` that ends with its 0 inside the block, within `longest` characters; false
    // for one that does not.
    bool Text(std::uint64_t at, std::size_t longest, std::string& out) const
    {
        for (std::uint64_t i = 0; i <= longest && Holds(at + i, 1); ++i) {
            if (data_[at + i] == 0) {
                out.assign(reinterpret_cast<const char*>(data_.data() + at), i);
                return true;
            }
        }
        return false;
    }

private:
    const std::vector<unsigned char>& data_;
};

} // namespace plugin_host
