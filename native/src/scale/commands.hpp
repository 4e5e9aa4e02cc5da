#pragma once
// scale_serial_start and scale_serial_stop, and the scale's serial settings.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "platform/serial_port.hpp"

namespace qpos {

inline constexpr std::string_view SCALE_BAD_REQUEST = "SCALE_BAD_REQUEST";
inline constexpr std::string_view SCALE_BAD_SETTINGS = "SCALE_BAD_SETTINGS";
inline constexpr std::string_view SCALE_BAD_PORT = "SCALE_BAD_PORT";
inline constexpr std::string_view SCALE_UNREACHABLE = "SCALE_UNREACHABLE";
inline constexpr std::string_view SCALE_INTERNAL = "SCALE_INTERNAL";

struct SerialSettings {
    std::uint32_t baud = 0;
    std::uint8_t data_bits = 0;
    std::string parity;
    std::uint8_t stop_bits = 0;
};

// The values the line is set to: byte size 7 or 8, parity code 0 (none), 1
// (odd) or 2 (even), stop-bit code 0 (one) or 2 (two).
struct LineCodes {
    std::uint32_t baud = 0;
    int byte_size = 0;
    int parity_code = 0;
    int stop_code = 0;
};

Result<LineCodes> check_serial_settings(const SerialSettings& settings);

// The trimmed request followed by CR LF; nullopt for no polling.
Result<std::optional<std::string>> poll_request_bytes(const std::optional<std::string>& request);

// 300 ms when not given, else held within 100 to 5,000 ms.
std::chrono::milliseconds poll_interval(std::optional<std::uint64_t> interval_ms);

// Opens the scale's port for reading and writing and sets its line.
Result<platform::SerialPort> open_scale_port(const platform::SerialPortMap& map, std::string_view port,
                                             const SerialSettings& settings);

void register_scale_commands(App& app);

}  // namespace qpos
