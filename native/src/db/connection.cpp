#include "db/connection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "db/checkpoints.hpp"
#include "db/database.hpp"

namespace qpos {

CommandError db_sql_error(sqlite3* db) { return new_command_error(db_sql_code, sqlite3_errmsg(db)); }

// Marks the SQL being compiled or run as the page's for the guard, until the
// scope ends.
class SourceScope {
public:
    SourceScope(Database& db, SqlSource source) : db_(db) {
        db_.source_ = source;
        db_.refusal_.clear();
    }
    ~SourceScope() { db_.source_ = SqlSource::host; }
    void set(SqlSource source) { db_.source_ = source; }

private:
    Database& db_;
};

namespace {

// Room for every statement a till runs between two sales, so a sale's own statements are still
// prepared when it is written: preparing them again took longer than running them.
constexpr std::size_t cache_capacity = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

enum class PagePragma { any, read, refused };

// The pragmas the page's own code uses; every other one (locking, page limits,
// read-only switches, keys) could stop later writes or leave the file's keeping.
PagePragma page_pragma(std::string_view name) {
    static constexpr std::string_view any[] = {"user_version", "table_info",      "foreign_key_check", "foreign_keys",
                                               "defer_foreign_keys", "wal_checkpoint", "integrity_check",
                                               // ALTER TABLE's own check of a new constrained column
                                               "quick_check"};
    // Read back only: state checks of tests and benches, and what the full-text
    // and r-tree tables ask for themselves while a page statement runs.
    static constexpr std::string_view read[] = {"database_list", "cache_size", "journal_mode", "synchronous",
                                                "temp_store",    "data_version", "page_size"};
    if (std::ranges::find(any, name) != std::end(any)) return PagePragma::any;
    if (std::ranges::find(read, name) != std::end(read)) return PagePragma::read;
    return PagePragma::refused;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether a statement's own verb, after any WITH clause, is INSERT, REPLACE,
// UPDATE or DELETE: only those set the engine's count of changed rows.
bool changes_rows(std::string_view sql) {
    auto is_dml = [](const std::string& w) { return w == "insert" || w == "replace" || w == "update" || w == "delete"; };
    int depth = 0;
    bool first = true;
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        auto skip_past = [&](std::string_view end) {
            auto at = sql.find(end, i + 1);
            i = at == std::string_view::npos ? sql.size() : at + end.size();
        };
        if (c == '-' && sql.substr(i, 2) == "--") skip_past("\n");
        else if (c == '/' && sql.substr(i, 2) == "/*") skip_past("*/");
        else if (c == '\'' || c == '"' || c == '`') skip_past(std::string_view(&sql[i], 1));
        else if (c == '[') skip_past("]");
        else if (c == '(') ++depth, ++i;
        else if (c == ')') --depth, ++i;
        else if (is_word_char(c)) {
            std::size_t start = i;
            while (i < sql.size() && is_word_char(sql[i])) ++i;
            if (depth != 0) continue;
            std::string word = lower_ascii(sql.substr(start, i - start));
            if (first) {
                first = false;
                if (word != "with") return is_dml(word);
            } else if (is_dml(word) || word == "select" || word == "values") {
                return is_dml(word);
            }
        } else {
            ++i;
        }
    }
    return false;
}

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

Result<std::vector<SqlValue>> convert_params(const Json& params) {
    std::vector<SqlValue> out;
    out.reserve(params.size());
    for (const auto& v : params) {
        switch (v.type()) {
        case Json::value_t::null: out.emplace_back(std::monostate{}); break;
        case Json::value_t::boolean: out.emplace_back(std::int64_t{v.get<bool>() ? 1 : 0}); break;
        case Json::value_t::number_integer: out.emplace_back(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.emplace_back(static_cast<std::int64_t>(u));
            else
                out.emplace_back(static_cast<double>(u));
            break;
        }
        case Json::value_t::number_float: out.emplace_back(v.get<double>()); break;
        case Json::value_t::string: out.emplace_back(v.get<std::string>()); break;
        default: return fail(db_param_code, "arrays and objects are not valid parameters");
        }
    }
    return out;
}

int bind_value(sqlite3_stmt* st, int index, const SqlValue& value) {
    struct Binder {
        sqlite3_stmt* st;
        int i;
        int operator()(std::monostate) const { return sqlite3_bind_null(st, i); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(st, i, v); }
        int operator()(double v) const { return sqlite3_bind_double(st, i, v); }
        int operator()(const std::string& v) const {
            return sqlite3_bind_text64(st, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    };
    return std::visit(Binder{st, index}, value);
}

// Invalid UTF-8 in TEXT is left for the wire serialiser, which replaces it.
Result<Json> column_value(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: {
        double d = sqlite3_column_double(st, i);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return Json(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: return fail(db_blob_code, "BLOB columns are not used by the POS schema");
    default: return Json(nullptr);
    }
}

// Row keys in ascending byte order of the names; of columns sharing a name the
// later one is kept.
std::vector<std::pair<std::string, int>> row_keys(sqlite3_stmt* st) {
    std::vector<std::pair<std::string, int>> keys;
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(st, i);
        keys.emplace_back(name ? name : "", i);
    }
    std::ranges::stable_sort(keys, {}, &std::pair<std::string, int>::first);
    std::vector<std::pair<std::string, int>> kept;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (i + 1 == keys.size() || keys[i + 1].first != keys[i].first) kept.push_back(std::move(keys[i]));
    return kept;
}

// Gives a page statement back to a clean state however its use ended.
struct ResetOnExit {
    sqlite3_stmt* st;
    ~ResetOnExit() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};

}  // namespace

Database::Database(ConnectionOwner connection) : connection_(std::move(connection)) {
    sqlite3_db_config(handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(handle(), &Database::authorize, this);
}

Database::~Database() = default;

void Database::checkpoint_in_background(std::unique_ptr<Database> folder, const CheckpointLimits& limits) {
    checkpoints_.reset();
    checkpoints_ = std::make_unique<BackgroundCheckpoints>(handle(), std::move(folder), limits);
}

std::unique_lock<std::mutex> Database::pause_background_checkpoints() {
    return checkpoints_ ? checkpoints_->pause() : std::unique_lock<std::mutex>();
}

std::uint64_t Database::background_checkpoints() const { return checkpoints_ ? checkpoints_->folds() : 0; }

// Page SQL may not leave this database or change how it is kept: no other
// files, no key or cipher changes, no journal, sync or temporary-store
// changes (temporary data stays in memory, never decrypted on disk), no schema
// writes behind the engine's back, no extensions, and no transaction control
// of its own (db_transaction owns the transaction).
int Database::authorize(void* self_ptr, int action, const char* a, const char* b, const char*, const char*) {
    auto& self = *static_cast<Database*>(self_ptr);
    if (self.source_ == SqlSource::host) return SQLITE_OK;
    auto refuse = [&](std::string why) {
        self.refusal_ = std::move(why);
        return SQLITE_DENY;
    };
    // While a page statement runs, only the engine's own SQL is compiled: VACUUM
    // attaches a scratch database without a file name inside a transaction of
    // its own; VACUUM INTO attaches its target file.
    bool running = self.source_ == SqlSource::page_step;
    switch (action) {
    case SQLITE_ATTACH:
        if (running) return refuse(a && *a ? "VACUUM INTO is not allowed" : "VACUUM is not allowed");
        return refuse("ATTACH and DETACH are not allowed");
    case SQLITE_DETACH: return refuse("ATTACH and DETACH are not allowed");
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        if (running) return SQLITE_OK;
        return refuse("BEGIN, COMMIT, ROLLBACK, SAVEPOINT and RELEASE are not allowed: db_transaction makes the transaction");
    case SQLITE_PRAGMA: {
        std::string name = lower_ascii(a ? a : "");
        switch (page_pragma(name)) {
        case PagePragma::any: return SQLITE_OK;
        case PagePragma::read: return b ? refuse("changing PRAGMA " + name + " is not allowed") : SQLITE_OK;
        case PagePragma::refused: return refuse("PRAGMA " + name + " is not allowed");
        }
        return SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
        std::string name = lower_ascii(b ? b : "");
        if (name == "load_extension" || name == "sqlcipher_export") return refuse(name + " is not allowed");
        return SQLITE_OK;
    }
    default: return SQLITE_OK;
    }
}

CommandError Database::page_error() {
    if (!refusal_.empty()) return new_command_error(db_sql_code, refusal_);
    return db_sql_error(handle());
}

Result<Database::Cached> Database::prepare_page(std::string sql) {
    SourceScope scope(*this, SqlSource::page_prepare);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(handle(), sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                &tail);
    StatementOwner statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(page_error());
    if (!statement) return fail(db_sql_code, "the SQL text holds no statement");
    // Anything after the first statement but white space and comments is
    // compiled as a check only; nothing runs.
    std::string_view rest(tail, static_cast<std::size_t>(sql.c_str() + sql.size() - tail));
    if (!trim_space(rest).empty()) {
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v2(handle(), rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
        StatementOwner extra_owner(extra);
        if (rc != SQLITE_OK) return std::unexpected(page_error());
        if (extra_owner) return fail(db_sql_code, "Multiple statements provided");
    }
    bool counts = changes_rows(sql);
    return Cached{std::move(sql), std::move(statement), counts};
}

Result<StatementResult> Database::run_statement(std::string_view sql, const Json& params) {
    auto values = TRY(convert_params(params));
    std::string key(trim_space(sql));

    Cached entry;
    if (auto it = std::ranges::find(cache_, key, &Cached::sql); it != cache_.end()) {
        entry = std::move(*it);
        cache_.erase(it);
    } else {
        entry = TRY(prepare_page(std::move(key)));
    }
    sqlite3_stmt* st = entry.statement.get();

    // Back into the cache, reset, however this use ends.
    struct GiveBack {
        Database& db;
        Cached& entry;
        ~GiveBack() {
            db.cache_.push_front(std::move(entry));
            if (db.cache_.size() > cache_capacity) db.cache_.pop_back();
        }
    } give_back{*this, entry};
    ResetOnExit reset{st};

    int expected = sqlite3_bind_parameter_count(st);
    if (static_cast<std::size_t>(expected) != values.size())
        return fail(db_sql_code, "Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                                     ", needed " + std::to_string(expected));
    for (std::size_t i = 0; i < values.size(); ++i)
        if (bind_value(st, static_cast<int>(i) + 1, values[i]) != SQLITE_OK) return std::unexpected(db_sql_error(handle()));

    SourceScope scope(*this, SqlSource::page_step);
    StatementResult result;
    if (sqlite3_column_count(st) == 0) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return std::unexpected(page_error());
        // The engine's count is left as it was by DDL and PRAGMA, and is
        // overwritten by whatever a virtual table writes underneath.
        if (entry.counts_changes) result.changes = sqlite3_changes64(handle());
        return result;
    }

    std::vector<std::pair<std::string, int>> keys;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (keys.empty()) keys = row_keys(st);
        Json row = Json::object();
        for (const auto& [name, index] : keys) row[name] = TRY(column_value(st, index));
        result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return std::unexpected(page_error());
    return result;
}

Result<void> Database::step_host(StatementOwner& statement, const char* sql) {
    if (!statement) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
            return std::unexpected(db_sql_error(handle()));
        statement.reset(raw);
    }
    int rc = sqlite3_step(statement.get());
    auto error = db_sql_error(handle());
    sqlite3_reset(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(std::move(error));
    return {};
}

void Database::roll_back() {
    if (!sqlite3_get_autocommit(handle())) (void)step_host(rollback_, "ROLLBACK");
}

Result<std::vector<StatementResult>> Database::run_transaction(const std::vector<PageStatement>& statements) {
    TRY(step_host(begin_, "BEGIN DEFERRED"));
    std::vector<StatementResult> results;
    results.reserve(statements.size());
    for (const auto& s : statements) {
        auto r = run_statement(s.sql, s.params);
        if (!r) {
            roll_back();
            return std::unexpected(std::move(r).error());
        }
        results.push_back(std::move(*r));
    }
    if (auto committed = step_host(commit_, "COMMIT"); !committed) {
        roll_back();
        return std::unexpected(std::move(committed).error());
    }
    return results;
}

Result<std::optional<Json>> Database::host_value(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(db_sql_error(handle()));
    StatementOwner statement(raw);
    if (!statement) return fail(db_sql_code, "the SQL text holds no statement");
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return std::optional<Json>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_sql_error(handle()));
    return std::optional<Json>(TRY(column_value(raw, 0)));
}

Result<void> Database::host_execute(const char* sql) {
    if (sqlite3_exec(handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(db_sql_error(handle()));
    return {};
}

}  // namespace qpos
