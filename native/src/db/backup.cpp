/*
 * Copies the database to a stamped file and thins out older copies. backup_database folds the
 * write-ahead log into the database, copies the file under a pending name, compares lengths,
 * commits the copy to its final name and then prunes. The caller holds the database lock
 * throughout. The stamp in a file name both marks it as a backup and gives its age, so
 * backup_stamp and backup_file_stamp must agree on its form.
 */
#include <algorithm>
#include <cctype>
#include <vector>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "platform/files.hpp"

namespace qpos {

namespace {

constexpr std::string_view label_message = "a backup label is lowercase letters, digits, - and _ (at most 40)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

bool is_backup_label(std::string_view label) {
    if (label.empty() || label.size() > 40) return false;
    if (!is_lower(label[0]) && !is_digit(label[0])) return false;
    return std::ranges::all_of(label, [](char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '_'; });
}

// "pos-<label>-<stamp>.db" -> the stamp, when it has the stamp's form.
std::optional<std::string_view> backup_file_stamp(std::string_view name) {
    if (!name.starts_with("pos-") || !name.ends_with(".db")) return std::nullopt;
    name.remove_suffix(3);
    // A label may hold dashes itself, so the stamp is what follows the last one:
    // "pos-before-update-20240131T235959123Z.db" gives "20240131T235959123Z", 19 characters with T
    // at 8 and Z at 18.
    auto stamp = name.substr(name.rfind('-') + 1);
    if (stamp.size() != 19 || stamp[8] != 'T' || stamp[18] != 'Z') return std::nullopt;
    for (std::size_t i = 0; i < 18; ++i)
        if (i != 8 && !is_digit(stamp[i])) return std::nullopt;
    return stamp;
}

constexpr auto io = db_backup_io_code;

// Copies the file into `to`; answers the length copied.
Result<std::int64_t> copy_file_into(const std::filesystem::path& from, int to) {
    auto in = TRY(with_code(io, platform::open_file(from, platform::OpenFor::reading)));
    std::vector<char> buffer(1 << 16);
    std::int64_t copied = 0;
    for (;;) {
        auto n = TRY(with_code(io, platform::read_some(in.get(), buffer)));
        if (n == 0) return copied;
        TRY(with_code(io, platform::write_all(to, std::string_view(buffer.data(), n))));
        copied += static_cast<std::int64_t>(n);
    }
}

// ".pos-<label>-<stamp>.db.XXXXXX": a copy a killed run never finished.
bool is_unfinished_copy(std::string_view name) {
    if (!name.starts_with('.') || name.size() < 8) return false;
    auto suffix = name.substr(name.size() - 7);
    if (suffix[0] != '.' || !std::ranges::all_of(suffix.substr(1), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    // Takes off eight characters, the leading dot and the seven of the suffix, to leave the name
    // the finished backup would have had.
    return backup_file_stamp(name.substr(1, name.size() - 8)).has_value();
}

}  // namespace

std::string backup_stamp(std::int64_t unix_ms) {
    std::string stamp = format_timestamp(unix_ms);
    // "2024-01-31T23:59:59.123Z" becomes "20240131T235959123Z". No dash may remain, since the last
    // dash in a file name marks where the stamp starts.
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == '.'; });
    return stamp;
}

Result<void> checkpoint_database(DbState::Lock& lock) {
    // A background fold would hold the log's checkpoint lock; it ends first.
    auto paused = lock.database().pause_background_checkpoints();
    auto busy = TRY(lock.database().host_value("PRAGMA wal_checkpoint(TRUNCATE)"));
    // A reader elsewhere can keep frames from being folded; a copy then would
    // lack committed sales.
    if (busy && busy->is_number_integer() && busy->get<std::int64_t>() != 0)
        return fail(db_backup_io_code, "the write-ahead log could not be folded into the database: another connection is using it");
    return {};
}

Result<BackupCopy> backup_database(DbState::Lock& lock, const std::filesystem::path& folder, std::string_view label,
                                   std::size_t keep, Clock clock) {
    if (!is_backup_label(label)) return fail(db_backup_label_code, label_message);
    // Only the main file is copied, so commits still in the log would be missing from the backup.
    TRY(checkpoint_database(lock));
    TRY(with_code(io, platform::create_private_directories(folder)));

    std::string name = "pos-" + std::string(label) + "-" + backup_stamp(clock()) + ".db";
    std::filesystem::path final_path = folder / name;
    // Written under a name that is never taken for a backup until it is whole.
    auto copy = TRY(with_code(io, platform::PendingFile::create(final_path)));
    auto copied = TRY(copy_file_into(lock.path(), copy.fd()));
    std::error_code ec;
    auto size = std::filesystem::file_size(lock.path(), ec);
    if (ec) return fail(io, platform::os_error_text(ec.value()));
    // Catches a copy that ended early or a database whose length changed meanwhile.
    if (copied != static_cast<std::int64_t>(size)) return fail(io, "the copy is not the same size as the database");
    TRY(with_code(io, copy.commit()));

    // Comes after the commit, so a backup that fails does not cost an older one.
    prune_backups(folder, keep);
    return BackupCopy{final_path.string(), copied};
}

void prune_backups(const std::filesystem::path& folder, std::size_t keep) {
    struct Found {
        std::string stamp;
        std::filesystem::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // An error ends the walk quietly. Pruning what was found so far is still sound, as a file is
    // removed only when keep newer or equal ones were seen.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (auto stamp = backup_file_stamp(name)) found.push_back({std::string(*stamp), it->path()});
        // Backups run one at a time under the database's lock, so none is being written now.
        else if (is_unfinished_copy(name)) std::filesystem::remove(it->path(), type_ec);
    }
    // Stamps have a fixed width, so text order is time order, newest first. Labels play no part:
    // with keep 5 and seven backups of mixed labels, the two oldest go. A keep of 0 would remove
    // the new backup as well.
    std::ranges::stable_sort(found, std::ranges::greater{}, &Found::stamp);
    for (std::size_t i = keep; i < found.size(); ++i) std::filesystem::remove(found[i].path, ec);
}

}  // namespace qpos
