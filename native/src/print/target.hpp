#pragma once
// Where print_raw and print_status send: a spooler queue, a TCP printer or a COM port.
#include <cstdint>
#include <string>
#include <variant>

#include "bridge/command.hpp"

namespace qpos {

struct SpoolerTarget {
    std::string printer;
};
struct TcpTarget {
    std::string host;
    std::uint16_t port = 0;
};
struct SerialTarget {
    std::string port;
};
using Target = std::variant<SpoolerTarget, TcpTarget, SerialTarget>;

// Decodes the argument `name`; a malformed target is the bridge's failure.
std::expected<Target, Failure> decode_target(const Args& args, std::string_view name);

}  // namespace qpos
