#include <cstdlib>

#include <openssl/crypto.h>

#include "bridge/pools.hpp"
#include "core/data_folder.hpp"
#include "db/checkpoints.hpp"
#include "db/connection.hpp"
#include "db/database.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "vault/vault.hpp"

namespace qpos {

namespace {

constexpr std::string_view key_missing_message =
    "the database exists but its key is not in the Credential Manager; refusing to create a new one";
constexpr std::string_view not_encrypted_message = "built without SQLCipher: refusing to use an unencrypted database";

bool is_key_text(std::string_view key) {
    return key.size() == 64 && std::ranges::all_of(key, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Wipes a copy of the key once it is no longer needed.
struct Wiped {
    std::string text;
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

Result<std::string> new_key_text() { return with_code(db_key_store_code, random_hex(32)); }

// Two first starts at the same moment (two tills of one user, or parallel test
// hosts sharing a keyring) must not each store a key of their own: one of them
// would be left with a file that the stored key no longer opens.
class KeyCreationLock {
public:
    KeyCreationLock() {
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        if (!run || run[0] != '/') return;
        auto file = platform::open_file(std::string(run) + "/com.quillmere.pos-database-key.lock", platform::OpenFor::locking);
        if (file) {
            (void)platform::lock_exclusive(file->get());
            fd_ = std::move(*file);
        }
    }

private:
    platform::UniqueFd fd_;
};

Result<std::string> read_or_create_key(SecretStore& store, std::string_view entry, bool file_exists) {
    KeyCreationLock lock;
    auto stored = store.read(entry);
    if (!stored) return fail(db_key_store_code, stored.error());
    if (*stored) return std::move(**stored);
    if (file_exists) return fail(db_key_missing_code, key_missing_message);
    auto key = TRY(new_key_text());
    if (auto written = store.write(entry, key); !written) return fail(db_key_store_code, written.error());
    return key;
}

// A log or shared-memory file without its database would be replayed into the
// new one; it is kept, under another name, for whoever wants to look at it.
Result<void> move_aside_orphans(const std::filesystem::path& path, const std::function<void(std::string)>& note) {
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path orphan = path.string() + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(orphan, ec))) continue;
        std::filesystem::path moved = orphan.string() + ".orphaned-" + backup_stamp(now_unix_ms());
        TRY(with_code(db_path_code, platform::rename_file(orphan, moved)));
        note(orphan.filename().string() + " had no database beside it and was moved to " + moved.filename().string());
    }
    return {};
}

// The engine gives -wal and -shm the database file's own mode, so a new
// database starts as an empty file only its owner may read; older ones are
// brought to that.
Result<void> keep_database_files_private(const std::filesystem::path& path, bool file_exists) {
    // Set again after creating: a umask may have taken the owner's own bits.
    if (!file_exists) {
        auto fd = TRY(with_code(db_path_code, platform::open_file(path, platform::OpenFor::creating)));
        return with_code(db_path_code, platform::make_private(path));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) TRY(with_code(db_path_code, platform::make_private(path.string() + suffix)));
    return {};
}

}  // namespace

Result<DatabaseLocation> database_location(const AppConfig& config) {
    auto folder = data_folder(config);
    if (!folder) return fail(db_path_code, folder.error());
    return DatabaseLocation{*folder / "pos.db", std::string(database_key_entry)};
}

DbState::DbState(std::unique_ptr<Database> database, std::filesystem::path path)
    : database_(std::move(database)), path_(std::move(path)) {}

DbState::~DbState() = default;

DbState::Lock::Lock(DbState& state)
    : state_(&state), database_(state.database_.get()), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}

DbState::Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), database_(other.database_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

// A holder that fails by an exception may leave the connection mid-way.
DbState::Lock::~Lock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

sqlite3* DbState::Lock::handle() { return database_->handle(); }

Result<DbState::Lock> DbState::lock() {
    Lock lock(*this);
    if (poisoned_) return fail(db_lock_code, "database lock poisoned");
    return lock;
}

Result<std::shared_ptr<DbState>> database_state(const App& app) {
    auto state = app.state<DbState>();
    if (!state) return fail(db_unavailable_code, "the database is not open");
    return state;
}

namespace {

Result<std::unique_ptr<Database>> open_keyed(const std::filesystem::path& path, const Wiped& key) {
    if (!is_key_text(key.text))
        return fail(db_key_rejected_code, "the database key in the Credential Manager is not 64 hexadecimal digits");
    const std::string name = path.string();
    if (name.find('\0') != std::string::npos) return fail(db_sql_code, "the database path contains a NUL character");

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                                 SQLITE_OPEN_EXRESCODE,
                             nullptr);
    ConnectionOwner connection(raw);
    if (rc != SQLITE_OK) {
        if (!raw) return fail(db_sql_code, sqlite3_errstr(rc));
        return std::unexpected(db_sql_error(raw));
    }
    sqlite3_busy_timeout(raw, 5000);
    auto db = std::make_unique<Database>(std::move(connection));

    // A wrong key would otherwise write the cipher's complaints to stderr.
    TRY(db->host_execute("PRAGMA cipher_log = '/dev/null'"));
    // The key was checked to be hex digits only, so this is one pragma and no more.
    Wiped pragma{"PRAGMA key = \"x'" + key.text + "'\""};
    TRY(db->host_value(pragma.text));

    auto version = db->host_value("PRAGMA cipher_version");
    if (!version || !*version || !(*version)->is_string() || (*version)->get<std::string>().empty())
        return fail(db_not_encrypted_code, not_encrypted_message);

    if (auto count = db->host_value("SELECT count(*) FROM sqlite_master"); !count)
        return fail(db_key_rejected_code, count.error().message);

    TRY(db->host_execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
                         "PRAGMA busy_timeout = 5000; PRAGMA temp_store = MEMORY;"));
    return db;
}

}  // namespace

Result<std::unique_ptr<Database>> open_keyed_database(const std::filesystem::path& path, std::string key_hex,
                                                      const CheckpointLimits& limits) {
    Wiped key{std::move(key_hex)};
    auto db = TRY(open_keyed(path, key));
#ifdef QPOS_TEST_BUILD
    // Benches set it to measure beside ours the engine's folds inside the commits.
    if (std::getenv("QPOS_TEST_DB_FOLDS_IN_COMMITS")) return db;
#endif
    // Without the second connection the engine folds the log in the commits, as before.
    if (auto folder = open_keyed(path, key)) db->checkpoint_in_background(std::move(*folder), limits);
    return db;
}

Result<std::unique_ptr<Database>> open_keyed_database(const std::filesystem::path& path, std::string key_hex) {
    return open_keyed_database(path, std::move(key_hex), CheckpointLimits{});
}

namespace {

Result<std::shared_ptr<DbState>> open_at_start(App& app) {
    auto location = TRY(database_location(app.config));
    if (auto made = private_data_folder(app.config); !made) return fail(db_path_code, made.error());

    std::error_code ec;
    bool file_exists = std::filesystem::exists(location.path, ec);

    auto key = TRY(read_or_create_key(secret_store(app), location.key_entry, file_exists));
    if (!file_exists) TRY(move_aside_orphans(location.path, [&](std::string note) { app.log("warn", note); }));
    TRY(keep_database_files_private(location.path, file_exists));
    auto db = TRY(open_keyed_database(location.path, std::move(key)));
    return std::make_shared<DbState>(std::move(db), location.path);
}

}  // namespace

Result<std::shared_ptr<DbState>> open_database_at_start(App& app) { return open_at_start(app); }

void open_database(App& app) {
    // The credential store blocks on D-Bus, which the main thread must not do.
    keep_opened_database(app, blocking_pool().run([&app] { return open_at_start(app); }));
}

void keep_opened_database(App& app, Result<std::shared_ptr<DbState>> opened) {
    if (opened) {
        app.manage(*opened);
        app.log("info", "database opened");
        return;
    }
    const auto& e = opened.error();
    app.log("error", "database could not be opened: " + std::string(e.code) + " (" + e.message + ")");
    app.manage(std::make_shared<StartupFailure>(e));
}

}  // namespace qpos
