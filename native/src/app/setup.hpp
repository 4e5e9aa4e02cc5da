#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.hpp"

namespace qpos {

// The application data folder: $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
std::expected<std::filesystem::path, std::string> data_folder(const AppConfig& config);

// Runs once on the main thread before any command is dispatched.
void setup_app(App& app);

// Builds the configuration on a thread with an 8 MiB stack; exits 101 if that fails.
AppConfig build_config_on_large_stack();

}  // namespace qpos
