#pragma once
// Crash reports: a fatal error (uncaught exception, std::terminate, a failed
// assertion, a fatal signal) writes crash-<unix ms>.txt into the logs folder,
// then the handler that was installed before ends the process as it would have.
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

namespace qpos {

// Set-up step 1: installs the terminate handler and the handlers of SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT, each keeping the one it replaces. Once per process.
void install_crash_hook();

// Set-up step 3: the folder reports go to and the version they show. The first
// call wins; until it, no report is written.
void set_crash_settings(const std::filesystem::path& folder, std::string_view version);

// Gives the calling thread an alternate signal stack of its own for as long as
// it runs, so that a stack overflow on it is still reported. Once per thread.
void use_own_signal_stack();

// Every thread the host starts starts through here.
template <class F, class... Args>
std::thread start_thread(F&& body, Args&&... args) {
    return std::thread(
        [](auto run, auto... with) {
            use_own_signal_stack();
            std::invoke(std::move(run), std::move(with)...);
        },
        std::forward<F>(body), std::forward<Args>(args)...);
}

// "crash-" … ".txt", on the name alone.
bool is_crash_file(std::string_view name);

// Keeps the ten reports whose names sort highest (newest); ignores every failure.
void prune_crash_reports(const std::filesystem::path& folder);

}  // namespace qpos
