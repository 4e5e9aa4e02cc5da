#pragma once
// Secrets from the system random generator.
#include <cstddef>
#include <expected>
#include <string>

namespace qpos {

// `bytes` random bytes as lower-case hex; the failure is the OS error text.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace qpos
