#pragma once
// Installing a verified package on Linux. The till runs from a user-writable
// installation folder laid out as
//     <root>/current -> app-<version>     (a relative symlink)
//     <root>/app-<version>/<executable>
// A package is a .tar.gz of one such version folder. Installing unpacks it
// beside the running one, makes it durable, swaps `current` with one rename
// and starts the new executable in place of this process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "update/updater.hpp"

namespace qpos::update {

struct Installation {
    std::filesystem::path root;
    std::filesystem::path running_folder;
    std::string executable_name;
};

// Where the running executable sits; fails unless it was started through an
// installation folder whose `current` link names its own folder.
Result<Installation> find_installation(const std::filesystem::path& executable);
Result<Installation> find_running_installation();

// A signed package may still be a small file that unpacks into a huge one.
inline constexpr std::uint64_t unpacked_byte_limit = 1ULL << 30;
inline constexpr std::size_t unpacked_entry_limit = 10'000;
// Left free after unpacking, so the database and the log can still grow.
inline constexpr std::uint64_t free_space_reserve = 64ULL << 20;

// The bytes this user may still write on the filesystem that holds `folder`.
Result<std::uint64_t> free_space_of(const std::filesystem::path& folder);
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;

struct UnpackLimits {
    std::uint64_t bytes = unpacked_byte_limit;
    std::size_t entries = unpacked_entry_limit;
    std::uint64_t reserve = free_space_reserve;
    FreeSpace free_space = free_space_of;
};

// <root>/current/<executable>: the path that starts whatever version is current.
std::filesystem::path current_executable(const Installation& at);

// Unpacks into <root>/app-<version> and switches `current` to it; answers the
// new executable's path under `current`. The package's files with the reserve
// must fit in the free space before anything is written, and the unpack stops
// once the free space falls under the reserve. Until the switch, nothing the running
// copy uses is touched; a failed unpack (one past `limits` included) leaves no
// folder behind. After it, versions older than the running one are removed.
Result<std::filesystem::path> install_package(const Installation& at, const std::filesystem::path& package,
                                              std::string_view version, const UnpackLimits& limits = {});

// Puts the previous version back behind `current` (when the new one cannot be started).
void switch_back(const Installation& at);

// Replaces this process with `executable`, keeping its arguments and
// environment. Returns only when that fails.
std::string restart_with(const std::filesystem::path& executable);

}  // namespace qpos::update
