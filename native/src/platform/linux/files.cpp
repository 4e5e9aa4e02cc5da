/*
 * Wraps the Linux file calls so that each failure comes back as a system error naming the call. On
 * top of the plain wrappers sit the replacing operations: new content or a new link is made under
 * a temporary name in the target's folder, then renamed over the final name, so the old one stays
 * until the new one is complete. For files the order is create, write, sync, close, rename, and a
 * pending file that does not get that far removes its temporary name when destroyed.
 */
#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/write_loop.hpp"

namespace qpos::platform {

namespace fs = std::filesystem;

namespace {

int open_flags(OpenFor purpose) {
    switch (purpose) {
        case OpenFor::reading: return O_RDONLY;
        case OpenFor::appending: return O_WRONLY | O_APPEND | O_CREAT;
        case OpenFor::writing: return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenFor::locking: return O_RDWR | O_CREAT;
        case OpenFor::creating: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_RDONLY;
}

}  // namespace

SystemResult<UniqueFd> open_file(const fs::path& path, OpenFor purpose) {
    // Close-on-exec is set in the open itself, so a child started by another thread at that moment
    // cannot inherit the descriptor. The mode counts only when the call creates the file.
    UniqueFd fd(::open(path.c_str(), open_flags(purpose) | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_system_error("open"));
    return fd;
}

SystemResult<void> make_private(const fs::path& path) {
    if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) return std::unexpected(last_system_error("chmod"));
    return {};
}

SystemResult<std::size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_system_error("read"));
    }
}

SystemResult<std::string> read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = read_some(fd, buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return text;
        text.append(buffer, *n);
    }
}

SystemResult<void> write_all(int fd, std::string_view bytes) {
    return put_all("write", bytes.data(), bytes.size(), [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

SystemResult<void> sync_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(last_system_error("fsync"));
    return {};
}

SystemResult<void> close_file(UniqueFd fd) {
    // The descriptor is released first, so UniqueFd does not close the number again; Linux frees
    // it even when close reports an error, and another thread may already have it.
    if (::close(fd.release()) != 0) return std::unexpected(last_system_error("close"));
    return {};
}

SystemResult<void> sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error("open"));
    return sync_file(fd.get());
}

SystemResult<void> rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error("rename"));
    return {};
}

SystemResult<void> create_private_directories(const fs::path& path) {
    fs::path partial;
    for (const auto& part : path) {
        partial /= part;
        // For "/a/b" the prefixes are "/", "/a" and "/a/b"; the root is skipped and the other two
        // are made in turn.
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_system_error("mkdir"));
    }
    // EEXIST above is also what a plain file in the way gives, so the end result is checked here.
    // stat follows links, so a link to a folder is accepted.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_system_error("stat"));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_error("stat", ENOTDIR));
    return {};
}

SystemResult<void> create_private_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_system_error("mkdir"));
    return {};
}

PendingFile::PendingFile(fs::path final_path, fs::path temp_path, UniqueFd fd)
    : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(std::move(fd)) {}

// The exchange leaves the source with an empty path, so its destructor does not unlink the file
// that now belongs to this object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : final_path_(std::move(other.final_path_)), temp_path_(std::exchange(other.temp_path_, {})), fd_(std::move(other.fd_)) {}

PendingFile::~PendingFile() {
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

SystemResult<PendingFile> PendingFile::create(fs::path final_path) {
    // The same folder keeps both names on one filesystem, which rename needs: "/d/a.json" becomes
    // "/d/.a.json.XXXXXX".
    std::string temp = (final_path.parent_path() / ("." + final_path.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen letters over the X's in `temp`, so the string holds the real name
    // afterwards.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error("mkostemp"));
    return PendingFile(std::move(final_path), std::move(temp), std::move(fd));
}

SystemResult<void> PendingFile::commit() {
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file. Failure at any of these three steps keeps temp_path_ set, so
    // the destructor cleans up.
    if (auto synced = sync_file(fd_.get()); !synced) return synced;
    if (auto closed = close_file(std::move(fd_)); !closed) return closed;
    if (auto renamed = rename_file(temp_path_, final_path_); !renamed) return renamed;
    // From here the file is in place under its final name, and the destructor must have nothing to
    // unlink.
    temp_path_.clear();
    (void)sync_folder(final_path_.parent_path());
    return {};
}

SystemResult<void> replace_file(const fs::path& path, std::string_view contents) {
    auto file = PendingFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // On failure `file` goes out of scope and takes the temporary file with it; what was at `path`
    // is untouched.
    if (auto written = write_all(file->fd(), contents); !written) return written;
    return file->commit();
}

SystemResult<void> replace_symlink(const fs::path& path, const std::string& target) {
    // This name is fixed, so a link left by an interrupted run is unlinked first; symlink would
    // fail with EEXIST on it.
    auto fresh = path.parent_path() / ("." + path.filename().string() + ".new");
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return std::unexpected(last_system_error("symlink"));
    // rename replaces the link at `path` itself and does not follow it to its target.
    if (auto renamed = rename_file(fresh, path); !renamed) {
        ::unlink(fresh.c_str());
        return renamed;
    }
    (void)sync_folder(path.parent_path());
    return {};
}

SystemResult<void> lock_exclusive(int fd, LockWait wait) {
    int operation = LOCK_EX | (wait == LockWait::fail_if_held ? LOCK_NB : 0);
    // A signal can interrupt the wait, which then starts again; EWOULDBLOCK goes back to the
    // caller.
    while (::flock(fd, operation) != 0)
        if (errno != EINTR) return std::unexpected(last_system_error("flock"));
    return {};
}

}  // namespace qpos::platform
