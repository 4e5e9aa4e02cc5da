#include "vault/vault.hpp"

namespace qpos {

namespace {

std::expected<Pairing, Failure> pairing_arg(const Args& args) {
    auto value = args.value("pairing");
    if (!value) return std::unexpected(value.error());
    if (!value->is_object())
        return std::unexpected(args.invalid("pairing", "invalid type: " + std::string(value->type_name()) + ", expected struct Pairing"));
    Pairing pairing;
    for (auto [key, field] : {std::pair{"origin", &Pairing::origin}, std::pair{"deviceId", &Pairing::device_id},
                              std::pair{"deviceKey", &Pairing::device_key}, std::pair{"deviceToken", &Pairing::device_token}}) {
        auto it = value->find(key);
        if (it == value->end()) return std::unexpected(args.invalid("pairing", "missing field `" + std::string(key) + "`"));
        if (!it->is_string())
            return std::unexpected(args.invalid("pairing", "invalid type: " + std::string(it->type_name()) + ", expected a string"));
        pairing.*field = it->get<std::string>();
    }
    return pairing;
}

Outcome secret_store_pairing(App& app, const Call& call) {
    auto pairing = pairing_arg(Args(call));
    if (!pairing) return std::unexpected(pairing.error());
    return to_outcome(store_pairing(secret_store(app), *pairing));
}

Outcome secret_set_token(App& app, const Call& call) {
    auto token = Args(call).text("token");
    if (!token) return std::unexpected(token.error());
    return to_outcome(set_token(secret_store(app), *token));
}

Outcome secret_status_command(App& app, const Call&) {
    auto status = secret_status(secret_store(app));
    if (!status) return std::unexpected(command_failure(status.error()));
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::object();
    out["paired"] = status->paired;
    out["origin"] = text_or_null(status->origin);
    out["device_id"] = text_or_null(status->device_id);
    out["has_token"] = status->has_token;
    return out;
}

Outcome secret_clear_pairing(App& app, const Call&) { return to_outcome(clear_pairing(secret_store(app))); }

}  // namespace

void register_vault_commands(App& app) {
    app.add_command({"secret_store_pairing", Runs::task, secret_store_pairing});
    app.add_command({"secret_set_token", Runs::task, secret_set_token});
    app.add_command({"secret_status", Runs::task, secret_status_command});
    app.add_command({"secret_clear_pairing", Runs::task, secret_clear_pairing});
}

}  // namespace qpos
