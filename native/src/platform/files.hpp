#pragma once
// Files the till keeps: opened close-on-exec, created private to the user,
// written whole and put in place so that no reader ever sees half of one.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qpos::platform {

enum class OpenFor {
    reading,
    appending,  // created when missing
    writing,    // created when missing, emptied when not
    locking,    // created when missing, never emptied
    creating,   // a new file only: EEXIST when the name is taken, links never followed
};

// A file created here gets mode 0600.
SystemResult<UniqueFd> open_file(const std::filesystem::path& path, OpenFor purpose);

// At most `buffer.size()` bytes; 0 at the end. An interrupted read is retried.
SystemResult<std::size_t> read_some(int fd, std::span<char> buffer);
// Everything from here to the end.
SystemResult<std::string> read_to_end(int fd);

// Every byte, through interrupted and short writes; a write that takes nothing
// fails ("failed to write whole buffer").
SystemResult<void> write_all(int fd, std::string_view bytes);

SystemResult<void> sync_file(int fd);
// Closing can report a failed write-back, so it is a step of its own.
SystemResult<void> close_file(UniqueFd fd);
// Makes the folder's entries (a rename, a new file) durable.
SystemResult<void> sync_folder(const std::filesystem::path& folder);
// Mode 0600, on a file that may be missing (then nothing happens).
SystemResult<void> make_private(const std::filesystem::path& path);
SystemResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// mkdir -p with mode 0700 for every folder it creates; fails with ENOTDIR when
// the path ends in something else.
SystemResult<void> create_private_directories(const std::filesystem::path& path);
// One new folder, mode 0700; EEXIST when the name is taken.
SystemResult<void> create_private_folder(const std::filesystem::path& path);

// A file written under a temporary name beside its final path and put there
// whole by `commit`; removed when it is never committed.
class PendingFile {
public:
    // The temporary name is ".<final name>.XXXXXX" in the same folder.
    static SystemResult<PendingFile> create(std::filesystem::path final_path);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    int fd() const { return fd_.get(); }
    // Where the file is until it is committed.
    const std::filesystem::path& temp_path() const { return temp_path_; }
    // Synced, closed and renamed over the final path; the folder is then
    // synced as far as it can be (the file is in place either way).
    SystemResult<void> commit();

private:
    PendingFile(std::filesystem::path final_path, std::filesystem::path temp_path, UniqueFd fd);
    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;  // empty once committed or moved from
    UniqueFd fd_;
};

// `contents` in place of the file at `path` in one step.
SystemResult<void> replace_file(const std::filesystem::path& path, std::string_view contents);

// A symbolic link at `path` naming `target`, put in place of what is there in
// one step; the folder is then synced as far as it can be.
SystemResult<void> replace_symlink(const std::filesystem::path& path, const std::string& target);

enum class LockWait { wait, fail_if_held };
// An exclusive advisory lock on the open file, held until every handle on it
// is closed. EWOULDBLOCK when `fail_if_held` and another handle holds it.
SystemResult<void> lock_exclusive(int fd, LockWait wait = LockWait::wait);

}  // namespace qpos::platform
