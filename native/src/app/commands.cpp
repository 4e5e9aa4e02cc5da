#include "app/app.hpp"
#include "http/commands.hpp"

namespace qpos {

// Each area registers its commands here, in one place.
void register_all_commands(App& app) {
    register_shell_commands(app);
    register_http_commands(app);
}

}  // namespace qpos
