/*
 * Writes a diagnostics folder holding the caller's summary, log copies and a database copy, then
 * replies with its path and file list. export_diagnostics runs the steps in order: limits first,
 * then the folder, summary, logs, database and pruning. A failure with the folders or the summary
 * ends the export, while a log that cannot be copied is left out and a database failure is written
 * down as text. Folder names carry a fixed-width UTC stamp, which lets pruning find and order
 * exports by name alone.
 */
#include "diagnostics/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/data_folder.hpp"
#include "core/logger.hpp"
#include "platform/files.hpp"

namespace qpos {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder_prefix = "diagnostics-";
constexpr std::string_view summary_name = "summary.json";
constexpr std::string_view failure_name = "database-copy-failed.txt";
// Exports made within the same second take the following free seconds.
constexpr int folder_attempts = 60;

// A new file with exactly these bytes.
platform::SystemResult<void> write_new_file(const fs::path& path, std::string_view data) {
    auto file = platform::open_file(path, platform::OpenFor::writing);
    if (!file) return std::unexpected(std::move(file.error()));
    return platform::write_all(file->get(), data);
}

// Tries the stamp of unix_ms, then one second later each time while the name is taken: with
// 095300Z present, the folder becomes 095301Z.
Result<fs::path> make_export_folder(const fs::path& base, std::int64_t unix_ms) {
    TRY(with_code(diagnostics_io_code, platform::create_private_directories(base)));
    // Seeded with EEXIST so that the loop condition holds on the first pass; another kind of error
    // ends the search at once.
    platform::SystemResult<void> made = std::unexpected(platform::system_error("mkdir", EEXIST));
    for (int i = 0; i < folder_attempts && made.error().error == EEXIST; ++i) {
        auto folder = base / diagnostics_folder_name(unix_ms + i * 1000);
        made = platform::create_private_folder(folder);
        if (made) return folder;
    }
    return fail(diagnostics_io_code, made.error().text);
}

// The log file, its rotated copies and the crash reports, in name order.
std::vector<std::string> copy_logs(const fs::path& from, const fs::path& to) {
    // Names are gathered and sorted before copying because directory iteration has no set order. A
    // folder that cannot be read gives an empty list.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with("pos.log") || is_crash_file(name)) names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    std::vector<std::string> copied;
    for (const auto& name : names) {
        // A failed copy is skipped and the loop goes on, so the returned list names just the files
        // that were copied.
        if (fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing, ec))
            copied.push_back("logs/" + name);
    }
    return copied;
}

// The lock is held for the whole backup. It is declared after state, so it is released before this
// reference to the database goes.
Result<BackupCopy> copy_database(const Result<std::shared_ptr<DbState>>& database, const fs::path& folder, Clock clock) {
    auto state = TRY(database);
    auto lock = TRY(state->lock());
    return backup_database(lock, folder, "diagnostics", 1, clock);
}

// Keeps the newest diagnostics_kept exports: of seven folders, the ones at index 5 and 6 after the
// sort are removed.
void prune_exports(const fs::path& base) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        std::error_code kind_ec;
        // The stamp, as in 20261214T095300Z, is 16 characters. Other names are left alone, and
        // symlink_status keeps a link to a directory from counting as an export.
        if (name.starts_with(folder_prefix) && name.size() == folder_prefix.size() + 16 &&
            fs::is_directory(it->symlink_status(kind_ec)))
            found.push_back(it->path());
    }
    // With equal-length stamps, descending name order is newest first.
    std::ranges::sort(found, std::greater<>());
    for (std::size_t i = diagnostics_kept; i < found.size(); ++i) fs::remove_all(found[i], ec);
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string diagnostics_folder_name(std::int64_t unix_ms) {
    std::string stamp;
    // For 2026-12-14T09:53:00.123Z the loop drops the dashes and colons and stops at the dot,
    // giving 20261214T095300; the Z lost with the fraction is added back.
    for (char c : format_timestamp(unix_ms)) {
        if (c == '.') break;
        if (c != '-' && c != ':') stamp += c;
    }
    return std::string(folder_prefix) + stamp + "Z";
}

std::string db_error_text(const CommandError& error) {
    std::string out = "DbError { code: ";
    append_quoted(out, error.code);
    out += ", message: ";
    append_quoted(out, error.message);
    out += " }";
    return out;
}

Result<DiagnosticsExport> export_diagnostics(const std::expected<fs::path, std::string>& data, std::string_view summary,
                                             const Result<std::shared_ptr<DbState>>& database, Clock clock) {
    // Checked before the disk is touched, so an oversized summary leaves no folder behind.
    if (summary.size() > diagnostics_summary_limit) return fail(diagnostics_too_big_code, "the summary is too large");
    if (!data) return fail(diagnostics_io_code, "no data folder");
    const fs::path& data_folder = *data;
    auto base = data_folder / "diagnostics";
    auto folder = TRY(make_export_folder(base, clock()));
    TRY(with_code(diagnostics_io_code, platform::create_private_folder(folder / "logs")));

    DiagnosticsExport out;
    out.path = folder.string();
    TRY(with_code(diagnostics_io_code, write_new_file(folder / summary_name, redact_tokens(summary))));
    out.files.emplace_back(summary_name);

    auto logs = copy_logs(data_folder / "logs", folder / "logs");
    out.files.insert(out.files.end(), logs.begin(), logs.end());

    // The export still succeeds without a database copy; the reason goes into a text file, which
    // is listed only if it could be written.
    if (auto copy = copy_database(database, folder, clock)) {
        out.files.push_back(fs::path(copy->path).filename().string());
    } else if (write_new_file(folder / failure_name, db_error_text(copy.error()))) {
        out.files.emplace_back(failure_name);
    }

    // Runs last, so the new folder counts among those kept.
    prune_exports(base);
    return out;
}

namespace {

Outcome diagnostics_export(App& app, const Call& call) {
    auto summary = TRY(Args(call).text("summary"));
    auto made = TRY(export_diagnostics(data_folder(app.config), summary, database_state(app)));
    Json out = Json::object();
    out["path"] = made.path;
    out["files"] = made.files;
    return out;
}

}  // namespace

void register_diagnostics_commands(App& app) { app.add_command({"diagnostics_export", Runs::task, diagnostics_export}); }

}  // namespace qpos
