/*
 * Takes calls from window pages to their command handlers and carries events back. dispatch checks
 * the window's grant first, then either edits the set of (window label, event) pairs for listen
 * and unlisten, or finds the handler and runs it here or on the task pool. emit reads that same
 * set, under the same mutex, to decide whether an event goes out.
 */
#include "core/app.hpp"

#include "bridge/pools.hpp"

namespace qpos {

void App::add_command(CommandDef def) {
    // The name is copied out because def itself is moved into the table. Adding a name again
    // replaces the earlier command.
    auto name = def.name;
    commands_.insert_or_assign(std::move(name), std::move(def));
}

const CommandDef* App::find_command(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

void App::log(std::string_view level, std::string_view message) const {
    if (auto logger = state<FileLogger>()) (void)logger->write_log_line(level, message);
}

std::expected<void, std::string> App::emit(std::string_view label, std::string_view event, const Json& payload) {
    {
        // The lock ends with this block, so the shell is called without it. An event the page does
        // not listen for counts as success.
        std::lock_guard lock(listen_mutex_);
        if (!listening_.contains({std::string(label), std::string(event)})) return {};
    }
    return shell.emit(label, event, payload);
}

void App::dispatch(Call call, std::function<void(Outcome)> reply) {
    std::string label = call.window ? call.window->label() : std::string();
    if (!is_granted(config, label, call.command)) {
        reply(std::unexpected(bridge_failure(call.command + " not allowed. Command not found or window `" + label +
                                             "` is not granted it")));
        return;
    }
    if (call.command == listen_command || call.command == unlisten_command) {
        Args args(call);
        auto event = args.text("event");
        if (!event) return reply(std::unexpected(event.error()));
        std::lock_guard lock(listen_mutex_);
        if (call.command == listen_command) listening_.insert({label, *event});
        else listening_.erase({label, *event});
        return reply(Json(nullptr));
    }
    const CommandDef* def = find_command(call.command);
    if (!def) {
        reply(std::unexpected(bridge_failure("command " + call.command + " not found")));
        return;
    }
    if (def->runs == Runs::main) {
        reply(def->handler(*this, call));
        return;
    }
    // The task keeps a bare pointer into the command table, so the app must outlive it; adding
    // other commands does not move a map's entries.
    task_pool().post([this, def, call = std::move(call), reply = std::move(reply)] { reply(def->handler(*this, call)); });
}

}  // namespace qpos
