#include "bridge/command.hpp"

namespace qpos {

const Json* Args::find(std::string_view name) const {
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(std::string(name));
    if (it == call_.args.end()) return nullptr;
    return &*it;
}

Failure Args::missing(std::string_view name) const {
    return bridge_failure("command " + call_.command + " missing required key " + std::string(name));
}

Failure Args::invalid(std::string_view name, std::string_view why) const {
    return bridge_failure("invalid args `" + std::string(name) + "` for command `" + call_.command +
                          "`: " + std::string(why));
}

namespace {
std::string type_text(const Json& v) { return std::string(v.type_name()); }
}  // namespace

std::expected<std::string, Failure> Args::text(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return std::unexpected(missing(name));
    if (!v->is_string()) return std::unexpected(invalid(name, "invalid type: " + type_text(*v) + ", expected a string"));
    return v->get<std::string>();
}

std::expected<bool, Failure> Args::boolean(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return std::unexpected(missing(name));
    if (!v->is_boolean()) return std::unexpected(invalid(name, "invalid type: " + type_text(*v) + ", expected a boolean"));
    return v->get<bool>();
}

std::expected<Json, Failure> Args::value(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return std::unexpected(missing(name));
    return *v;
}

std::expected<std::optional<std::string>, Failure> Args::optional_text(std::string_view name) const {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(invalid(name, "invalid type: " + type_text(*v) + ", expected a string"));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<long long>, Failure> Args::optional_integer(std::string_view name) const {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::optional<long long>{};
    if (v->is_number_integer()) return std::optional<long long>(v->get<long long>());
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return std::optional<long long>(static_cast<long long>(d));
    }
    return std::unexpected(invalid(name, "invalid type: " + type_text(*v) + ", expected an integer"));
}

std::expected<ChannelPtr, Failure> Args::channel(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return std::unexpected(missing(name));
    if (!v->is_object() || !v->contains("__channel") || !(*v)["__channel"].is_number_integer())
        return std::unexpected(invalid(name, "expected a channel"));
    if (!call_.open_channel) return std::unexpected(invalid(name, "channels are not available here"));
    return call_.open_channel((*v)["__channel"].get<long long>());
}

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = {
        "app_info", "log_write", "window_ready", "autostart_get", "autostart_set",
        "startup_status", "db_query", "db_transaction", "db_info", "db_backup",
        "secret_store_pairing", "secret_set_token", "secret_status", "secret_clear_pairing",
        "display_open", "display_close", "display_push", "display_monitors",
        "print_raw", "print_status", "print_list_printers", "print_list_serial_ports",
        "scale_serial_start", "scale_serial_stop", "scanner_serial_start", "scanner_serial_stop",
        "pin_verify", "http_request", "http_stream_lines", "sync_socket_run", "sync_socket_stop",
        "update_check", "update_install", "diagnostics_export",
    };
    return names;
}

namespace {
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}
}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

}  // namespace qpos
