#pragma once
// The print spooler: raw jobs, a printer's condition and the printer names.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace qpos::platform {

// The printer status bits the till's state table is written in.
namespace printer_status {
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t paper_jam = 0x8;
inline constexpr std::uint32_t paper_out = 0x10;
inline constexpr std::uint32_t offline = 0x80;
inline constexpr std::uint32_t printing = 0x400;
inline constexpr std::uint32_t not_available = 0x1000;
inline constexpr std::uint32_t user_intervention = 0x100000;
inline constexpr std::uint32_t door_open = 0x400000;
}  // namespace printer_status

// The steps a raw job fails in, as the `call` of its failure: the printer could
// not be found, the job or its document could not be started, or the data was
// not taken. The text is the spooler's own.
namespace spool_step {
inline constexpr std::string_view find_printer = "Get-Printer-Attributes";
inline constexpr std::string_view create_job = "cupsCreateJob";
inline constexpr std::string_view start_document = "cupsStartDocument";
inline constexpr std::string_view write_document = "cupsWriteRequestData";
}  // namespace spool_step

// One raw job with one document, written in one piece. A job that fails once
// started is cancelled.
SystemResult<void> print_raw_job(std::string_view printer, std::string_view title, std::span<const std::uint8_t> bytes);

// The printer's status word, or nullopt when the printer cannot be found.
std::optional<std::uint32_t> printer_status_word(std::string_view printer);

// The status word for a queue's printer-state (3 idle, 4 processing, 5
// stopped), its printer-state-reasons and printer-is-accepting-jobs.
std::uint32_t status_word_from_queue(int state, const std::vector<std::string>& reasons, bool accepting);

// The printer names, or nullopt when the spooler cannot be asked.
std::optional<std::vector<std::string>> printer_names();

}  // namespace qpos::platform
