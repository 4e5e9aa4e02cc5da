#pragma once
// The connection itself, inside the db area: page statements through a small
// statement cache and a guard that keeps page SQL inside this database, and the
// host's own statements, which the guard never refuses.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "bridge/error.hpp"

namespace qpos {

inline constexpr std::string_view db_param_code = "DB_PARAM";
inline constexpr std::string_view db_blob_code = "DB_BLOB";

struct ConnectionClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using ConnectionOwner = std::unique_ptr<sqlite3, ConnectionClose>;

struct StatementFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementOwner = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// DB_SQL with the engine's text for the connection's last failure.
CommandError db_sql_error(sqlite3* db);

struct StatementResult {
    Json rows = Json::array();
    std::int64_t changes = 0;
};

struct PageStatement {
    std::string sql;
    Json params = Json::array();
};

class BackgroundCheckpoints;  // db/checkpoints.hpp
struct CheckpointLimits;

// Who is compiling or running SQL right now, for the guard.
enum class SqlSource { host, page_prepare, page_step };

class Database {
public:
    explicit Database(ConnectionOwner connection);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return connection_.get(); }

    // One page statement: DB_PARAM, DB_SQL or DB_BLOB on failure.
    Result<StatementResult> run_statement(std::string_view sql, const Json& params);
    // Page statements all-or-nothing: BEGIN DEFERRED ... COMMIT, rolled back on any failure.
    Result<std::vector<StatementResult>> run_transaction(const std::vector<PageStatement>& statements);

    // The host's own SQL: one statement's first column of its first row, or
    // nothing when it gives no row.
    Result<std::optional<Json>> host_value(std::string_view sql);
    // The host's own statements, run as a batch.
    Result<void> host_execute(const char* sql);

    // From now on the log is folded into the file by `folder`, a second keyed
    // connection to the same file, on a thread of its own.
    void checkpoint_in_background(std::unique_ptr<Database> folder, const CheckpointLimits& limits);
    // While held, no background fold runs (nothing to hold without one).
    std::unique_lock<std::mutex> pause_background_checkpoints();
    // Background folds so far.
    std::uint64_t background_checkpoints() const;

private:
    friend class SourceScope;
    static int authorize(void* self, int action, const char* a, const char* b, const char* db, const char* trigger);

    struct Cached {
        std::string sql;
        StatementOwner statement;
        bool counts_changes = false;  // its own verb is INSERT, REPLACE, UPDATE or DELETE
    };

    Result<Cached> prepare_page(std::string sql);
    CommandError page_error();
    Result<void> step_host(StatementOwner& statement, const char* sql);
    void roll_back();

    ConnectionOwner connection_;
    SqlSource source_ = SqlSource::host;
    std::string refusal_;  // why the guard refused page SQL
    std::list<Cached> cache_;  // most recently used first
    StatementOwner begin_, commit_, rollback_;
    std::unique_ptr<BackgroundCheckpoints> checkpoints_;  // ended before the connection closes
};

// Opens (creating when absent) and keys the database file; `key_hex` is the
// stored key text. Fails with the open procedure's codes. A second connection
// with the same key folds the log in the background, when it can be opened.
Result<std::unique_ptr<Database>> open_keyed_database(const std::filesystem::path& path, std::string key_hex);
Result<std::unique_ptr<Database>> open_keyed_database(const std::filesystem::path& path, std::string key_hex,
                                                      const CheckpointLimits& limits);

}  // namespace qpos
