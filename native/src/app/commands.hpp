#pragma once
// The program's composition: every area's commands on one App.
#include "core/app.hpp"

namespace qpos {

// The three commands the bridge answers itself.
void register_shell_commands(App& app);
// Every command of the host.
void register_all_commands(App& app);

// Shows and focuses a window that is still hidden; main thread.
void show_main_window(Window& window);

}  // namespace qpos
