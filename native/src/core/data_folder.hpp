#pragma once
// Where the host keeps its files.
#include <expected>
#include <filesystem>
#include <string>

#include "config/app_config.hpp"

namespace qpos {

// The application data folder: $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
std::expected<std::filesystem::path, std::string> data_folder(const AppConfig& config);

// The data folder, created if needed and kept the owner's only (0700), as is a
// folder of it given as `inner`.
std::expected<std::filesystem::path, std::string> private_data_folder(const AppConfig& config,
                                                                      const std::filesystem::path& inner = {});

}  // namespace qpos
