#pragma once
// The process-wide application: configuration, carrier, command table and the
// states set-up leaves behind for the commands.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>

#include "bridge/command.hpp"
#include "config/app_config.hpp"
#include "core/logger.hpp"

namespace qpos {

class App {
public:
    App(const AppConfig& config, Shell& shell) : config(config), shell(shell) {}

    const AppConfig& config;
    Shell& shell;

    void add_command(CommandDef def);
    const CommandDef* find_command(std::string_view name) const;

    // Managed state keyed by its type; the first value registered stays.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // Native log lines; dropped silently when there is no logger.
    void log(std::string_view level, std::string_view message) const;

    // Delivers an event to a window's page if that page listens for it; on failure, the carrier's text.
    std::expected<void, std::string> emit(std::string_view label, std::string_view event, const Json& payload);

    // Hands a call to its command; `reply` gets exactly one outcome, on any thread.
    void dispatch(Call call, std::function<void(Outcome)> reply);

private:
    std::map<std::string, CommandDef, std::less<>> commands_;
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::any> states_;
    std::mutex listen_mutex_;
    std::set<std::pair<std::string, std::string>> listening_;  // (window label, event)
};

}  // namespace qpos
