/*
 * Checks how the database is opened, and refused, depending on the key in the keyring and the
 * files in the data folder. Most tests call start_once several times on one keyring and one folder
 * and change an entry or a file between the starts, so whatever carries over lies in those two
 * places. The log file grows across starts, which is why its lines are counted. The last tests
 * call open_keyed_database directly to look at stderr and at malformed keys.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "db/private_keyring.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::PrivateKeyring;
using test::TempDir;

// The exact error value commands give after a failed open. It is compared as text, so key order
// matters.
const char* const not_open = R"({"code":"DB_UNAVAILABLE","message":"the database is not open"})";

std::filesystem::path app_folder(const std::filesystem::path& data_home) { return data_home / "com.quillmere.pos"; }

std::string log_of(const std::filesystem::path& data_home) {
    return test::read_file(app_folder(data_home) / "logs" / "pos.log");
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// One start of the host on a data folder; answers startup_status.
Json start_once(PrivateKeyring& keyring, const TempDir& data, const std::function<void(HeadlessHost&)>& more = {}) {
    // The keyring's environment leads the host to the test's own entries, and the data folder is
    // set on top so that successive starts share it.
    auto env = keyring.env();
    env["XDG_DATA_HOME"] = data.path().string();
    HeadlessHost host(env);
    auto status = host.call("startup_status")["ok"];
    // Runs after startup_status has answered and while the host is still up, so it can send
    // commands or look at files in use.
    if (more) more(host);
    // The host has ended by the time this function returns, so a caller may change files or
    // keyring entries before the next start.
    EXPECT_EQ(host.finish(), 0);
    return status;
}

TEST(DbOpen, FirstStartMakesKeyAndEncryptedFile) {
    PrivateKeyring keyring;
    TempDir data;
    auto status = start_once(keyring, data, [](HeadlessHost& host) {
        EXPECT_EQ(host.call("db_query", {{"sql", "CREATE TABLE notes(body TEXT)"}, {"params", Json::array()}})["ok"], Json::array());
        EXPECT_TRUE(host.call("db_query", {{"sql", "INSERT INTO notes VALUES ('kept')"}, {"params", Json::array()}})["ok"].is_array());
    });
    EXPECT_EQ(dump_json(status), R"({"ok":true,"code":null,"message":null})");

    auto key = keyring.read("database-key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    auto head = test::read_file(app_folder(data.path()) / "pos.db").substr(0, 16);
    // Guards the comparison below: a missing or short file would also differ from the header and
    // pass for an encrypted one.
    EXPECT_EQ(head.size(), 16u);
    // An unencrypted SQLite file begins with these 16 bytes. The length is given because the last
    // one is a NUL, which a plain C string would drop.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));

    // The next start finds the key and the rows.
    start_once(keyring, data, [](HeadlessHost& host) {
        EXPECT_EQ(dump_json(host.call("db_query", {{"sql", "SELECT body FROM notes"}, {"params", Json::array()}})["ok"]),
                  R"([{"body":"kept"}])");
    });
    // A second start must reuse the stored key; a new one would make the existing rows unreadable.
    EXPECT_EQ(keyring.read("database-key"), key);

    auto log = log_of(data.path());
    // Two starts write into one log, so two matches are expected. The line break in the needle
    // ties the match to the end of the line.
    EXPECT_EQ(count_of(log, " info  Quillmere POS 1.0.5 starting\n"), 2) << log;
    EXPECT_EQ(count_of(log, " info  database opened\n"), 2) << log;
    EXPECT_EQ(count_of(log, "database could not be opened"), 0) << log;
}

// Octal permission bits of each file of the data folder that exists.
std::vector<std::pair<std::string, std::string>> modes(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    // The empty name stands for the folder itself.
    for (std::string name : {"", "pos.db", "pos.db-wal", "pos.db-shm"}) {
        struct stat st {};
        // Files that do not exist are left out, so comparing with a list of four entries also
        // proves that the four exist.
        if (::stat((folder / name).c_str(), &st) != 0) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
        out.emplace_back(name, text);
    }
    return out;
}

TEST(DbOpen, DataFolderAndDatabaseFilesAreTheOwnersOnly) {
    PrivateKeyring keyring;
    TempDir data;
    // The order matches the loop in modes, since the vectors are compared element by element.
    const std::vector<std::pair<std::string, std::string>> private_modes = {
        {"", "700"}, {"pos.db", "600"}, {"pos.db-wal", "600"}, {"pos.db-shm", "600"}};
    // The write makes the log and its shared-memory file appear. IF NOT EXISTS lets the same steps
    // run in both starts.
    auto write_something = [](HeadlessHost& host) {
        host.call("db_query", {{"sql", "CREATE TABLE IF NOT EXISTS t(x)"}, {"params", Json::array()}});
        host.call("db_query", {{"sql", "INSERT INTO t VALUES (1)"}, {"params", Json::array()}});
    };
    start_once(keyring, data, [&](HeadlessHost& host) {
        write_something(host);
        // Checked while the host runs, because the side files belong to an open connection and may
        // be gone after it closes.
        EXPECT_EQ(modes(app_folder(data.path())), private_modes);
    });
    // Files an earlier version left open to others are closed again.
    auto folder = app_folder(data.path());
    // The side files may or may not have outlasted the first host, so each is tested before its
    // mode is loosened to 0644, or 0755 for the folder.
    for (std::string name : {"", "pos.db", "pos.db-wal", "pos.db-shm"})
        if (std::filesystem::exists(folder / name)) ::chmod((folder / name).c_str(), name.empty() ? 0755 : 0644);
    start_once(keyring, data, [&](HeadlessHost& host) {
        write_something(host);
        EXPECT_EQ(modes(folder), private_modes);
    });
}

TEST(DbOpen, KeyGoneWhileFileStaysRefusesAndTouchesNothing) {
    PrivateKeyring keyring;
    TempDir data;
    start_once(keyring, data, [](HeadlessHost& host) {
        host.call("db_query", {{"sql", "CREATE TABLE t(x)"}, {"params", Json::array()}});
    });
    ASSERT_TRUE(keyring.remove("database-key"));
    auto db_file = app_folder(data.path()) / "pos.db";
    // Taken after the first host has ended, so a later difference can come just from the second
    // start.
    auto before = test::read_file(db_file);

    auto status = start_once(keyring, data, [](HeadlessHost& host) {
        // Uses the raw reply text to pin the whole message, with the id first and then err.
        auto id = host.send("db_query", {{"sql", "SELECT 1"}, {"params", Json::array()}});
        EXPECT_EQ(host.reply_text(id), "{\"id\":" + std::to_string(id) + ",\"err\":" + not_open + "}");
    });
    EXPECT_EQ(dump_json(status),
              R"({"ok":false,"code":"DB_KEY_MISSING","message":"the database exists but its key is not in the Credential Manager; refusing to create a new one"})");
    // The refusal must not store a fresh key, which could never open the existing file and would
    // hide the loss.
    EXPECT_FALSE(keyring.read("database-key"));
    EXPECT_EQ(test::read_file(db_file), before);

    auto log = log_of(data.path());
    // The single match comes from the first start; the second one adds the error line instead.
    EXPECT_EQ(count_of(log, " info  database opened\n"), 1) << log;
    EXPECT_EQ(count_of(log, " error database could not be opened: DB_KEY_MISSING (the database exists but its key is not "
                            "in the Credential Manager; refusing to create a new one)\n"),
              1)
        << log;
}

TEST(DbOpen, AnotherKeyIsRejected) {
    PrivateKeyring keyring;
    TempDir data;
    start_once(keyring, data, [](HeadlessHost& host) {
        host.call("db_query", {{"sql", "CREATE TABLE t(x)"}, {"params", Json::array()}});
    });
    // The replacement is 64 valid digits, so it passes the form check and the refusal comes from
    // reading the file.
    ASSERT_TRUE(keyring.write("database-key", std::string(64, '7')));
    auto status = start_once(keyring, data);
    EXPECT_EQ(dump_json(status), R"({"ok":false,"code":"DB_KEY_REJECTED","message":"file is not a database"})");
}

TEST(DbOpen, NoSecretServiceFailsWithTheStoresText) {
    TempDir data;
    // The bus address names a socket inside the temporary folder that nobody has created, so the
    // key store cannot be reached.
    HeadlessHost host(std::map<std::string, std::string>{
        {"XDG_DATA_HOME", data.path().string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (data.path() / "no-bus").string()}});
    auto status = host.call("startup_status")["ok"];
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["code"], "DB_KEY_STORE");
    EXPECT_NE(status["message"].get<std::string>().find("Could not connect"), std::string::npos) << status;
    // These arguments are well formed, so the answer comes from the missing database and not from
    // argument checks.
    for (auto [cmd, args] : {std::pair{"db_info", Json::object()},
                             std::pair{"db_backup", Json{{"label", "x"}}},
                             std::pair{"db_transaction", Json{{"statements", Json::array()}}}}) {
        EXPECT_EQ(dump_json(host.call(cmd, args)["err"]), not_open) << cmd;
    }
    EXPECT_EQ(host.finish(), 0);
    // Never a database without its key.
    EXPECT_FALSE(std::filesystem::exists(app_folder(data.path()) / "pos.db"));
    auto log = log_of(data.path());
    EXPECT_EQ(count_of(log, " error database could not be opened: DB_KEY_STORE ("), 1) << log;
    EXPECT_EQ(count_of(log, "database opened"), 0) << log;
}

TEST(DbOpen, LeftoverLogOfADeletedFileIsNotReplayed) {
    PrivateKeyring keyring;
    TempDir data;
    auto folder = app_folder(data.path());
    // The host never checkpoints at exit, so the table lives only in pos.db-wal.
    start_once(keyring, data, [](HeadlessHost& host) {
        host.call("db_query", {{"sql", "CREATE TABLE old_sales(x)"}, {"params", Json::array()}});
    });
    // Makes sure there is a log to leave behind; an empty one would make the rest of the test pass
    // for no reason.
    ASSERT_GT(std::filesystem::file_size(folder / "pos.db-wal"), 0u);
    auto old_log = test::read_file(folder / "pos.db-wal");
    std::filesystem::remove(folder / "pos.db");

    start_once(keyring, data, [](HeadlessHost& host) {
        // The key is still in the keyring, so the new database opens normally. old_sales would be
        // listed here if the old log had been taken up.
        EXPECT_EQ(host.call("db_query", {{"sql", "SELECT name FROM sqlite_master"}, {"params", Json::array()}})["ok"],
                  Json::array());
    });
    std::vector<std::string> moved;
    for (auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with("pos.db-wal.orphaned-")) moved.push_back(e.path());
    // The old log is set aside under a new name rather than deleted, and its bytes stay as they
    // were.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(test::read_file(moved[0]), old_log);
    EXPECT_NE(log_of(data.path()).find(" warn  pos.db-wal had no database beside it and was moved to pos.db-wal.orphaned-"),
              std::string::npos);
}

// Redirects this process's stderr into a file while it lives.
class CapturedStderr {
public:
    // Works on descriptor 2 itself, so output from C libraries is caught as well as that of C++
    // streams. The old descriptor is duplicated first, since dup2 closes it.
    explicit CapturedStderr(const std::filesystem::path& file) {
        saved_ = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts the saved descriptor back even when the scope is left early, so later test output is
    // not lost in the file.
    ~CapturedStderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(DbOpen, WrongKeyWritesNothingToStderr) {
    TempDir dir;
    auto path = dir.path() / "pos.db";
    {
        // The inner scope closes this connection before the file is opened again with a different
        // key.
        auto db = open_keyed_database(path, std::string(64, 'a'));
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE((*db)->host_execute("CREATE TABLE t(x)"));
    }
    // Declared outside the capture so that the assertions run after stderr is restored and their
    // own output stays out of the file.
    std::expected<std::unique_ptr<Database>, CommandError> reopened;
    {
        CapturedStderr capture(dir.path() / "stderr.txt");
        reopened = open_keyed_database(path, std::string(64, 'b'));
    }
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().code, "DB_KEY_REJECTED");
    EXPECT_EQ(reopened.error().message, "file is not a database");
    EXPECT_EQ(test::read_file(dir.path() / "stderr.txt"), "");
}

TEST(DbOpen, StoredKeyMustBe64HexDigits) {
    TempDir dir;
    auto path = dir.path() / "pos.db";
    const std::string hex(64, 'c');
    // The cases are one digit short, one too many, a letter beyond f, and an empty key. The last
    // two carry quotes and SQL but are exactly 64 characters (60 + 4 and 42 + 22), so a length
    // check alone would let them through.
    for (std::string bad : {std::string(63, 'c'), std::string(65, 'c'), std::string(64, 'g'), std::string(),
                            hex.substr(0, 60) + "'\"; ", hex.substr(0, 42) + "'; ATTACH 'x' AS y; --"}) {
        auto db = open_keyed_database(path, bad);
        ASSERT_FALSE(db) << bad;
        EXPECT_EQ(db.error().code, "DB_KEY_REJECTED") << bad;
        EXPECT_EQ(db.error().message, "the database key in the Credential Manager is not 64 hexadecimal digits");
    }
    // The key is judged before the file is touched, so a malformed one creates no database.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Capital digits are accepted too: six of them plus the remaining 58 make 64.
    EXPECT_TRUE(open_keyed_database(path, "ABCDEF" + hex.substr(6)));
}

}  // namespace
}  // namespace qpos
