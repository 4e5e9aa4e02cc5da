#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/connection.hpp"
#include "db/database.hpp"

namespace qpos {

namespace {

constexpr std::string_view label_message = "a backup label is lowercase letters, digits, - and _ (at most 40)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

bool is_backup_label(std::string_view label) {
    if (label.empty() || label.size() > 40) return false;
    if (!is_lower(label[0]) && !is_digit(label[0])) return false;
    return std::ranges::all_of(label, [](char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '_'; });
}

// "pos-<label>-<stamp>.db" -> the stamp, when it has the stamp's form.
std::optional<std::string_view> backup_file_stamp(std::string_view name) {
    if (!name.starts_with("pos-") || !name.ends_with(".db")) return std::nullopt;
    name.remove_suffix(3);
    auto stamp = name.substr(name.rfind('-') + 1);
    if (stamp.size() != 19 || stamp[8] != 'T' || stamp[18] != 'Z') return std::nullopt;
    for (std::size_t i = 0; i < 18; ++i)
        if (i != 8 && !is_digit(stamp[i])) return std::nullopt;
    return stamp;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // close(2) can report a failed write-back; it must not be lost.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::unexpected<CommandError> io_error(int err) { return fail(db_backup_io_code, os_error_text(err)); }

// Copies the file and makes it durable; answers the copy's length.
Result<std::int64_t> copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return io_error(errno);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) return io_error(errno);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(errno);
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out.get(), buffer.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return io_error(errno);
            off += w;
        }
    }
    if (::fsync(out.get()) != 0) return io_error(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return io_error(errno);
    if (out.close() != 0) return io_error(errno);
    return static_cast<std::int64_t>(st.st_size);
}

// Removes the half-made copy unless it was kept.
struct TemporaryFile {
    std::filesystem::path path;
    bool kept = false;
    ~TemporaryFile() {
        if (!kept) ::unlink(path.c_str());
    }
};

}  // namespace

std::string backup_stamp(std::int64_t unix_ms) {
    std::string stamp = format_timestamp(unix_ms);
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == '.'; });
    return stamp;
}

Result<void> checkpoint_database(DbState::Lock& lock) {
    auto busy = TRY(lock.database().host_value("PRAGMA wal_checkpoint(TRUNCATE)"));
    // A reader elsewhere can keep frames from being folded; a copy then would
    // lack committed sales.
    if (busy && busy->is_number_integer() && busy->get<std::int64_t>() != 0)
        return fail(db_backup_io_code, "the write-ahead log could not be folded into the database: another connection is using it");
    return {};
}

Result<BackupCopy> backup_database(DbState::Lock& lock, const std::filesystem::path& folder, std::string_view label,
                                   std::size_t keep, Clock clock) {
    if (!is_backup_label(label)) return fail(db_backup_label_code, label_message);
    TRY(checkpoint_database(lock));
    if (auto made = create_private_directories(folder); !made) return fail(db_backup_io_code, made.error());

    std::string name = "pos-" + std::string(label) + "-" + backup_stamp(clock()) + ".db";
    std::filesystem::path final_path = folder / name;
    // Written under a name that is never taken for a backup until it is whole.
    TemporaryFile temp{folder / ("." + name + ".part")};
    auto copied = TRY(copy_file_durably(lock.path(), temp.path));
    struct stat st {};
    if (::stat(lock.path().c_str(), &st) != 0) return io_error(errno);
    if (copied != static_cast<std::int64_t>(st.st_size))
        return fail(db_backup_io_code, "the copy is not the same size as the database");
    if (::rename(temp.path.c_str(), final_path.c_str()) != 0) return io_error(errno);
    temp.kept = true;
    if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) ::fsync(dir.get());

    prune_backups(folder, keep);
    return BackupCopy{final_path.string(), copied};
}

void prune_backups(const std::filesystem::path& folder, std::size_t keep) {
    struct Found {
        std::string stamp;
        std::filesystem::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (auto stamp = backup_file_stamp(name)) found.push_back({std::string(*stamp), it->path()});
    }
    std::ranges::stable_sort(found, std::ranges::greater{}, &Found::stamp);
    for (std::size_t i = keep; i < found.size(); ++i) std::filesystem::remove(found[i].path, ec);
}

}  // namespace qpos
