#pragma once
// The customer display: a second top-level window facing the customer, and
// display_monitors, display_open, display_push and display_close.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"

namespace qpos::display {

inline constexpr std::string_view err_monitors = "DISPLAY_MONITORS";
inline constexpr std::string_view err_window = "DISPLAY_WINDOW";
inline constexpr std::string_view err_payload = "DISPLAY_PAYLOAD";
inline constexpr std::string_view err_closed = "DISPLAY_CLOSED";
inline constexpr std::string_view err_push = "DISPLAY_PUSH";

inline constexpr std::string_view window_label = "customer-display";
inline constexpr std::string_view update_event = "display:update";
// Room for a state with the store's logo inline (up to 200,000 characters).
inline constexpr std::size_t payload_limit = 262'144;

// The monitors as the page knows them: one without a name is "#" and its
// position in the list, counted from 1.
std::vector<Monitor> named_monitors(std::vector<Monitor> monitors);

// Where the display goes: the monitor named `wanted` when listed; otherwise the
// first monitor away from the cashier's (the primary, or when that is unknown
// the one holding the main window, else the first listed); nullopt when there
// is none, so the display never covers the cashier's only screen.
std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, const std::optional<std::string>& wanted,
                                      const std::optional<Monitor>& main_window_monitor);

}  // namespace qpos::display

namespace qpos {

void register_display_commands(App& app);

}  // namespace qpos
