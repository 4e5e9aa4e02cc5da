#pragma once
#include <string_view>

#include "core/app.hpp"
#include "update/updater.hpp"

namespace qpos {

// update_check, update_install.
void register_update_commands(App& app);

}  // namespace qpos
