#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.hpp"

namespace qpos {

// The application data folder: $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
std::expected<std::filesystem::path, std::string> data_folder(const AppConfig& config);

// The data folder, created if needed and kept the owner's only (0700), as is a
// folder of it given as `inner`.
std::expected<std::filesystem::path, std::string> private_data_folder(const AppConfig& config,
                                                                      const std::filesystem::path& inner = {});

// Runs once on the main thread before any command is dispatched.
void setup_app(App& app);

// The same set-up without holding the main thread while the database opens:
// `opened` runs on the main thread once it has (or has failed), and commands
// wait until then. The window's page loads meanwhile.
void setup_app_then(App& app, std::function<void()> opened);

// Builds the configuration on a thread with an 8 MiB stack; exits 101 if that fails.
AppConfig build_config_on_large_stack();

}  // namespace qpos
