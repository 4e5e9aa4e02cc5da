#pragma once
// The root certificates the sync socket trusts, built into the executable.
#include <string_view>

namespace qpos::socket {

// PEM text of the system's public root bundle as it was at build time (and a
// test build's own root).
std::string_view built_in_root_certificates();

}  // namespace qpos::socket
