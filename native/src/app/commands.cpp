/*
 * Builds the host's full command set by handing one App to each area's register function in turn.
 * An area missing from this sequence leaves its commands unregistered here, so a new area needs
 * both its header above and a call below.
 */
#include "app/commands.hpp"
#include "http/commands.hpp"
#include "print/commands.hpp"
#include "scale/commands.hpp"
#include "scanner/commands.hpp"
#include "socket/commands.hpp"
#include "display/commands.hpp"
#include "app/autostart.hpp"
#include "db/database.hpp"
#include "pin/commands.hpp"
#include "vault/vault.hpp"
#include "update/commands.hpp"
#include "diagnostics/diagnostics.hpp"

namespace qpos {

// Each area registers its commands here, in one place.
void register_all_commands(App& app) {
    register_shell_commands(app);
    register_http_commands(app);
    register_print_commands(app);
    register_scale_commands(app);
    register_scanner_commands(app);
    register_socket_commands(app);
    register_display_commands(app);
    register_autostart_commands(app);
    register_pin_commands(app);
    register_db_commands(app);
    register_vault_commands(app);
    register_update_commands(app);
    register_diagnostics_commands(app);
}

}  // namespace qpos
