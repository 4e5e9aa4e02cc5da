#include "app/app.hpp"

namespace qpos {

// Each area registers its commands here, in one place.
void register_all_commands(App& app) {
    register_shell_commands(app);
}

}  // namespace qpos
