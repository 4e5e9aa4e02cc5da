/*
 * Installs a downloaded .tar.gz as a version folder beside the running one, moves the `current`
 * link to it and replaces the process with the new executable. install_package compares the
 * declared size with the free space, unpacks into a temporary folder under limits on entries,
 * bytes and room, syncs, renames the folder and only then switches the link. A failure before that
 * switch leaves `current` on the running version. If the new program cannot be started afterwards,
 * restart_with returns and switch_back restores the link.
 */
#include "update/install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace qpos::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view current_link = "current";

// These deleters free a libarchive handle on every early return of the functions below.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

constexpr auto install_failed = update_install_failed_code;

std::unexpected<CommandError> os_failure(std::string_view what, const platform::SystemError& error) {
    return fail(install_failed, std::string(what) + ": " + error.text);
}

std::unexpected<CommandError> os_failure(std::string_view what, int err) {
    return os_failure(what, platform::system_error("", err));
}

std::string archive_text(archive* a) {
    // libarchive gives null when it has no message, and a std::string cannot be built from null.
    const char* text = archive_error_string(a);
    return text ? text : "the package could not be read";
}

// An entry's place inside the version folder; nullopt for an absolute path or
// one that climbs with "..". Empty for the folder itself.
std::optional<fs::path> inside_path(std::string_view name) {
    // Works on the text alone: "./bin//till" becomes bin/till and "./" becomes the empty path.
    // "a/../b" is refused although it would stay inside, and so is an empty name.
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

bool within(const fs::path& folder, const fs::path& path) {
    // Compares whole path components, so /opt/q/app-10 is not within /opt/q/app-1, although its
    // text starts the same way. A folder is within itself.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

Result<void> sync_folder(const fs::path& folder) {
    if (auto synced = platform::sync_folder(folder); !synced) return os_failure("could not sync " + folder.string(), synced.error());
    return {};
}

// Removes a half-made version folder unless it was handed over.
struct FolderGuard {
    // Follows the folder when it is renamed, so that the destructor removes it under its present
    // name.
    fs::path path;
    bool kept = false;
    ~FolderGuard() {
        // With an error code, a file system error is not thrown out of the destructor.
        std::error_code ec;
        if (!kept && !path.empty()) fs::remove_all(path, ec);
    }
};

std::unexpected<CommandError> too_large(const UnpackLimits& limits) {
    return fail(install_failed, "the package unpacks to more than " + std::to_string(limits.bytes) + " bytes");
}

std::unexpected<CommandError> too_many(const UnpackLimits& limits) {
    return fail(install_failed, "the package holds more than " + std::to_string(limits.entries) + " entries");
}

std::unexpected<CommandError> no_room(std::string_view when, std::uint64_t free, std::uint64_t needed) {
    return fail(install_failed, "not enough free space " + std::string(when) + ": " + std::to_string(free) +
                                    " bytes free, " + std::to_string(needed) + " needed");
}

// Another writer (the database, the log) may take the room the check before the unpack saw.
Result<void> keep_reserve(const fs::path& folder, const UnpackLimits& limits) {
    auto free = TRY(limits.free_space(folder));
    if (free < limits.reserve) return no_room("while unpacking the package", free, limits.reserve);
    return {};
}

// `unpacked` counts what the package's files take, holes of sparse ones included.
Result<void> copy_data(archive* in, archive* out, std::string_view name, const fs::path& folder,
                       std::uint64_t& unpacked, const UnpackLimits& limits) {
    auto failed = [&](archive* a) { return fail(install_failed, "could not unpack " + std::string(name) + ": " + archive_text(a)); };
    // The furthest byte of this file counted so far; only what lies beyond it is added. Blocks of
    // 4096 bytes at offsets 0 and 1048576 add 4096 and then 1048576, hole included, and an
    // overlapping block adds nothing twice.
    std::uint64_t entry_end = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return failed(in);
        // A negative offset is raised to 0 first, since the cast would turn it into a huge number.
        std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (end > entry_end) {
            unpacked += end - entry_end;
            entry_end = end;
        }
        // Tested before the write, so the block that crosses the limit does not reach the disk.
        if (unpacked > limits.bytes) return too_large(limits);
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return failed(out);
        // Asked after every block, so a shortage caused by another writer ends the unpack within
        // one block.
        TRY(keep_reserve(folder, limits));
    }
}

// Only the gzip and tar readers are enabled, so libarchive's other formats are not tried on a
// package. Null means the handle could not be made, and both callers test for it.
std::unique_ptr<archive, ReadFree> open_package(const fs::path& package) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    if (!in) return in;
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    return in;
}

// What the package's files say they take, read from its headers alone.
Result<std::uint64_t> declared_size(const fs::path& package, const UnpackLimits& limits) {
    auto in = open_package(package);
    if (!in) return fail(install_failed, "could not start unpacking the package");
    if (archive_read_open_filename(in.get(), package.c_str(), 256 * 1024) != ARCHIVE_OK)
        return fail(install_failed, "the package is not a .tar.gz archive: " + archive_text(in.get()));
    std::uint64_t total = 0;
    // The unpack's own limit, so that a package of countless entries is refused here as quickly.
    for (std::size_t entries = 0;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) return total;
        // ARCHIVE_WARN still delivers a usable header, so only worse results count as damage.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(install_failed, "the package is damaged: " + archive_text(in.get()));
        if (++entries > limits.entries) return too_many(limits);
        // A hard link shares its target's data and takes no room for it, so a size given on one is
        // left out.
        if (!archive_entry_hardlink(entry) && archive_entry_size(entry) > 0)
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (total > limits.bytes) return too_large(limits);
    }
}

// Checks each entry's name, kind and link target before writing it, and follows the symbolic links
// once everything is on disk. On failure, what was already written stays in `folder` for the
// caller's guard to remove.
Result<void> unpack(const fs::path& package, const fs::path& folder, const UnpackLimits& limits) {
    auto in = open_package(package);
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return fail(install_failed, "could not start unpacking the package");
    // Names are checked here; libarchive also refuses to write through a link.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
    if (archive_read_open_filename(in.get(), package.c_str(), 256 * 1024) != ARCHIVE_OK)
        return fail(install_failed, "the package is not a .tar.gz archive: " + archive_text(in.get()));

    std::set<fs::path> files;  // hard links may only name files of this package
    // A later entry of an earlier name would replace what was checked (a file
    // a hard link then names could have become a link).
    std::set<fs::path> names;
    std::vector<fs::path> links;
    std::uint64_t unpacked = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(install_failed, "the package is damaged: " + archive_text(in.get()));
        if (++entries > limits.entries) return too_many(limits);
        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto relative = inside_path(name);
        if (!relative) return fail(install_failed, "the package holds a path outside its folder: " + name);
        // This is the entry for the folder itself, which the caller has already made.
        if (relative->empty()) continue;
        // The cleaned path is compared, so "./a" and "a" count as the same entry.
        if (!names.insert(*relative).second) return fail(install_failed, "the package holds an entry twice: " + name);
        auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            auto target = inside_path(hardlink);
            // `files` holds only regular files seen earlier in the package. A hard link that
            // precedes its file is refused, as is one to a symbolic link, a folder or another hard
            // link.
            if (!target || !files.contains(*target))
                return fail(install_failed, "the package holds a link leaving its folder: " + name);
            // Names in the package are relative to its folder, whereas libarchive would take a
            // relative one from the working directory. The target is made absolute here, and the
            // entry's own path below.
            archive_entry_set_hardlink(entry, (folder / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* raw_target = archive_entry_symlink(entry);
            std::string target = raw_target ? raw_target : "";
            // Resolved as text, since the target may not be unpacked yet. From bin/a, "../lib/x"
            // gives lib/x and passes, while "../../x" gives ../x and is refused.
            auto resolved = (relative->parent_path() / target).lexically_normal();
            if (target.empty() || target.front() == '/' || (!resolved.empty() && *resolved.begin() == ".."))
                return fail(install_failed, "the package holds a link leaving its folder: " + name);
            links.push_back(*relative);
        } else if (type == AE_IFREG) {
            files.insert(*relative);
        } else if (type != AE_IFDIR) {
            return fail(install_failed, "the package holds an entry that is neither a file, a folder nor a link: " + name);
        }
        archive_entry_set_pathname(entry, (folder / *relative).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(install_failed, "could not unpack " + name + ": " + archive_text(out.get()));
        // A body carried by a hard link is not copied; the next header read skips it.
        if (archive_entry_size(entry) > 0 && !hardlink)
            TRY(copy_data(in.get(), out.get(), name, folder, unpacked, limits));
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(install_failed, "could not unpack " + name + ": " + archive_text(out.get()));
    }
    // libarchive leaves some work on folders, such as setting their times, until the close, so its
    // result matters as well.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(install_failed, "could not unpack the package: " + archive_text(out.get()));

    // Each link on its own stays inside; followed through each other they still must.
    for (const auto& link : links) {
        std::error_code ec;
        // With s -> "." and t -> "s/../x", the text of t stays inside, but followed through s it
        // climbs out. The comparison needs `folder` to be canonical, which holds because
        // find_installation makes the root canonical. A link to something that does not exist is
        // resolved as far as it goes.
        auto real = fs::weakly_canonical(folder / link, ec);
        if (ec || !within(folder, real))
            return fail(install_failed, "the package holds a link leaving its folder: " + link.string());
    }
    return {};
}

// The target is a bare folder name such as app-1.4.0, so the link is relative to the root. The
// name of the failed call tells whether making the link or putting it in place went wrong.
Result<void> point_current(const fs::path& root, const std::string& target) {
    auto pointed = platform::replace_symlink(root / current_link, target);
    if (pointed) return {};
    if (pointed.error().call == "symlink") return os_failure("could not make the new link", pointed.error());
    return os_failure("could not switch to the new version", pointed.error());
}

// Earlier versions and unfinished unpacks; the running folder stays until the next update.
void remove_old_versions(const Installation& at, const fs::path& installed) {
    std::error_code ec;
    // Collected first and deleted afterwards, because removing entries while the iterator runs
    // leaves open what it still reports.
    std::vector<fs::path> old;
    for (fs::directory_iterator it(at.root, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        std::error_code kind_ec;
        // The running folder is what switch_back returns to. symlink_status does not follow links,
        // so a link with a matching name is not taken for a folder.
        if ((name.starts_with("app-") || name.starts_with(".unpack-")) && it->path() != at.running_folder &&
            it->path() != installed && fs::is_directory(it->symlink_status(kind_ec)))
            old.push_back(it->path());
        // A download an earlier run never finished.
        else if (name.starts_with(".package.tar.gz.") && fs::is_regular_file(it->symlink_status(kind_ec)))
            old.push_back(it->path());
    }
    for (const auto& path : old) fs::remove_all(path, ec);
}

}  // namespace

Result<Installation> find_installation(const fs::path& executable) {
    std::error_code ec;
    // Resolves the links on the way: /opt/q/app-1/till gives the running folder /opt/q/app-1, the
    // root /opt/q and the name till.
    auto real = fs::canonical(executable, ec);
    if (ec) return fail(install_failed, "the running executable cannot be found: " + ec.message());
    Installation at;
    at.running_folder = real.parent_path();
    at.root = at.running_folder.parent_path();
    at.executable_name = real.filename().string();
    auto link = at.root / current_link;
    auto through_link = fs::canonical(link, ec);
    // All three must hold, because moving the link only changes the version in use if this process
    // was running from the folder it names.
    if (!fs::is_symlink(fs::symlink_status(link)) || ec || through_link != at.running_folder)
        return fail(install_failed, "this copy was not started from an installation folder (" + link.string() +
                                        " does not name " + at.running_folder.string() + ")");
    return at;
}

Result<Installation> find_running_installation() { return find_installation("/proc/self/exe"); }

// Leads through the link, so the same path starts whichever version `current` names.
fs::path current_executable(const Installation& at) { return at.root / current_link / at.executable_name; }

Result<std::uint64_t> free_space_of(const fs::path& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return os_failure("could not read the free space of " + folder.string(), errno);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes
    // first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// Switching to a version that filled the disk would leave the till unable to write.
Result<void> check_free_space(const fs::path& root, const UnpackLimits& limits) {
    auto free = TRY(limits.free_space(root));
    if (free < limits.reserve) return no_room("after unpacking the package", free, limits.reserve);
    return {};
}

Result<fs::path> install_package(const Installation& at, const fs::path& package, std::string_view version,
                                 const UnpackLimits& limits) {
    auto folder_name = "app-" + std::string(version);
    auto target = at.root / folder_name;
    // Going on with the same version would reach the remove_all below and delete the folder this
    // process runs from.
    if (target == at.running_folder) return fail(install_failed, "the running copy already sits in " + target.string());

    // Refused before a byte is written: a package that would leave the disk without its reserve.
    auto declared = TRY(declared_size(package, limits));
    auto free = TRY(limits.free_space(at.root));
    // The first test keeps the unsigned subtraction from wrapping. With 500 MB free and a reserve
    // of 200 MB, a declared 300 MB passes and 301 MB is refused. The sum in the message is capped
    // for the same reason.
    if (free < limits.reserve || free - limits.reserve < declared)
        return no_room("to unpack the package", free, declared > ~0ULL - limits.reserve ? ~0ULL : declared + limits.reserve);

    // Made in the root so that the later rename stays within one file system. The prefix is one
    // that remove_old_versions clears, should the process die halfway.
    std::string pattern = (at.root / ".unpack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return os_failure("could not make a folder beside the running version", errno);
    // From here every early return removes the folder. mkdtemp creates it for its owner alone,
    // hence the change of mode that follows.
    FolderGuard unpacked{pattern};
    ::chmod(pattern.c_str(), 0755);
    TRY(unpack(package, unpacked.path, limits));

    // The new version must use the same executable name, since current_executable builds the
    // restart path from it. Checked before anything is switched.
    auto executable = unpacked.path / at.executable_name;
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(executable.c_str(), X_OK) != 0)
        return fail(install_failed, "the package holds no executable named " + at.executable_name);

    {
        // The files must reach the disk before the link names them, or a power cut could leave
        // `current` on an incomplete version. syncfs flushes the whole file system in one call.
        platform::UniqueFd fd(::open(unpacked.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd || ::syncfs(fd.get()) != 0) return os_failure("could not sync the unpacked package", errno);
    }
    // Measured again because the first check knew only the sizes declared in the headers.
    TRY(check_free_space(at.root, limits));
    std::error_code ec;
    // rename cannot replace a folder that still has files in it.
    fs::remove_all(target, ec);  // what an earlier, unfinished attempt left
    if (auto moved = platform::rename_file(unpacked.path, target); !moved)
        return os_failure("could not put the new version in place", moved.error());
    // If the sync or the switch below fails, the guard now removes the renamed folder.
    unpacked.path = target;
    // Makes the rename durable before the link refers to the new name.
    TRY(sync_folder(at.root));
    TRY(point_current(at.root, folder_name));
    // `current` names this folder now, so removing it would break the next start.
    unpacked.kept = true;
    remove_old_versions(at, target);
    return current_executable(at);
}

// The result is dropped, as the caller is already reporting the failed restart. The new version's
// folder stays on disk.
void switch_back(const Installation& at) { (void)point_current(at.root, at.running_folder.filename().string()); }

std::string restart_with(const fs::path& executable) {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Arguments in cmdline end with a zero byte: "till\0--full\0" gives till and --full. An empty
    // argument in between is kept.
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    // Gives args[0] a place even when the command line could not be read.
    if (args.empty()) args.emplace_back();
    args[0] = executable.string();
    // Points into the strings of `args`, which must not change from here on; execv expects the
    // closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only the standard streams go over to the new process.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), argv.data());
    // Reached only when execv failed. The other descriptors were marked to close on exec rather
    // than closed, so this process still has them and can report the failure.
    return "could not start the new version: " + platform::os_error_text(errno);
}

}  // namespace qpos::update
