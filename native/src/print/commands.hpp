#pragma once
// print_raw, print_status, print_list_printers and print_list_serial_ports.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "platform/serial_port.hpp"
#include "print/target.hpp"

namespace qpos {

inline constexpr std::string_view PRINT_BAD_PAYLOAD = "PRINT_BAD_PAYLOAD";
inline constexpr std::string_view PRINT_BAD_TARGET = "PRINT_BAD_TARGET";
inline constexpr std::string_view PRINT_UNREACHABLE = "PRINT_UNREACHABLE";
inline constexpr std::string_view PRINT_SPOOLER = "PRINT_SPOOLER";
inline constexpr std::string_view PRINT_WRITE_FAILED = "PRINT_WRITE_FAILED";
inline constexpr std::string_view PRINT_INTERNAL = "PRINT_INTERNAL";

inline constexpr std::size_t max_print_bytes = 4194304;

// The job title the spooler shows.
inline constexpr std::string_view print_job_title = "Quillmere POS";

// Decoded bytes, 1 to 4 MiB of them.
Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view base64);

// Puts the bytes on the device unchanged; every handle is closed before it returns.
Result<void> send_raw_print_job(const platform::SerialPortMap& ports, const Target& target,
                                std::span<const std::uint8_t> bytes);

struct PrinterStatus {
    std::string state;  // READY, REACHABLE, OFFLINE, PAPER_OUT, COVER_OPEN, ERROR, UNREACHABLE
    std::string detail;
};

PrinterStatus probe_print_target(const platform::SerialPortMap& ports, const Target& target);

// The state for a spooler status word.
PrinterStatus classify_spooler_status(std::uint32_t word);
// The state for what a TCP printer answered to the nine-byte status request.
PrinterStatus classify_status_bytes(std::span<const std::uint8_t> answer);

// The nine-byte real-time status request: printer status, off-line cause, paper sensor.
inline constexpr std::uint8_t status_request[9] = {0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04};

void register_print_commands(App& app);

}  // namespace qpos
