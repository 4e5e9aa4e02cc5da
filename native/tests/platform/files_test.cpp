/*
 * Exercises the file helpers on a real file system: whole-file replacement, pending files, error
 * reports and locks. Each test works in its own temporary folder and judges the result by what is
 * left there or by the failing call, its errno and its text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.hpp"
#include "support/test_support.hpp"

namespace qpos::platform {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so the names are sorted to make comparisons stable. Leftover
// temporary files show up here too.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(PlatformFiles, ReplaceFilePutsTheWholeTextInPlaceAndNothingBeside) {
    test::TempDir dir;
    auto path = dir.path() / "entry.desktop";
    ASSERT_TRUE(replace_file(path, "a longer first text"));
    // The second text is shorter (6 characters against 19), so overwriting without truncation
    // would leave a visible tail.
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(test::read_file(path), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entry.desktop"});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PlatformFiles, APendingFileNeverCommittedLeavesNothing) {
    test::TempDir dir;
    {
        auto pending = PendingFile::create(dir.path() / "copy.db");
        ASSERT_TRUE(pending);
        ASSERT_TRUE(write_all(pending->fd(), "half"));
        // The unfinished file already exists on disk here; leaving the scope destroys `pending`,
        // which must remove it.
        EXPECT_EQ(names_in(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PlatformFiles, FailuresNameTheCallWithTheSystemText) {
    test::TempDir dir;
    auto missing = open_file(dir.path() / "none" / "file", OpenFor::reading);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().call, "open");
    EXPECT_EQ(missing.error().error, ENOENT);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    auto nowhere = replace_file(dir.path() / "none" / "file", "x");
    ASSERT_FALSE(nowhere);
    // The failure comes from creating the temporary file, before any rename to the final name.
    EXPECT_EQ(nowhere.error().call, "mkostemp");

    // On Linux /dev/full opens normally but fails each write with ENOSPC, which gives a full disk
    // without filling one.
    auto full = open_file("/dev/full", OpenFor::appending);
    ASSERT_TRUE(full);
    auto written = write_all(full->get(), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().call, "write");
    EXPECT_EQ(written.error().error, ENOSPC);

    std::ofstream(dir.path() / "plain") << "x";
    auto through_file = create_private_directories(dir.path() / "plain");
    ASSERT_FALSE(through_file);
    EXPECT_EQ(through_file.error().error, ENOTDIR);
}

TEST(PlatformFiles, AnExclusiveLockIsRefusedWhileAnotherHandleHoldsIt) {
    test::TempDir dir;
    auto path = dir.path() / "key.lock";
    auto first = open_file(path, OpenFor::locking);
    // flock locks belong to the open file description, so two separate opens conflict even within
    // one process. A duplicated descriptor would share the lock and prove nothing.
    auto second = open_file(path, OpenFor::locking);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(lock_exclusive(first->get()));
    auto held = lock_exclusive(second->get(), LockWait::fail_if_held);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().call, "flock");
    EXPECT_EQ(held.error().error, EWOULDBLOCK);
    // Closing the holder releases the lock, so the same request that was just refused now
    // succeeds.
    first->reset();
    EXPECT_TRUE(lock_exclusive(second->get(), LockWait::fail_if_held));
}

}  // namespace
}  // namespace qpos::platform
