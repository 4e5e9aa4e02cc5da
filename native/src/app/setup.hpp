#pragma once
#include <functional>

#include "core/app.hpp"

namespace qpos {

// Runs once on the main thread before any command is dispatched.
void setup_app(App& app);

// The same set-up without holding the main thread while the database opens:
// `opened` runs on the main thread once it has (or has failed), and commands
// wait until then. The window's page loads meanwhile.
void setup_app_then(App& app, std::function<void()> opened);

// Builds the configuration on a thread with an 8 MiB stack; exits 101 if that fails.
AppConfig build_config_on_large_stack();

}  // namespace qpos
