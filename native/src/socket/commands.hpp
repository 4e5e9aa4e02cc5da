#pragma once
#include "core/app.hpp"

namespace qpos {

// sync_socket_run and sync_socket_stop.
void register_socket_commands(App& app);

}  // namespace qpos
