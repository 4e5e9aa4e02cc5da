#pragma once
// The diagnostics export: one folder under <data>/diagnostics with the page's
// summary, copies of the logs and crash reports, and a database copy.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "db/database.hpp"

namespace qpos {

inline constexpr std::string_view diagnostics_too_big_code = "DIAGNOSTICS_TOO_BIG";
inline constexpr std::string_view diagnostics_io_code = "DIAGNOSTICS_IO";
inline constexpr std::size_t diagnostics_summary_limit = 2097152;
inline constexpr std::size_t diagnostics_kept = 5;

struct DiagnosticsExport {
    std::string path;
    std::vector<std::string> files;  // relative to the export folder, in reply order
};

// "diagnostics-20261214T095300Z" for 2026-12-14T09:53:00.123Z.
std::string diagnostics_folder_name(std::int64_t unix_ms);

// DbError { code: "DB_UNAVAILABLE", message: "the database is not open" }
std::string db_error_text(const CommandError& error);

// `data` is the data folder or why there is none. `database` is the open
// database or why there is none; that failure, or the copy's, goes into
// database-copy-failed.txt and the export goes on.
Result<DiagnosticsExport> export_diagnostics(const std::expected<std::filesystem::path, std::string>& data,
                                             std::string_view summary,
                                             const Result<std::shared_ptr<DbState>>& database, Clock clock = now_unix_ms);

// diagnostics_export.
void register_diagnostics_commands(App& app);

}  // namespace qpos
