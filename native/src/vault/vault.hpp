#pragma once
// The secret vault: the pairing credentials in the system's credential store,
// and the reads the HTTP proxy and the sync socket make of them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "core/app.hpp"
#include "platform/secret_store.hpp"

namespace qpos {

inline constexpr std::string_view vault_origin_code = "VAULT_ORIGIN";
inline constexpr std::string_view vault_value_code = "VAULT_VALUE";
inline constexpr std::string_view vault_not_paired_code = "VAULT_NOT_PAIRED";
inline constexpr std::string_view vault_name_code = "VAULT_NAME";
inline constexpr std::string_view vault_store_code = "VAULT_STORE";

// The application's credential store (the session's Secret Service, behind
// remembering_pairing), made on first use. Blocking: call it off the main thread.
SecretStore& secret_store(App& app);

// `store` with the entries every request and socket run reads (server_origin,
// device_id, device_token) kept in this process's memory only: filled by the
// first read, replaced by this store's own writes, dropped by its deletes and
// by any failure of the store. Other names always go to the store.
std::shared_ptr<SecretStore> remembering_pairing(std::shared_ptr<SecretStore> store);

struct Pairing {
    std::string origin;
    std::string device_id;
    std::string device_key;
    std::string device_token;
};

struct SecretStatus {
    bool paired = false;
    std::optional<std::string> origin;
    std::optional<std::string> device_id;
    bool has_token = false;
};

// `  HTTPS://Shop.Example.COM:443/ ` -> `https://shop.example.com`; VAULT_ORIGIN
// unless https (or http to this machine) with no path, query, fragment or user.
Result<std::string> normalise_origin(std::string_view text);

// True for localhost, *.localhost, ::1 (brackets allowed) and 127.x.x.x.
bool is_local_host(std::string_view host);

Result<void> store_pairing(SecretStore& store, const Pairing& pairing);
Result<void> set_token(SecretStore& store, std::string_view token);
Result<SecretStatus> secret_status(SecretStore& store);
Result<void> clear_pairing(SecretStore& store);

// One of server_origin, device_id, device_key, device_token (nullopt when not
// stored); any other name is VAULT_NAME before the store is asked.
Result<std::optional<std::string>> read_named_secret(SecretStore& store, std::string_view name);
// Several of them in one read of the store, one value per name in order; every
// name is checked before the store is asked.
Result<std::vector<std::optional<std::string>>> read_named_secrets(SecretStore& store,
                                                                   std::span<const std::string_view> names);

// secret_store_pairing, secret_set_token, secret_status, secret_clear_pairing.
void register_vault_commands(App& app);

}  // namespace qpos
