#pragma once
// The rotating log file both halves write to, and the text helpers it shares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace qpos {

// YYYY-MM-DDTHH:MM:SS.mmmZ, UTC.
std::string format_timestamp(std::int64_t unix_ms);
// The same text into a caller's buffer, NUL-terminated; no allocation, safe in a signal handler.
inline constexpr std::size_t timestamp_capacity = 32;
std::size_t format_timestamp_to(std::int64_t unix_ms, std::span<char, timestamp_capacity> out);
std::int64_t now_unix_ms();

// Runs of 32+ token characters (ASCII letters, digits, + / = _), bcrypt hashes and
// dot-joined signed tokens become "[redacted]".
std::string redact_tokens(std::string_view text);

// CR/LF to spaces, other C0, DEL and C1 controls except tab dropped; decoded as
// UTF-8 with invalid bytes replaced.
std::string clean_log_message(std::string_view text);

// Keeps the first `max_chars` code points and appends "…[truncated]" when cut.
std::string truncate_chars(std::string text, std::size_t max_chars);

class FileLogger {
public:
    FileLogger(std::filesystem::path folder, std::uintmax_t limit = 1048576, int copies = 5)
        : folder_(std::move(folder)), limit_(limit), copies_(copies) {}

    platform::SystemResult<void> write_log_line(std::string_view level, std::string_view message);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::uintmax_t limit_;
    int copies_;
    std::mutex mutex_;
};

std::filesystem::path rotated_log_path(const std::filesystem::path& folder, int n);

// A crash report beside the logs: "crash-" … ".txt", on the name alone.
bool is_crash_file(std::string_view name);

}  // namespace qpos
