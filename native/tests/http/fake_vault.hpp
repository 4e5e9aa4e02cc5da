#pragma once
// The vault's four pairing entries held in memory, for the proxy's rules.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "http/proxy.hpp"

namespace qpos::http {

struct FakeVault {
    std::map<std::string, std::string, std::less<>> entries = {
        {"server_origin", "https://shop.example"},
        {"device_id", "dev-7"},
        {"device_token", "tok-secret-1"},
        {"device_key", "key-secret-1"},
    };
    std::set<std::string, std::less<>> failing;  // these fail to read

    SecretReader reader() {
        return [this](std::string_view name) -> Result<std::optional<std::string>> {
            if (failing.contains(name)) return fail("VAULT_STORE", "the keyring is locked");
            auto it = entries.find(name);
            if (it == entries.end()) return std::optional<std::string>{};
            return std::optional<std::string>(it->second);
        };
    }
};

}  // namespace qpos::http
