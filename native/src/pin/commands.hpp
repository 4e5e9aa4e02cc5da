#pragma once
// The offline PIN check: a 6-digit PIN against a bcrypt hash, on the blocking pool.
#include <string_view>

#include "bridge/error.hpp"

namespace qpos {

class App;

inline constexpr std::string_view pin_format_code = "PIN_FORMAT";
inline constexpr std::string_view pin_bad_hash_code = "PIN_BAD_HASH";
inline constexpr std::string_view pin_internal_code = "PIN_INTERNAL";

// True when the PIN matches; a mismatch is not an error. Blocks for the hash's cost.
Result<bool> check_pin(std::string_view pin, std::string_view hash);

void register_pin_commands(App& app);

}  // namespace qpos
