/*
 * Answers the page's database calls. The handlers that use the database read their arguments,
 * fetch the shared DbState, take its lock, do the work and shape the result as JSON; TRY sends the
 * first failure back as the reply. They run on the task pool, so waiting for the lock does not
 * hold up the thread that dispatches calls. startup_status needs neither database nor lock, so it
 * can still report why set-up failed.
 */
#include <cstdlib>

#include <sys/stat.h>

#include "core/host_times.hpp"
#include "db/connection.hpp"
#include "db/database.hpp"

namespace qpos {

namespace {

// The whole list is read before anything runs, so a wrong type in the third statement means the
// first two are not executed either.
std::expected<std::vector<PageStatement>, Failure> statements_arg(const Args& args) {
    std::vector<PageStatement> out;
    for (auto& item : TRY(args.array("statements"))) {
        auto fields = TRY(args.object_in("statements", item, "struct Statement"));
        PageStatement statement{TRY(fields.text("sql"))};
        if (const Json* params = fields.find("params")) {
            if (!params->is_array()) return std::unexpected(fields.wrong_type(*params, "a sequence"));
            statement.params = *params;
        }
        out.push_back(std::move(statement));
    }
    return out;
}

std::int64_t file_length(const std::string& path) {
    struct stat st {};
    // A file that cannot be read counts as 0, which suits a write-ahead log that does not exist.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

Outcome startup_status(App& app, const Call&) {
    Json out = Json::object();
    auto failure = app.state<StartupFailure>();
    // With no failure recorded and no database either, ok is false while code and message stay
    // null.
    out["ok"] = !failure && app.state<DbState>() != nullptr;
    out["code"] = failure ? Json(std::string(failure->error.code)) : Json(nullptr);
    out["message"] = failure ? Json(failure->error.message) : Json(nullptr);
    return out;
}

Outcome db_query(App& app, const Call& call) {
    Args args(call);
    auto sql = TRY(args.text("sql"));
    auto params = TRY(args.array("params"));
    auto state = TRY(database_state(app));
    auto lock = TRY(state->lock());
    return TRY(lock.database().run_statement(sql, params)).rows;
}

Outcome db_transaction(App& app, const Call& call) {
    QPOS_HOST_TIME_START(reached_ms);
    auto statements = TRY(statements_arg(Args(call)));
    auto state = TRY(database_state(app));
    // The inner function limits the lock to the transaction itself, so other calls need not wait
    // while the reply is built. It hands a failure back as a value, which the TRY below passes on.
    auto results = [&]() -> Result<std::vector<StatementResult>> {
        auto lock = TRY(state->lock());
        return lock.database().run_transaction(statements);
    }();
    // Only a transaction that succeeded is noted, and building the reply is not part of its time.
    if (results) QPOS_HOST_TIME_NOTE(call, "db_transaction", reached_ms, statements.size());
    Json out = Json::array();
    for (auto& r : TRY(std::move(results))) {
        Json item = Json::object();
        item["rows"] = std::move(r.rows);
        item["changes"] = r.changes;
        out.push_back(std::move(item));
    }
    return out;
}

Outcome db_info(App& app, const Call&) {
    auto state = TRY(database_state(app));
    auto lock = TRY(state->lock());
    std::string path = state->path().string();
    Json out = Json::object();
    out["path"] = path;
    out["size_bytes"] = file_length(path);
    out["wal_bytes"] = file_length(path + "-wal");
    auto& db = lock.database();
    for (auto [field, sql] : {std::pair{"cipher_version", "PRAGMA cipher_version"},
                              std::pair{"sqlite_version", "SELECT sqlite_version()"},
                              std::pair{"page_size", "PRAGMA page_size"}, std::pair{"page_count", "PRAGMA page_count"}}) {
        auto value = TRY(db.host_value(sql));
        if (!value) return fail(db_sql_code, "Query returned no rows");
        out[field] = std::move(*value);
    }
    // The cipher layer answers page_size itself, as text.
    for (auto field : {"page_size", "page_count"}) {
        auto& v = out[field];
        // Text such as "4096" becomes the number 4096, so the page gets the same type whichever
        // layer answered.
        if (v.is_string()) v = std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
    }
    return out;
}

Outcome db_backup(App& app, const Call& call) {
    auto label = TRY(Args(call).text("label"));
    auto state = TRY(database_state(app));
    auto lock = TRY(state->lock());
    // The lock is held for the whole copy, so other database calls wait until it ends. Copies go
    // in a folder beside the database, and the five newest are kept across all labels.
    auto copy = TRY(backup_database(lock, state->path().parent_path() / "backups", label, 5));
    Json out = Json::object();
    out["path"] = copy.path;
    out["size_bytes"] = copy.size_bytes;
    return out;
}

}  // namespace

// Call this before calls are dispatched: the command table has no lock, so adding to it while
// another thread looks up a name would be a data race.
void register_db_commands(App& app) {
    app.add_command({"startup_status", Runs::task, startup_status});
    app.add_command({"db_query", Runs::task, db_query});
    app.add_command({"db_transaction", Runs::task, db_transaction});
    app.add_command({"db_info", Runs::task, db_info});
    app.add_command({"db_backup", Runs::task, db_backup});
}

}  // namespace qpos
