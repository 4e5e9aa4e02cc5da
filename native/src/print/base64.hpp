#pragma once
// Strict standard base64: canonical padding, no white space, no stray bits.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qpos {

// The bytes, or the decoder's description of the first fault ("Invalid
// symbol 45, offset 3.", "Invalid input length: 5", "Invalid last symbol 66,
// offset 1.", "Invalid padding").
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace qpos
