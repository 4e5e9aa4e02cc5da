/*
 * Works out the application's data folder from the environment and, when asked, creates it and
 * closes it to other users. Failures come back as text for the caller to show or log.
 */
#include "core/data_folder.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "platform/files.hpp"

namespace qpos {

std::expected<std::filesystem::path, std::string> data_folder(const AppConfig& config) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over as if unset: XDG_DATA_HOME=data falls through to HOME.
    if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg) / config.identifier;
    const char* home = std::getenv("HOME");
    if (home && *home && home[0] == '/') return std::filesystem::path(home) / ".local/share" / config.identifier;
    return std::unexpected(std::string("could not resolve the application data folder: neither XDG_DATA_HOME nor HOME is set"));
}

std::expected<std::filesystem::path, std::string> private_data_folder(const AppConfig& config,
                                                                      const std::filesystem::path& inner) {
    auto folder = data_folder(config);
    if (!folder) return folder;
    auto path = inner.empty() ? *folder : *folder / inner;
    if (auto made = platform::create_private_directories(path); !made) return std::unexpected(made.error().text);
    // An earlier run (or the web view's defaults) may have left it open to others.
    for (const auto& p : {*folder, path}) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
        // The mask picks out the group and other bits: 0755 & 077 is 055, so the mode becomes
        // 0700, while a folder already at 0700 is left alone.
        if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
    }
    return path;
}

}  // namespace qpos
