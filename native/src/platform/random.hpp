#pragma once
// Secrets from the system random generator.
#include <cstddef>
#include <string>

#include "platform/system_error.hpp"

namespace qpos {

// `bytes` random bytes as lower-case hex.
platform::SystemResult<std::string> random_hex(std::size_t bytes);

}  // namespace qpos
