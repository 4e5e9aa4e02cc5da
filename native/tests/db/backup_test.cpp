/*
 * Checks that a backup is a complete, keyed copy of a live database, that its file name is
 * predictable and that old copies are pruned. The direct tests open a database in a temporary
 * folder, hold the state lock, write through the locked connection and hand the same lock to
 * backup_database with a fixed clock. Results are judged by listing the backup folder and by
 * reopening the copy with the source's key. The last test sends the db_backup command through a
 * headless host, where the clock is real.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::TempDir;

// The letter e is a hexadecimal digit, so 64 of them have the form the opener demands. Source and
// copies are opened with this one key.
const std::string test_key(64, 'e');

// 2026-12-14T00:53:00.123Z
std::int64_t fixed_time() { return 1797209580123; }

// Members are initialised in declaration order, and state needs path, which needs dir. Destruction
// runs the other way, so the connection closes while dir still exists. Keep the order when adding
// members.
struct OpenDatabase {
    TempDir dir;
    std::filesystem::path path = dir.path() / "pos.db";
    std::filesystem::path backups = dir.path() / "backups";
    DbState state{open(path), path};

    // Throws because it runs inside a member initialiser, where a gtest ASSERT cannot return. It
    // also serves to open a second connection to the same file.
    static std::unique_ptr<Database> open(const std::filesystem::path& path) {
        auto db = open_keyed_database(path, test_key);
        if (!db) throw std::runtime_error(db.error().message);
        return std::move(*db);
    }
};

// A missing folder gives an empty list, because the error_code overload yields an end iterator
// instead of throwing. Sorting is needed since directory order is unspecified.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The copy opens with the same key; how many rows its table holds.
Json rows_in_copy(const std::string& path, const std::string& table) {
    auto db = open_keyed_database(path, test_key);
    // The error text stands in for the count, so a failed open shows its reason in the mismatch
    // against the expected number.
    if (!db) return db.error().message;
    auto count = (*db)->host_value("SELECT count(*) FROM " + table);
    return count && *count ? **count : Json(nullptr);
}

TEST(DbBackup, NameCarriesLabelAndStamp) {
    OpenDatabase db;
    auto lock = db.state.lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->database().host_execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    auto copy = backup_database(*lock, db.backups, "migration-v22", 5, fixed_time);
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(copy->path, (db.backups / "pos-migration-v22-20261214T005300123Z.db").string());
    // The main file is measured after the call, when the log has already been folded into it.
    EXPECT_EQ(copy->size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(db.path)));
    EXPECT_EQ(names_in(db.backups), std::vector<std::string>{"pos-migration-v22-20261214T005300123Z.db"});
    EXPECT_EQ(rows_in_copy(copy->path, "t"), Json(1));
}

TEST(DbBackup, LabelRule) {
    OpenDatabase db;
    auto lock = db.state.lock();
    ASSERT_TRUE(lock);
    // Forty characters pass and 41 fail. A dash or underscore is accepted inside a label, as in
    // migration-v3, but not as its first character, so -x and _x are refused.
    const std::pair<std::string, bool> labels[] = {
        {"pre_update", true}, {"9", true},          {std::string(40, 'a'), true}, {"migration-v3", true},
        {"Pre_update", false}, {"-x", false},       {"_x", false},                {"", false},
        {std::string(41, 'a'), false}, {"a b", false}, {"a/b", false},            {"ä", false},
    };
    for (const auto& [label, ok] : labels) {
        // The static counter survives from one loop turn to the next, so successive copies get
        // stamps one millisecond apart. The limit of 50 keeps pruning out of this test.
        auto copy = backup_database(*lock, db.backups, label, 50, [] {
            static std::int64_t next = fixed_time();
            return ++next;
        });
        EXPECT_EQ(copy.has_value(), ok) << label;
        if (!ok) {
            EXPECT_EQ(copy.error().code, "DB_BACKUP_LABEL");
            EXPECT_EQ(copy.error().message, "a backup label is lowercase letters, digits, - and _ (at most 40)");
        }
    }
    // Four labels were accepted, so a refused label left no file behind.
    EXPECT_EQ(names_in(db.backups).size(), 4u);
}

TEST(DbBackup, KeepsTheNewestFiveWhateverTheLabelAndDropsUnfinishedCopies) {
    OpenDatabase db;
    std::filesystem::create_directories(db.backups);
    // Age follows the stamp, not the whole name: pos-b sorts before pos-migration by name yet is
    // two days newer.
    const char* const older[] = {"pos-a-20261210T000000000Z.db", "pos-migration-v1-20261211T000000000Z.db",
                                 "pos-pre_update-20261212T000000000Z.db", "pos-b-20261213T000000000Z.db",
                                 "pos-c-20261213T120000000Z.db"};
    // Each of these misses the form of a finished copy in some way, such as the extension, a short
    // stamp, a letter in the stamp or the prefix, so pruning must pass them by.
    const char* const odd[] = {"pos-notes.txt", "pos-x-20261214.db", "pos-y-2026121xT000000000Z.db",
                               "other-20261201T000000000Z.db", ".pos-z-20261201T000000000Z.db.part"};
    // Copies a killed run left half written, each as large as the database could be.
    const char* const unfinished[] = {".pos-a-20261210T000000000Z.db.Ab3xYz", ".pos-pre_update-20261212T000000000Z.db.000000"};
    for (auto name : older) std::ofstream(db.backups / name) << "old";
    for (auto name : odd) std::ofstream(db.backups / name) << "odd";
    for (auto name : unfinished) std::ofstream(db.backups / name) << "half";
    auto lock = db.state.lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(backup_database(*lock, db.backups, "diagnostics", 5, fixed_time));

    // The new copy makes six, one over the limit of 5, so older[0] goes. The odd files remain and
    // the unfinished ones are gone.
    std::vector<std::string> expected = {older[1], older[2], older[3], older[4], "pos-diagnostics-20261214T005300123Z.db"};
    expected.insert(expected.end(), std::begin(odd), std::end(odd));
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(db.backups), expected);

    // The export keeps one in its own folder.
    auto export_folder = db.dir.path() / "export";
    // The first stamp ends in 122Z and the second in 123Z, so with a limit of 1 the second call
    // removes the first copy.
    ASSERT_TRUE(backup_database(*lock, export_folder, "diagnostics", 1, [] { return fixed_time() - 1; }));
    ASSERT_TRUE(backup_database(*lock, export_folder, "diagnostics", 1, fixed_time));
    EXPECT_EQ(names_in(export_folder), std::vector<std::string>{"pos-diagnostics-20261214T005300123Z.db"});
}

TEST(DbBackup, CopyIsWholeAfterALargeWrite) {
    OpenDatabase db;
    auto lock = db.state.lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->database().host_execute(
        "CREATE TABLE sales(id INTEGER PRIMARY KEY, note TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO sales(note) SELECT printf('%0200d', i) FROM n;"));
    // Proves the rows are still largely in the log. Without this the copy could be whole even if
    // nothing were folded.
    ASSERT_GT(std::filesystem::file_size(db.path.string() + "-wal"), 100000u);
    auto copy = backup_database(*lock, db.backups, "pre_update", 5, fixed_time);
    ASSERT_TRUE(copy) << copy.error().message;
    // The log is cut to zero length but still exists, since file_size would throw on a missing
    // file.
    EXPECT_EQ(std::filesystem::file_size(db.path.string() + "-wal"), 0u);
    EXPECT_EQ(copy->size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(db.path)));
    EXPECT_EQ(rows_in_copy(copy->path, "sales"), Json(5000));
}

TEST(DbBackup, LogThatCannotBeFoldedFailsTheBackup) {
    OpenDatabase db;
    auto lock = db.state.lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->database().host_execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    // Another connection reads an older snapshot, so the newer frames must stay in the log.
    auto reader = OpenDatabase::open(db.path);
    // BEGIN alone takes no snapshot in SQLite; the SELECT does. It must run before the next
    // insert, or the reader would not hold an older state.
    ASSERT_TRUE(reader->host_execute("BEGIN; SELECT count(*) FROM t;"));
    ASSERT_TRUE(lock->database().host_execute("INSERT INTO t VALUES (2);"));
    // Shortens the wait for the reader to 50 ms, as that reader will not finish during the call.
    sqlite3_busy_timeout(lock->handle(), 50);

    auto copy = backup_database(*lock, db.backups, "pre_update", 5, fixed_time);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().code, "DB_BACKUP_IO");
    EXPECT_EQ(copy.error().message,
              "the write-ahead log could not be folded into the database: another connection is using it");
    EXPECT_EQ(names_in(db.backups), std::vector<std::string>{});
    // The fold fails in the same way on its own, and succeeds below once COMMIT has released the
    // snapshot.
    ASSERT_TRUE(checkpoint_database(*lock).error().code == "DB_BACKUP_IO");

    ASSERT_TRUE(reader->host_execute("COMMIT;"));
    EXPECT_TRUE(checkpoint_database(*lock));
}

TEST(DbBackup, CommandAnswersPathAndSize) {
    HeadlessHost host;
    host.call("db_query", {{"sql", "CREATE TABLE t(x)"}, {"params", Json::array()}});
    auto reply = host.call("db_backup", {{"label", "pre_update"}})["ok"];
    auto folder = host.data_home() / "com.quillmere.pos" / "backups";
    std::string path = reply["path"];
    // The stamp comes from the real clock here, so just the parts before and after it are
    // compared.
    EXPECT_TRUE(path.starts_with((folder / "pos-pre_update-").string())) << reply;
    EXPECT_TRUE(path.ends_with("Z.db")) << reply;
    EXPECT_EQ(reply["size_bytes"], std::filesystem::file_size(path));
    EXPECT_EQ(dump_json(host.call("db_backup", {{"label", "Pre_update"}})["err"]),
              R"json({"code":"DB_BACKUP_LABEL","message":"a backup label is lowercase letters, digits, - and _ (at most 40)"})json");
    EXPECT_EQ(dump_json(host.call("db_backup", Json::object())["err"]), R"("command db_backup missing required key label")");
}

}  // namespace
}  // namespace qpos
