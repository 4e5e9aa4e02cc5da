#pragma once
// scanner_serial_start and scanner_serial_stop.
#include "core/app.hpp"
#include "platform/serial_port.hpp"

namespace qpos {

inline constexpr std::string_view SCANNER_BAD_PORT = "SCANNER_BAD_PORT";
inline constexpr std::string_view SCANNER_UNREACHABLE = "SCANNER_UNREACHABLE";
inline constexpr std::string_view SCANNER_INTERNAL = "SCANNER_INTERNAL";

// Opens the scanner's port for reading; the line settings stay as the system has them.
Result<platform::SerialPort> open_scanner_port(const platform::SerialPortMap& map, std::string_view port);

void register_scanner_commands(App& app);

}  // namespace qpos
