#pragma once
// The print spooler: raw jobs, a printer's condition and the printer names.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Where a raw job failed: the printer could not be opened, the job or its
// document could not be started, or the data was not taken.
enum class SpoolFault { not_found, start_job, start_document, write };

// One raw job with one document, written in one piece. A job that fails once
// started is cancelled.
std::expected<void, SpoolFault> print_raw_job(std::string_view printer, std::string_view title,
                                              std::span<const std::uint8_t> bytes);

// The printer's status word, or nullopt when the printer cannot be found.
std::optional<std::uint32_t> printer_status_word(std::string_view printer);

// The status word for a queue's printer-state (3 idle, 4 processing, 5
// stopped), its printer-state-reasons and printer-is-accepting-jobs.
std::uint32_t status_word_from_queue(int state, const std::vector<std::string>& reasons, bool accepting);

// The printer names, or nullopt when the spooler cannot be asked.
std::optional<std::vector<std::string>> printer_names();

}  // namespace qpos::platform
