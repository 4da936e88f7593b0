// Numbers in hexadecimal, as every room of the host writes them: for the model's texts and for
// the loader's, which needs nothing else of the model.
#pragma once

#include <cstdint>
#include <string>

namespace plugin_host {

std::string Hex(std::uint64_t value, int digits = 0); // "0x1F"; "0x0000001F" with 8 digits

} // namespace plugin_host
