#pragma once
// Start with the desktop session: an XDG autostart entry that names this
// executable. The commands autostart_get and autostart_set.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/error.hpp"

namespace qpos {

class App;
struct AppConfig;

inline constexpr std::string_view autostart_unavailable = "AUTOSTART_UNAVAILABLE";
inline constexpr std::string_view autostart_failed = "AUTOSTART_FAILED";

// True when the entry exists, is not hidden and its program is exactly this executable.
Result<bool> read_autostart(const AppConfig& config);
// Writes or removes the entry, then answers with what reads back.
Result<bool> set_autostart(const AppConfig& config, bool enabled);

// The Exec value for a program path, quoted and escaped by the Desktop Entry rules.
std::string desktop_exec_value(std::string_view program);
// The program an Exec value starts, as it is in the file (before unescaping);
// nullopt when the value cannot be read.
std::optional<std::string> desktop_exec_program(std::string_view value);

void register_autostart_commands(App& app);

}  // namespace qpos
