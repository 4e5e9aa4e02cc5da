#pragma once
// Argument pieces the device commands decode alike, with the bridge's wording.
#include <cstdint>
#include <expected>
#include <string>

#include "bridge/error.hpp"

namespace qpos {

// A whole JSON number from 0 to `max`; otherwise why not, as the bridge says it.
// `type` names the expected type in that text ("u16").
std::expected<std::uint64_t, std::string> unsigned_value(const Json& value, std::uint64_t max, std::string_view type);

// "string \"9100\"", "floating point `9100.5`", "integer `-1`" and the like.
std::string json_value_text(const Json& value);

}  // namespace qpos
