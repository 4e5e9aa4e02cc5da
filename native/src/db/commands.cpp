#include <cstdlib>

#include <sys/stat.h>

#include "db/connection.hpp"
#include "db/database.hpp"

namespace qpos {

namespace {

std::string type_text(const Json& v) { return std::string(v.type_name()); }

std::expected<Json, Failure> sequence_arg(const Args& args, std::string_view name) {
    auto value = args.value(name);
    if (!value) return value;
    if (!value->is_array()) return std::unexpected(args.invalid(name, "invalid type: " + type_text(*value) + ", expected a sequence"));
    return value;
}

std::expected<std::vector<PageStatement>, Failure> statements_arg(const Args& args) {
    auto list = sequence_arg(args, "statements");
    if (!list) return std::unexpected(list.error());
    std::vector<PageStatement> out;
    for (auto& item : *list) {
        if (!item.is_object())
            return std::unexpected(args.invalid("statements", "invalid type: " + type_text(item) + ", expected struct Statement"));
        auto sql = item.find("sql");
        if (sql == item.end()) return std::unexpected(args.invalid("statements", "missing field `sql`"));
        if (!sql->is_string())
            return std::unexpected(args.invalid("statements", "invalid type: " + type_text(*sql) + ", expected a string"));
        PageStatement statement{sql->get<std::string>()};
        if (auto params = item.find("params"); params != item.end()) {
            if (!params->is_array())
                return std::unexpected(args.invalid("statements", "invalid type: " + type_text(*params) + ", expected a sequence"));
            statement.params = std::move(*params);
        }
        out.push_back(std::move(statement));
    }
    return out;
}

std::int64_t file_length(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

Outcome startup_status(App& app, const Call&) {
    Json out = Json::object();
    auto failure = app.state<StartupFailure>();
    out["ok"] = !failure && app.state<DbState>() != nullptr;
    out["code"] = failure ? Json(std::string(failure->error.code)) : Json(nullptr);
    out["message"] = failure ? Json(failure->error.message) : Json(nullptr);
    return out;
}

Outcome db_query(App& app, const Call& call) {
    Args args(call);
    auto sql = args.text("sql");
    if (!sql) return std::unexpected(sql.error());
    auto params = sequence_arg(args, "params");
    if (!params) return std::unexpected(params.error());
    return to_outcome([&]() -> Result<Json> {
        auto state = TRY(database_state(app));
        auto lock = TRY(state->lock());
        return TRY(lock.database().run_statement(*sql, *params)).rows;
    }());
}

Outcome db_transaction(App& app, const Call& call) {
    auto statements = statements_arg(Args(call));
    if (!statements) return std::unexpected(statements.error());
    return to_outcome([&]() -> Result<Json> {
        auto state = TRY(database_state(app));
        auto results = [&]() -> Result<std::vector<StatementResult>> {
            auto lock = TRY(state->lock());
            return lock.database().run_transaction(*statements);
        }();
        if (!results) return std::unexpected(std::move(results).error());
        Json out = Json::array();
        for (auto& r : *results) {
            Json item = Json::object();
            item["rows"] = std::move(r.rows);
            item["changes"] = r.changes;
            out.push_back(std::move(item));
        }
        return out;
    }());
}

Outcome db_info(App& app, const Call&) {
    return to_outcome([&]() -> Result<Json> {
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
            if (v.is_string()) v = std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
        }
        return out;
    }());
}

Outcome db_backup(App& app, const Call& call) {
    auto label = Args(call).text("label");
    if (!label) return std::unexpected(label.error());
    return to_outcome([&]() -> Result<Json> {
        auto state = TRY(database_state(app));
        auto lock = TRY(state->lock());
        auto copy = TRY(backup_database(lock, state->path().parent_path() / "backups", *label, 5));
        Json out = Json::object();
        out["path"] = copy.path;
        out["size_bytes"] = copy.size_bytes;
        return out;
    }());
}

}  // namespace

void register_db_commands(App& app) {
    app.add_command({"startup_status", Runs::task, startup_status});
    app.add_command({"db_query", Runs::task, db_query});
    app.add_command({"db_transaction", Runs::task, db_transaction});
    app.add_command({"db_info", Runs::task, db_info});
    app.add_command({"db_backup", Runs::task, db_backup});
}

}  // namespace qpos
