#pragma once
// The system's credential store: named text entries under one service name.
// Calls block on the store, so they never run on the main thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qpos {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Failures carry the store's own text.
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view name) = 0;
    virtual std::expected<void, std::string> write(std::string_view name, std::string_view value) = 0;
    // An entry that does not exist counts as deleted.
    virtual std::expected<void, std::string> remove(std::string_view name) = 0;
};

// The session's Secret Service, entries under the schema named `service`.
std::shared_ptr<SecretStore> make_system_secret_store(std::string service);

}  // namespace qpos
