#pragma once
// The encrypted database: where it lives, the one open connection behind the
// database mutex, and what other areas do with it under that lock (backups,
// the updater's checkpoint, the diagnostics copy).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/error.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"

struct sqlite3;

namespace qpos {

inline constexpr std::string_view db_path_code = "DB_PATH";
inline constexpr std::string_view db_key_store_code = "DB_KEY_STORE";
inline constexpr std::string_view db_key_missing_code = "DB_KEY_MISSING";
inline constexpr std::string_view db_key_rejected_code = "DB_KEY_REJECTED";
inline constexpr std::string_view db_not_encrypted_code = "DB_NOT_ENCRYPTED";
inline constexpr std::string_view db_sql_code = "DB_SQL";
inline constexpr std::string_view db_unavailable_code = "DB_UNAVAILABLE";
inline constexpr std::string_view db_lock_code = "DB_LOCK";
inline constexpr std::string_view db_backup_label_code = "DB_BACKUP_LABEL";
inline constexpr std::string_view db_backup_io_code = "DB_BACKUP_IO";

// The credential entry that holds the database key.
inline constexpr std::string_view database_key_entry = "database-key";

struct DatabaseLocation {
    std::filesystem::path path;  // pos.db in the data folder
    std::string key_entry;
};

Result<DatabaseLocation> database_location(const AppConfig& config);

class Database;  // the connection with its statement cache (db/connection.hpp)

// The open connection behind the one database mutex; lives until the process ends.
class DbState {
public:
    DbState(std::unique_ptr<Database> database, std::filesystem::path path);
    ~DbState();
    DbState(const DbState&) = delete;
    DbState& operator=(const DbState&) = delete;

    // Holds the database mutex for as long as it lives.
    class Lock {
    public:
        Lock(Lock&&) noexcept;
        ~Lock();
        Database& database() { return *database_; }
        sqlite3* handle();
        const std::filesystem::path& path() const { return state_->path_; }

    private:
        friend class DbState;
        Lock(DbState& state);
        DbState* state_;
        Database* database_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // DB_LOCK when an earlier holder failed while holding the lock.
    Result<Lock> lock();
    const std::filesystem::path& path() const { return path_; }

private:
    std::unique_ptr<Database> database_;
    std::filesystem::path path_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_ = false;
};

// Why the database could not be opened at start-up.
struct StartupFailure {
    CommandError error;
};

// The open connection, or DB_UNAVAILABLE "the database is not open".
Result<std::shared_ptr<DbState>> database_state(const App& app);

// Set-up: opens the database once and records DbState or StartupFailure, with
// its one outcome line in the log.
void open_database(App& app);

// The two halves of open_database, for a start that goes on while the key is
// read and the file opened: the first blocks (D-Bus, disk) and must not run on
// the main thread; the second runs there with what the first gave.
Result<std::shared_ptr<DbState>> open_database_at_start(App& app);
void keep_opened_database(App& app, Result<std::shared_ptr<DbState>> opened);

// Folds the whole write-ahead log into the database file and empties it.
// DB_BACKUP_IO when another connection keeps frames from being folded.
Result<void> checkpoint_database(DbState::Lock& lock);

struct BackupCopy {
    std::string path;
    std::int64_t size_bytes = 0;
};

using Clock = std::int64_t (*)();

// A checked copy of the database file as `pos-<label>-<stamp>.db` in `folder`,
// then only the newest `keep` backups of that folder stay.
Result<BackupCopy> backup_database(DbState::Lock& lock, const std::filesystem::path& folder, std::string_view label,
                                   std::size_t keep, Clock clock = now_unix_ms);

// Removes all but the newest `keep` backup files of a folder; other files stay.
void prune_backups(const std::filesystem::path& folder, std::size_t keep);

// "20261214T005300123Z" for 2026-12-14T00:53:00.123Z.
std::string backup_stamp(std::int64_t unix_ms);

// startup_status, db_query, db_transaction, db_info, db_backup.
void register_db_commands(App& app);

}  // namespace qpos
