/*
 * Two commands run the sync socket and end it, linked by a StopSlot in the app's state: the run
 * installs a notifier there and passes it to the socket, and the stop signals the slot.
 */
#include "socket/commands.hpp"

#include "socket/sync_socket.hpp"
#include "vault/vault.hpp"

namespace qpos {

namespace {

Outcome sync_socket_run(App& app, const Call& call) {
    auto on_event = TRY(Args(call).channel("onEvent"));
    auto slot = app.state<socket::StopSlot>();
    auto notifier = slot->install();
    // The lambda catches each early return of TRY in `end`, so the notifier is removed even when
    // reading the credentials fails.
    auto end = [&]() -> Result<Json> {
        auto credentials = TRY(socket::read_sync_credentials(
            [&app](std::span<const std::string_view> names) { return read_named_secrets(secret_store(app), names); }));
        return TRY(socket::run_sync_socket(credentials, *on_event, *notifier)).to_json();
    }();
    slot->remove(notifier);
    return end;
}

Outcome sync_socket_stop(App& app, const Call&) {
    app.state<socket::StopSlot>()->signal();
    return Json(nullptr);
}

}  // namespace

void register_socket_commands(App& app) {
    app.manage(std::make_shared<socket::StopSlot>());
    app.add_command({"sync_socket_run", Runs::task, sync_socket_run});
    app.add_command({"sync_socket_stop", Runs::main, sync_socket_stop});
}

}  // namespace qpos
