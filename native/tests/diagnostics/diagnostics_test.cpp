/*
 * Checks the export that gathers a summary, the logs and a copy of the database into a
 * time-stamped folder below the data folder. Most tests call export_diagnostics directly with a
 * temporary data folder, a database result that is either open or a failure, and a fixed clock, so
 * names and contents can be compared exactly. A failed database result does not fail the export: a
 * text file holding the error takes the place of the copy. The last test sends the same request as
 * a command to a headless host, where the clock is real and the reply is JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

namespace fs = std::filesystem;
using test::HeadlessHost;
using test::TempDir;

// The export's copy is opened with this key too, so the copy has to keep the key of its source.
const std::string test_key(64, 'd');

// 2026-12-14T09:53:00.123Z
std::int64_t fixed_time() { return 1797241980123; }

Result<std::shared_ptr<DbState>> not_open() { return fail(db_unavailable_code, "the database is not open"); }

// Leaves two rows in t, which the export test counts again in the copy. The lock ends on return,
// so the caller gets a state that nobody holds.
Result<std::shared_ptr<DbState>> open_database_in(const fs::path& folder) {
    auto path = folder / "pos.db";
    auto db = open_keyed_database(path, test_key);
    if (!db) return std::unexpected(db.error());
    auto state = std::make_shared<DbState>(std::move(*db), path);
    auto lock = state->lock();
    if (!lock) return std::unexpected(lock.error());
    if (auto made = lock->database().host_execute("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"); !made)
        return std::unexpected(made.error());
    return state;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared with
    // a fixed list.
    std::ranges::sort(names);
    return names;
}

TEST(Diagnostics, FolderIsNamedByTheSecond) {
    EXPECT_EQ(diagnostics_folder_name(fixed_time()), "diagnostics-20261214T095300Z");
    // Time zero is a valid time and gives the epoch, with each field padded by zeros.
    EXPECT_EQ(diagnostics_folder_name(0), "diagnostics-19700101T000000Z");
    TempDir data;
    auto made = export_diagnostics(data.path(), "{}", not_open(), fixed_time);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->path, (data.path() / "diagnostics" / "diagnostics-20261214T095300Z").string());
    // With no logs to copy, the list goes straight from the summary to the failure note, yet the
    // logs folder is still made.
    EXPECT_EQ(made->files, (std::vector<std::string>{"summary.json", "database-copy-failed.txt"}));
    EXPECT_EQ(test::read_file(fs::path(made->path) / "database-copy-failed.txt"),
              R"(DbError { code: "DB_UNAVAILABLE", message: "the database is not open" })");
    EXPECT_TRUE(fs::is_directory(fs::path(made->path) / "logs"));
}

TEST(Diagnostics, ExportsInTheSameSecondGetTheirOwnFolders) {
    TempDir data;
    auto first = export_diagnostics(data.path(), "first", not_open(), fixed_time);
    auto second = export_diagnostics(data.path(), "second", not_open(), fixed_time);
    ASSERT_TRUE(first && second);
    // The name 095300Z is taken, so the second export moves on one second to 095301Z and the first
    // stays as it was.
    EXPECT_EQ(fs::path(second->path).filename(), "diagnostics-20261214T095301Z");
    EXPECT_EQ(test::read_file(fs::path(first->path) / "summary.json"), "first");
    EXPECT_EQ(test::read_file(fs::path(second->path) / "summary.json"), "second");
}

TEST(Diagnostics, CopiesLogsCrashReportsAndTheDatabaseInOrder) {
    TempDir data;
    auto logs = data.path() / "logs";
    fs::create_directories(logs);
    for (const auto* name : {"pos.log", "pos.log.1", "crash-1765705980123.txt", "notes.txt"})
        std::ofstream(logs / name) << "content of " << name;
    fs::create_directory(logs / "pos.log.d");  // a folder with a log-like name is not a file to copy
    auto database = open_database_in(data.path());
    ASSERT_TRUE(database) << database.error().message;

    auto made = export_diagnostics(data.path(), "{}", database, fixed_time);
    ASSERT_TRUE(made) << made.error().message;
    // The logs come sorted by name, not in the order they were written above, and notes.txt is
    // left out. The database copy keeps the milliseconds (300123) that the folder name drops.
    EXPECT_EQ(made->files, (std::vector<std::string>{"summary.json", "logs/crash-1765705980123.txt", "logs/pos.log",
                                                     "logs/pos.log.1", "pos-diagnostics-20261214T095300123Z.db"}));
    fs::path folder = made->path;
    EXPECT_EQ(names_in(folder / "logs"), (std::vector<std::string>{"crash-1765705980123.txt", "pos.log", "pos.log.1"}));
    EXPECT_EQ(test::read_file(folder / "logs" / "pos.log.1"), "content of pos.log.1");
    auto copy = open_keyed_database(folder / "pos-diagnostics-20261214T095300123Z.db", test_key);
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)->host_value("SELECT count(*) FROM t").value(), Json(2));
}

TEST(Diagnostics, SummaryIsRedactedAndLimitedTo2MiB) {
    TempDir data;
    std::string token(40, 'a');
    // Swaps ten letters for ten digits, so the token is still 40 characters long.
    token.replace(10, 10, "0123456789");
    auto made = export_diagnostics(data.path(), R"({"note":"token )" + token + R"( here"})", not_open(), fixed_time);
    ASSERT_TRUE(made);
    EXPECT_EQ(test::read_file(fs::path(made->path) / "summary.json"), R"({"note":"token [redacted] here"})");

    TempDir limit;
    std::string summary(diagnostics_summary_limit + 1, 'x');
    // A space at 0, 20, 40 and so on leaves runs of at most 19 characters. A longer run could be
    // redacted like the token above, which would change the size checked below.
    for (std::size_t i = 0; i < summary.size(); i += 20) summary[i] = ' ';
    auto too_big = export_diagnostics(limit.path(), summary, not_open(), fixed_time);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code, "DIAGNOSTICS_TOO_BIG");
    EXPECT_EQ(too_big.error().message, "the summary is too large");
    // A refused summary leaves nothing behind, not even the diagnostics folder.
    EXPECT_TRUE(fs::is_empty(limit.path()));
    // One character less is exactly the limit, which is still accepted.
    summary.pop_back();
    auto exact = export_diagnostics(limit.path(), summary, not_open(), fixed_time);
    ASSERT_TRUE(exact);
    EXPECT_EQ(fs::file_size(fs::path(exact->path) / "summary.json"), diagnostics_summary_limit);
}

TEST(Diagnostics, KeepsTheFiveNewestExportFolders) {
    TempDir data;
    auto base = data.path() / "diagnostics";
    fs::create_directories(base);
    // The day is joined on as a single digit, so this form works only up to day 9.
    for (int day = 1; day <= 6; ++day) fs::create_directory(base / ("diagnostics-2026120" + std::to_string(day) + "T080000Z"));
    fs::create_directory(base / "diagnostics-old");
    std::ofstream(base / "diagnostics-20200101T000000Z") << "a file with an export's name";
    // A link to the data folder itself, with the oldest name of all: it must be neither counted
    // nor removed.
    fs::create_directory_symlink(data.path(), base / "diagnostics-20190101T000000Z");

    auto made = export_diagnostics(data.path(), "{}", not_open(), fixed_time);
    ASSERT_TRUE(made);
    // Six dated folders and the new one make seven, so the two oldest, 1 and 2 December, go. The
    // file, the link and diagnostics-old stay and take none of the five places.
    EXPECT_EQ(names_in(base), (std::vector<std::string>{
                                  "diagnostics-20190101T000000Z", "diagnostics-20200101T000000Z",
                                  "diagnostics-20261203T080000Z", "diagnostics-20261204T080000Z",
                                  "diagnostics-20261205T080000Z", "diagnostics-20261206T080000Z",
                                  "diagnostics-20261214T095300Z", "diagnostics-old"}));
}

TEST(Diagnostics, FailureTextEscapesQuotesAndBackslashes) {
    EXPECT_EQ(db_error_text(new_command_error(db_backup_io_code, R"(no "space" at C:\x)")),
              R"(DbError { code: "DB_BACKUP_IO", message: "no \"space\" at C:\\x" })");
}

TEST(DiagnosticsBridge, ExportsOnATillWhoseDatabaseDidNotOpen) {
    TempDir scratch;
    // Nothing creates this socket in the fresh scratch folder, so the host finds no session bus
    // there.
    HeadlessHost host({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.path() / "no-bus").string()}});
    // The outer ok marks a command that was answered; the inner one is the start-up result, which
    // has to be false for the rest of the test to mean anything.
    ASSERT_EQ(host.call("startup_status")["ok"]["ok"], false);
    auto reply = host.call("diagnostics_export", {{"summary", R"({"database":"unreadable"})"}})["ok"];
    ASSERT_TRUE(reply.is_object()) << dump_json(reply);
    fs::path folder = reply["path"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), host.data_home() / "com.quillmere.pos" / "diagnostics");
    // The host uses the real clock, so only the length is known: 12 characters for "diagnostics-"
    // and 16 for the time stamp.
    EXPECT_EQ(folder.filename().string().size(), 28u);
    // Set-up logged the failed open, so the live log is among the files.
    EXPECT_EQ(dump_json(reply["files"]), R"(["summary.json","logs/pos.log","database-copy-failed.txt"])");
    EXPECT_EQ(test::read_file(folder / "database-copy-failed.txt"),
              R"(DbError { code: "DB_UNAVAILABLE", message: "the database is not open" })");

    EXPECT_EQ(dump_json(host.call("diagnostics_export", {{"summary", std::string(diagnostics_summary_limit + 1, 'x')}})["err"]),
              R"({"code":"DIAGNOSTICS_TOO_BIG","message":"the summary is too large"})");
    // A missing argument is reported as a plain string, unlike the object with code and message
    // that the export's own failure gives.
    EXPECT_EQ(dump_json(host.call("diagnostics_export", Json::object())["err"]),
              R"("command diagnostics_export missing required key summary")");
}

}  // namespace
}  // namespace qpos
