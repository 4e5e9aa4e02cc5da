/*
 * Checks that folding the write-ahead log in the background neither lets the log grow without
 * bound, nor disturbs a backup, nor loses committed rows when the process is killed. The tests
 * write one large row per transaction under small checkpoint limits. The first drives a connection
 * directly, the second goes through the DbState lock and takes backups between writes. The third
 * forks a writer that reports committed ids through a pipe, kills it, and compares the reopened
 * database with those ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/checkpoints.hpp"
#include "db/connection.hpp"
#include "db/database.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::TempDir;

const std::string test_key(64, 'c');
// A log frame is a 24-byte header followed by one 4096-byte page, 4120 bytes together.
constexpr std::uintmax_t frame_bytes = 4096 + 24;

std::unique_ptr<Database> open_with(const std::filesystem::path& path, CheckpointLimits limits) {
    auto db = open_keyed_database(path, test_key, limits);
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
}

std::uintmax_t wal_size(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path.string() + "-wal", ec);
    // A log that does not exist counts as empty, so zero covers both an absent and a truncated
    // file.
    return ec ? 0 : size;
}

// One sale-sized write: a row of about two pages.
Result<std::vector<StatementResult>> write_row(Database& db, std::int64_t i) {
    // The id is bound twice, as the key and as a number padded to 7000 digits, which cannot fit in
    // one page.
    return db.run_transaction({{"INSERT INTO sales (id, note) VALUES (?, printf('%07000d', ?))", Json::array({i, i})}});
}

TEST(DbCheckpoints, ALongRunOfWritesWithNoPauseKeepsTheLogUnderItsCap) {
    TempDir dir;
    auto path = dir.path() / "pos.db";
    const CheckpointLimits limits{25, 200};
    auto db = open_with(path, limits);
    ASSERT_TRUE(db->host_execute("CREATE TABLE sales (id INTEGER PRIMARY KEY, note TEXT)"));
    std::uintmax_t largest = 0;
    for (std::int64_t i = 1; i <= 1500; ++i) {
        ASSERT_TRUE(write_row(*db, i)) << i;
        // Sampled after each commit, because a later fold may shrink the log and hide its peak.
        // Without folding, 1500 rows of at least two frames would reach about 12 MB.
        largest = std::max(largest, wal_size(path));
    }
    // The cap, one transaction over it, and the log's own header.
    EXPECT_LE(largest, (limits.most_frames + 8) * frame_bytes + 32);
    // The size bound would also hold if the folding happened inside the commits; the counter shows
    // that background folds took place.
    EXPECT_GT(db->background_checkpoints(), 0u);
    EXPECT_EQ(db->host_value("SELECT count(*) FROM sales").value(), Json(1500));
    // The page cannot put the engine's own checkpoint back into its commits.
    auto refused = db->run_statement("PRAGMA wal_autocheckpoint = 1000", Json::array());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "PRAGMA wal_autocheckpoint is not allowed");
}

TEST(DbCheckpoints, TheBackupFoldsTheWholeLogWhileBackgroundFoldsRun) {
    TempDir dir;
    auto path = dir.path() / "pos.db";
    auto state = std::make_shared<DbState>(open_with(path, {20, 100'000}), path);
    {
        // The inner scope releases the lock before the loop takes it again.
        auto lock = state->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->database().host_execute("CREATE TABLE sales (id INTEGER PRIMARY KEY, note TEXT)"));
    }
    for (std::int64_t i = 1; i <= 400; ++i) {
        auto lock = state->lock();
        ASSERT_TRUE(write_row(lock->database(), i));
        // Backups run at rows 100, 200, 300 and 400, and each copy must hold exactly the rows
        // written so far.
        if (i % 100 != 0) continue;
        auto copy = backup_database(*lock, dir.path() / "backups", "pre_update", 2);
        ASSERT_TRUE(copy) << copy.error().message;
        // Still under the lock taken for this turn, so no later row of this loop can have refilled
        // the log.
        EXPECT_EQ(wal_size(path), 0u);
        auto reopened = open_keyed_database(copy->path, test_key);
        ASSERT_TRUE(reopened);
        EXPECT_EQ((*reopened)->host_value("SELECT count(*) FROM sales").value(), Json(i));
    }
    EXPECT_GT(state->lock()->database().background_checkpoints(), 0u);
}

// Writes rows 1, 2, ... and reports each one on `out` once its commit has returned.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int out) {
    auto db = open_keyed_database(path, test_key, {20, 100'000});
    // _Exit skips the destructors and exit handlers inherited from the test process. The separate
    // codes tell the parent which step failed.
    if (!db) std::_Exit(2);
    // An empty table gives 0, so ids start at 1. Later rounds continue from the highest id, which
    // keeps the ids free of gaps.
    auto top = (*db)->host_value("SELECT coalesce(max(id), 0) FROM sales");
    if (!top || !*top) std::_Exit(3);
    for (std::int64_t i = (*top)->get<std::int64_t>() + 1;; ++i) {
        if (!write_row(**db, i)) std::_Exit(4);
        if (::write(out, &i, sizeof i) != sizeof i) std::_Exit(5);
    }
}

TEST(DbCheckpoints, AKillDuringTheFoldsLeavesEveryCommittedRow) {
    TempDir dir;
    auto path = dir.path() / "pos.db";
    // This temporary connection closes at the end of the statement, so it is not carried across
    // the fork.
    ASSERT_TRUE(open_with(path, {})->host_execute("CREATE TABLE sales (id INTEGER PRIMARY KEY, note TEXT)"));
    // Folds run all the time behind these writes, so each kill lands in or
    // near one; the pause before it differs from round to round.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            write_until_killed(path, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        std::int64_t acknowledged = 0, seen = 0, wanted = 150 + 37 * round;
        while (seen < wanted) {
            std::int64_t i;
            // The parent has closed its own write end, so if the child dies early this read ends
            // instead of blocking. The assertions after the wait then report it.
            if (::read(pipe_fds[0], &i, sizeof i) != sizeof i) break;
            acknowledged = i;
            ++seen;
        }
        ::kill(child, SIGKILL);
        // Rows whose commit had returned before the kill, still in the pipe.
        for (std::int64_t i; ::read(pipe_fds[0], &i, sizeof i) == sizeof i;) acknowledged = i;
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child must have died from the signal. An exit code here means the writer failed by
        // itself.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_EQ(seen, wanted);

        auto db = open_with(path, {});
        EXPECT_EQ(db->host_value("PRAGMA integrity_check").value(), Json("ok"));
        auto count = db->host_value("SELECT count(*) FROM sales").value()->get<std::int64_t>();
        // More rows than acknowledged is fine: a commit may finish just before the kill and never
        // be reported. Fewer would mean a lost commit.
        EXPECT_GE(count, acknowledged);
        // Ids start at 1, so the highest id equals the count just when no row in between is
        // missing.
        EXPECT_EQ(db->host_value("SELECT max(id) FROM sales").value(), Json(count));
    }
}

}  // namespace
}  // namespace qpos
