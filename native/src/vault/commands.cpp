/*
 * Exposes the vault to callers as four commands: each takes what it needs from the call's JSON,
 * runs one vault function on the application's store and answers null or a status object. TRY
 * hands the first failure back as the command's outcome. The store blocks, so these handlers have
 * to stay off the main thread however they are registered.
 */
#include "vault/vault.hpp"

namespace qpos {

namespace {

std::expected<Pairing, Failure> pairing_arg(const Args& args) {
    auto fields = TRY(args.object("pairing", "struct Pairing"));
    // Fields are read in the order listed, and the first one that fails decides the error.
    Pairing pairing;
    for (auto [key, field] : {std::pair{"origin", &Pairing::origin}, std::pair{"deviceId", &Pairing::device_id},
                              std::pair{"deviceKey", &Pairing::device_key}, std::pair{"deviceToken", &Pairing::device_token}})
        pairing.*field = TRY(fields.text(key));
    return pairing;
}

Outcome secret_store_pairing(App& app, const Call& call) {
    auto pairing = TRY(pairing_arg(Args(call)));
    TRY(store_pairing(secret_store(app), pairing));
    return nullptr;
}

Outcome secret_set_token(App& app, const Call& call) {
    auto token = TRY(Args(call).text("token"));
    TRY(set_token(secret_store(app), token));
    return nullptr;
}

Outcome secret_status_command(App& app, const Call&) {
    auto status = TRY(secret_status(secret_store(app)));
    // An entry that is not stored is sent as null, so the reply has the same four keys in either
    // case. The token itself stays out; only its presence is told.
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::object();
    out["paired"] = status.paired;
    out["origin"] = text_or_null(status.origin);
    out["device_id"] = text_or_null(status.device_id);
    out["has_token"] = status.has_token;
    return out;
}

Outcome secret_clear_pairing(App& app, const Call&) {
    TRY(clear_pairing(secret_store(app)));
    return nullptr;
}

}  // namespace

void register_vault_commands(App& app) {
    app.add_command({"secret_store_pairing", Runs::task, secret_store_pairing});
    app.add_command({"secret_set_token", Runs::task, secret_set_token});
    app.add_command({"secret_status", Runs::task, secret_status_command});
    app.add_command({"secret_clear_pairing", Runs::task, secret_clear_pairing});
}

}  // namespace qpos
