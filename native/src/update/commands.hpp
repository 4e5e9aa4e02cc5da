#pragma once
#include <string_view>

#include "app/app.hpp"

namespace qpos {

inline constexpr std::string_view update_not_configured_code = "UPDATE_NOT_CONFIGURED";
inline constexpr std::string_view update_check_failed_code = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view update_none_code = "UPDATE_NONE";
inline constexpr std::string_view update_install_failed_code = "UPDATE_INSTALL_FAILED";

// update_check, update_install.
void register_update_commands(App& app);

}  // namespace qpos
