#pragma once
// The system's credential store: named text entries under one service name.
// Calls block on the store, so they never run on the main thread.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qpos {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Failures carry the store's own text.
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view name) = 0;
    virtual std::expected<void, std::string> write(std::string_view name, std::string_view value) = 0;
    // An entry that does not exist counts as deleted.
    virtual std::expected<void, std::string> remove(std::string_view name) = 0;

    // One value per name, in order (nullopt where there is no entry); any
    // failure fails the whole read. Stores that can fetch several entries in
    // one exchange override it.
    virtual std::expected<std::vector<std::optional<std::string>>, std::string> read_many(
        std::span<const std::string_view> names) {
        std::vector<std::optional<std::string>> values;
        values.reserve(names.size());
        for (auto name : names) {
            auto value = read(name);
            if (!value) return std::unexpected(std::move(value.error()));
            values.push_back(std::move(*value));
        }
        return values;
    }

protected:
    // A read for stores whose read_many is their one way to read.
    std::expected<std::optional<std::string>, std::string> read_as_many(std::string_view name) {
        auto values = read_many(std::span(&name, 1));
        if (!values) return std::unexpected(std::move(values.error()));
        return std::move(values->front());
    }
};

// The session's Secret Service, entries under the schema named `service`.
std::shared_ptr<SecretStore> make_system_secret_store(std::string service);

}  // namespace qpos
