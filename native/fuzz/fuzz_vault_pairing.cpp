// A pairing as the page hands it to the vault: the origin is normalised once
// and for all, and the store holds all four entries or none.
#include <map>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "vault/vault.hpp"

using namespace qpos;

namespace {

// A secret store in memory whose writes can be made to fail after a chosen number. Reads and
// removals do not fail, so a pairing that breaks off halfway can still be undone.
class MemoryStore final : public SecretStore {
public:
    std::map<std::string, std::string, std::less<>> entries;
    int writes_left = 1 << 30;

    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        auto it = entries.find(name);
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        // With a budget of 2, the first two writes succeed and the third and later ones are
        // refused. The default is large enough to act as no limit.
        if (writes_left-- <= 0) return std::unexpected("the store is locked");
        entries[std::string(name)] = std::string(value);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view name) override {
        if (auto it = entries.find(name); it != entries.end()) entries.erase(it);
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Pairing pairing;
    pairing.origin = in.ConsumeRandomLengthString(200);
    pairing.device_id = in.ConsumeRandomLengthString(80);
    pairing.device_key = in.ConsumeRandomLengthString(80);
    pairing.device_token = in.ConsumeRandomLengthString(200);
    // A complete pairing leaves four entries, so budgets 0 to 3 force a failure at each possible
    // point, while 4 and 5 leave room for success.
    int writes = in.ConsumeIntegralInRange(0, 5);

    auto origin = normalise_origin(pairing.origin);
    if (origin) {
        auto again = normalise_origin(*origin);
        FUZZ_CHECK(again && *again == *origin);
        FUZZ_CHECK(origin->starts_with("https://") || origin->starts_with("http://"));
    }
    (void)is_local_host(pairing.origin);

    MemoryStore store;
    store.writes_left = writes;
    auto stored = store_pairing(store, pairing);
    if (stored) {
        FUZZ_CHECK(store.entries.size() == 4);
        auto status = secret_status(store);
        // The origin must be stored in normalised form, not as the page spelled it. Dereferencing
        // origin relies on store_pairing having refused an origin that does not normalise.
        FUZZ_CHECK(status && status->paired && status->origin == *origin && status->has_token);
        auto key = read_named_secret(store, "device_key");
        FUZZ_CHECK(key && *key == pairing.device_key);
    } else {
        FUZZ_CHECK(store.entries.empty());
        FUZZ_CHECK(stored.error().code.starts_with("VAULT_"));
    }
    // Uses the random device id as a secret name: an arbitrary name must yield no value. The real
    // name device_key is swapped for x, and the other three entry names are exempt from the check.
    FUZZ_CHECK(!read_named_secret(store, pairing.device_id == "device_key" ? "x" : pairing.device_id).has_value() ||
               pairing.device_id == "server_origin" || pairing.device_id == "device_id" ||
               pairing.device_id == "device_token");
    return 0;
}
