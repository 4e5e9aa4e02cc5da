/*
 * Checks the store wrapper made by remembering_pairing: which entries it keeps in memory, and what
 * makes it forget them. A Fixture puts the wrapper over a CountingStore, the tests make their
 * requests through the wrapper, and the calls logged underneath show whether memory or the store
 * answered. Some tests also change or fail the inner store directly, behind the wrapper's back, to
 * see whether an old value is still served.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "vault/vault.hpp"

namespace qpos {
namespace {

using Values = std::vector<std::optional<std::string>>;

// Counts what reaches the store; can be made to fail, or to run something in
// the middle of a read as another thread's write would land.
class CountingStore : public SecretStore {
public:
    // std::less<> lets find take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> entries;
    // A batch is logged as one string, such as "read server_origin device_id device_token", so the
    // number of read entries is the number of exchanges and not of names.
    std::vector<std::string> calls;
    bool failing = false;
    std::function<void()> during_read;

    // Goes through read_many, so a single read is logged the same way, as a batch of one.
    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        return read_as_many(name);
    }
    std::expected<std::vector<std::optional<std::string>>, std::string> read_many(
        std::span<const std::string_view> names) override {
        std::string call = "read";
        for (auto n : names) call += " " + std::string(n);
        calls.push_back(call);
        // Checked after the call is logged, so failed attempts count as well.
        if (failing) return std::unexpected("the keyring is locked");
        Values values;
        for (auto n : names) {
            auto it = entries.find(n);
            values.push_back(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second));
        }
        // Runs after the values are gathered, so the reader gets the old answer although the hook
        // has changed the store. The exchange empties the field first, so the hook runs once and a
        // read made inside it does not start it again.
        if (auto hook = std::exchange(during_read, nullptr)) hook();
        return values;
    }
    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        calls.push_back("write " + std::string(name));
        if (failing) return std::unexpected("the keyring is locked");
        entries.insert_or_assign(std::string(name), std::string(value));
        return {};
    }
    std::expected<void, std::string> remove(std::string_view name) override {
        calls.push_back("remove " + std::string(name));
        if (failing) return std::unexpected("the keyring is locked");
        entries.erase(std::string(name));
        return {};
    }
};

// `inner` must stay declared before `store`, which is built from it. Both share the one
// CountingStore, so tests can inspect and alter it under the wrapper.
struct Fixture {
    std::shared_ptr<CountingStore> inner = std::make_shared<CountingStore>();
    std::shared_ptr<SecretStore> store = remembering_pairing(inner);

    Fixture() {
        inner->entries = {{"server_origin", "https://a.example"},
                          {"device_id", "dev-1"},
                          {"device_key", "key-1"},
                          {"device_token", "tok-1"},
                          {"database-key", std::string(64, 'a')}};
    }
    // value() throws on an error, so this is only for reads that should succeed; the failure test
    // calls read_named_secret itself.
    std::optional<std::string> named(std::string_view name) { return read_named_secret(*store, name).value(); }
    std::size_t reads() {
        return static_cast<std::size_t>(std::ranges::count_if(inner->calls, [](auto& c) { return c.starts_with("read"); }));
    }
};

TEST(RememberedPairing, OneReadOfTheStoreServesEveryLaterRequestAndRun) {
    Fixture f;
    // The proxy's first entry brings the other two in the same exchange.
    EXPECT_EQ(f.named("server_origin"), "https://a.example");
    EXPECT_EQ(f.inner->calls, (std::vector<std::string>{"read server_origin device_id device_token"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.named("device_token"), "tok-1");
        EXPECT_EQ(f.named("device_id"), "dev-1");
        std::array<std::string_view, 3> run = {"server_origin", "device_id", "device_token"};
        EXPECT_EQ(read_named_secrets(*f.store, run).value(), (Values{"https://a.example", "dev-1", "tok-1"}));
    }
    EXPECT_EQ(f.reads(), 1u);
    // The device key and the database key are never kept.
    EXPECT_EQ(f.named("device_key"), "key-1");
    EXPECT_EQ(f.named("device_key"), "key-1");
    EXPECT_EQ(f.store->read("database-key").value(), std::string(64, 'a'));
    // One read for the three kept entries, two for device_key asked twice, and one for
    // database-key make four.
    EXPECT_EQ(f.reads(), 4u);
    EXPECT_EQ(f.inner->calls.back(), "read database-key");
}

TEST(RememberedPairing, AbsentEntriesAreRememberedAsAbsentUntilTheHostWritesThem) {
    Fixture f;
    f.inner->entries.clear();
    EXPECT_EQ(f.named("server_origin"), std::nullopt);
    EXPECT_EQ(f.named("device_token"), std::nullopt);
    // Absence is kept like a value: the second name was answered from memory although the first
    // read had found nothing.
    EXPECT_EQ(f.reads(), 1u);
    ASSERT_TRUE(store_pairing(*f.store, {"https://b.example", "dev-2", "key-2", "tok-2"}));
    EXPECT_EQ(f.named("server_origin"), "https://b.example");
    EXPECT_EQ(f.named("device_token"), "tok-2");
    // Still the one read from before the pairing, so the values just written were served from
    // memory.
    EXPECT_EQ(f.reads(), 1u);
}

TEST(RememberedPairing, TheHostsOwnWritesAndDeletesTakeEffectAtTheNextRead) {
    Fixture f;
    EXPECT_EQ(f.named("device_token"), "tok-1");
    // A token refresh reads the key from the store, and the new token is the one kept.
    ASSERT_TRUE(set_token(*f.store, "tok-2"));
    EXPECT_EQ(f.named("device_token"), "tok-2");
    // Pairing with another server replaces the origin before the call returns.
    ASSERT_TRUE(store_pairing(*f.store, {"https://other.example", "dev-9", "key-9", "tok-9"}));
    // Counted only now, so that the key read made by set_token does not disturb the comparison
    // below.
    std::size_t before = f.reads();
    EXPECT_EQ(f.named("server_origin"), "https://other.example");
    EXPECT_EQ(f.named("device_id"), "dev-9");
    EXPECT_EQ(f.named("device_token"), "tok-9");
    EXPECT_EQ(f.reads(), before);
    // Unpairing drops what was kept: the next read asks the store, which has nothing.
    ASSERT_TRUE(clear_pairing(*f.store));
    EXPECT_EQ(f.named("server_origin"), std::nullopt);
    EXPECT_EQ(f.named("device_token"), std::nullopt);
    // One new read covers both names, so the absence found after unpairing is kept in its turn.
    EXPECT_EQ(f.reads(), before + 1);
}

TEST(RememberedPairing, AnyFailureOfTheStoreDropsWhatWasKept) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> fail;
    };
    // device_key and database-key are never kept themselves, yet a failure on either must still
    // drop the entries that are.
    const Case cases[] = {
        {"a failed read", [](Fixture& f) { (void)f.store->read("device_key"); }},
        {"a failed read of the database key", [](Fixture& f) { (void)f.store->read("database-key"); }},
        {"a failed write", [](Fixture& f) { (void)f.store->write("device_token", "tok-x"); }},
        {"a failed delete", [](Fixture& f) { (void)f.store->remove("server_origin"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        EXPECT_EQ(f.named("server_origin"), "https://a.example");
        f.inner->failing = true;
        c.fail(f);
        // Were the origin still in memory, this would succeed without touching the failing store;
        // the error proves it was dropped.
        auto failed = read_named_secret(*f.store, "server_origin");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, "VAULT_STORE");
        f.inner->failing = false;
        // Changed directly in the inner store, so the wrapper can learn of it only by reading
        // again.
        f.inner->entries["server_origin"] = "https://changed.example";
        EXPECT_EQ(f.named("server_origin"), "https://changed.example");
    }
}

TEST(RememberedPairing, AReadThatBeganBeforeAWriteNeverPutsTheOldValueBack) {
    Fixture f;
    // The store answers with the old pairing while a new one is written meanwhile.
    f.inner->during_read = [&] { ASSERT_TRUE(f.store->write("server_origin", "https://new.example")); };
    EXPECT_EQ(f.named("server_origin"), "https://a.example");
    EXPECT_EQ(f.named("server_origin"), "https://new.example");
    // The same with a delete: the answer of the read that began first, then nothing.
    f.inner->during_read = [&] { ASSERT_TRUE(f.store->remove("device_token")); };
    // The hook fires only on a read that reaches the store, so this step also relies on the
    // overtaken read above not having kept device_token.
    EXPECT_EQ(f.named("device_token"), "tok-1");
    EXPECT_EQ(f.named("device_token"), std::nullopt);
}

}  // namespace
}  // namespace qpos
