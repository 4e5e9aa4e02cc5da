#pragma once
// Crash reports: a fatal error (uncaught exception, std::terminate, a failed
// assertion, a fatal signal) writes crash-<unix ms>.txt into the logs folder,
// then the handler that was installed before ends the process as it would have.
#include <filesystem>
#include <string_view>

namespace qpos {

// Set-up step 1: installs the terminate handler and the handlers of SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT, each keeping the one it replaces. Once per process.
void install_crash_hook();

// Set-up step 3: the folder reports go to and the version they show. The first
// call wins; until it, no report is written.
void set_crash_settings(const std::filesystem::path& folder, std::string_view version);

// Keeps the ten reports whose names sort highest (newest); ignores every failure.
void prune_crash_reports(const std::filesystem::path& folder);

}  // namespace qpos
