/*
 * Checks the vault's rules from the inside out. Address normalising and the local host test are
 * called directly; storing, rolling back and named reads run over a MemoryStore, whose call log
 * shows whether a refusal came before the store was touched. The last two tests send commands to a
 * whole host process, one with a private keyring and one with no reachable bus, and compare the
 * JSON that comes back.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "db/private_keyring.hpp"
#include "support/test_support.hpp"
#include "vault/vault.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::PrivateKeyring;

TEST(Vault, OriginNormalisation) {
    // Outer white space and a lone trailing slash go, scheme and host become lower case, and a
    // port is dropped only if it is the default of its own scheme: 443 goes from https, while 80
    // stays with https and goes from http.
    const std::pair<const char*, const char*> accepted[] = {
        {"  HTTPS://Shop.Example.COM:443/ ", "https://shop.example.com"},
        {"https://shop.example.com:8443", "https://shop.example.com:8443"},
        {"https://shop.example.com:80", "https://shop.example.com:80"},
        {"\thttps://a.example/\n", "https://a.example"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://LOCALHOST:80/", "http://localhost"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.10.0.1:8080/", "http://127.10.0.1:8080"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://till.localhost", "http://till.localhost"},
        {"https://[2001:db8::1]", "https://[2001:db8::1]"},
    };
    for (auto [in, out] : accepted) {
        auto r = normalise_origin(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(*r, out) << in;
    }
    const char* const refused[] = {
        "https://shop.example.com/api",  "https://shop.example.com/api/",   "https://shop.example.com/?x=1",
        "https://shop.example.com/?",    "https://shop.example.com#top",    "https://shop.example.com/#",
        "https://user@shop.example.com", "https://u:p@shop.example.com",    "https://@shop.example.com",
        "ftp://shop.example.com",        "ws://localhost",                  "http://shop.example.com",
        "http://127.0.0.1.example.com",  "http://localhost.example.com",    "http://10.0.0.1",
        "shop.example.com",              "https://",                        "",
        "   ",                           "https://shop example.com",        "http://[fe80::1%25eth0]",
        "https://shop.example.com:99999",
    };
    for (auto in : refused) {
        auto r = normalise_origin(in);
        // The streamed text is evaluated only if the assertion fails, which is when `r` does hold
        // a value, so value() cannot throw here.
        ASSERT_FALSE(r) << in << " gave " << r.value();
        EXPECT_EQ(r.error().code, "VAULT_ORIGIN");
        EXPECT_EQ(r.error().message, "the server address must be https (or http to this machine) with no path");
    }
}

TEST(Vault, LocalHosts) {
    // Case does not matter, names under .localhost count, and so does the 127 range up to
    // 127.255.255.254. Surrounding brackets are ignored, even doubled ones.
    for (auto host : {"localhost", "LocalHost", "till.localhost", "a.b.LOCALHOST", "::1", "[::1]", "[[::1]]", "127.0.0.1",
                      "127.255.255.254"})
        EXPECT_TRUE(is_local_host(host)) << host;
    for (auto host : {"", "localhost.", "mylocalhost", "localhost.example", "::2", "128.0.0.1", "127.0.0", "127.0.0.1.1",
                      "127.00.0.1", "127.0.0.256", "0.0.0.0", "[::1]x"})
        EXPECT_FALSE(is_local_host(host)) << host;
}

// A store in memory that can be told to fail one entry's write; only for the
// failures a real keyring cannot be made to produce on cue.
class MemoryStore : public SecretStore {
public:
    std::map<std::string, std::string, std::less<>> entries;
    std::string failing_write;
    std::vector<std::string> calls;

    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        calls.push_back("read " + std::string(name));
        auto it = entries.find(name);
        // An absent entry is a success without a value; the error side is for a store that fails.
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        calls.push_back("write " + std::string(name));
        // The attempt is logged but `entries` stays as it was, as with a keyring that refuses an
        // item.
        if (name == failing_write) return std::unexpected("Cannot create an item in a locked collection");
        entries.insert_or_assign(std::string(name), std::string(value));
        return {};
    }
    std::expected<void, std::string> remove(std::string_view name) override {
        calls.push_back("remove " + std::string(name));
        entries.erase(std::string(name));
        return {};
    }
};

// The values go by position: origin, device id, device key, device token. They are all valid, so a
// test can spoil one field at a time.
Pairing good_pairing() { return {"https://shop.example.com", "dev-1", "key-1", "tok-1"}; }

TEST(Vault, ValuesAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        Pairing pairing;
        const char* message;
    };
    // Takes a pointer to a member and changes just that field of a good pairing, so the message
    // can only be about that field.
    auto with = [](auto field, std::string value) {
        Pairing p = good_pairing();
        p.*field = std::move(value);
        return p;
    };
    // Two rules share one message: a value must not be blank and must not contain control
    // characters. The escaped strings outside ASCII show that neither rule stops at ASCII.
    const Case cases[] = {
        {with(&Pairing::device_id, "   "), "the device id is empty or has control characters"},
        {with(&Pairing::device_id, ""), "the device id is empty or has control characters"},
        {with(&Pairing::device_id, "\xE3\x80\x80"), "the device id is empty or has control characters"},
        {with(&Pairing::device_key, "a\tb"), "the device key is empty or has control characters"},
        {with(&Pairing::device_key, "a\x7f"), "the device key is empty or has control characters"},
        {with(&Pairing::device_token, "t\xC2\x85"), "the device token is empty or has control characters"},
        {with(&Pairing::device_token, "t\n"), "the device token is empty or has control characters"},
    };
    for (const auto& c : cases) {
        MemoryStore store;
        auto r = store_pairing(store, c.pairing);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code, "VAULT_VALUE");
        EXPECT_EQ(r.error().message, c.message);
        // The bad token is the last field, yet not even the origin was written: all the fields are
        // checked before the first write.
        EXPECT_TRUE(store.calls.empty());
    }
    // Values are stored as given, spaces and all.
    MemoryStore store;
    // Only a wholly blank value is refused. Unlike the origin, an id is not trimmed.
    ASSERT_TRUE(store_pairing(store, with(&Pairing::device_id, " dev 1 ")));
    EXPECT_EQ(store.entries["device_id"], " dev 1 ");
}

TEST(Vault, FailedWriteTakesBackThisPairing) {
    MemoryStore store;
    store.entries["device_token"] = "older-token";
    // The third of the four writes fails, so there are earlier writes to take back and a later one
    // that must not be tried.
    store.failing_write = "device_key";
    auto r = store_pairing(store, good_pairing());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "VAULT_STORE");
    EXPECT_EQ(r.error().message, "Cannot create an item in a locked collection");
    // Origin and id went in, the key failed and the token was never tried. Only the two entries
    // that were written are removed, so the older token survives.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"write server_origin", "write device_id", "write device_key",
                                                     "remove server_origin", "remove device_id"}));
    EXPECT_EQ(store.entries, (std::map<std::string, std::string, std::less<>>{{"device_token", "older-token"}}));
    // A token left alone does not count as a pairing.
    EXPECT_FALSE(secret_status(store)->paired);
}

TEST(Vault, NamedReadsAreLimitedToThePairing) {
    MemoryStore store;
    // The entry really exists, so the refusal below is about its name and not about a missing
    // value.
    store.entries["database-key"] = std::string(64, 'a');
    // Names must match exactly: a capital letter or a trailing space is enough to be refused.
    for (auto name : {"database-key", "Device_token", "device_token ", ""}) {
        auto r = read_named_secret(store, name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().code, "VAULT_NAME");
        EXPECT_EQ(r.error().message, "that secret name is not stored here");
    }
    EXPECT_TRUE(store.calls.empty());
    ASSERT_TRUE(store_pairing(store, good_pairing()));
    EXPECT_EQ(read_named_secret(store, "device_token").value(), "tok-1");
    EXPECT_EQ(read_named_secret(store, "server_origin").value(), "https://shop.example.com");
}

TEST(Vault, PairingThroughTheHost) {
    // Declared before the host, so the keyring is still there when the host is destroyed.
    PrivateKeyring keyring;
    HeadlessHost host(keyring.env());
    // Compares the whole answer as text, so an additional field, perhaps one with a secret in it,
    // would fail the test too.
    auto status = [&] { return dump_json(host.call("secret_status")["ok"]); };
    EXPECT_EQ(status(), R"({"paired":false,"origin":null,"device_id":null,"has_token":false})");
    // A token alone is refused until there is a pairing for it to belong to.
    EXPECT_EQ(dump_json(host.call("secret_set_token", {{"token", "tok-0"}})["err"]),
              R"({"code":"VAULT_NOT_PAIRED","message":"this machine is not paired"})");

    Json pairing = {{"origin", " HTTPS://Shop.Example.COM:443/ "}, {"deviceId", "dev-1"},
                    {"deviceKey", "key-secret-1"}, {"deviceToken", "tok-secret-1"}};
    EXPECT_TRUE(host.call("secret_store_pairing", {{"pairing", pairing}})["ok"].is_null());
    auto paired = status();
    EXPECT_EQ(paired, R"({"paired":true,"origin":"https://shop.example.com","device_id":"dev-1","has_token":true})");
    // Both the key and the token contain the word "secret", so one search shows that neither is in
    // the status, which only says that a token exists.
    EXPECT_EQ(paired.find("secret"), std::string::npos);

    EXPECT_TRUE(host.call("secret_set_token", {{"token", "tok-secret-2"}})["ok"].is_null());
    EXPECT_EQ(dump_json(host.call("secret_set_token", {{"token", " "}})["err"]),
              R"({"code":"VAULT_VALUE","message":"the device token is empty or has control characters"})");
    // Read from the keyring directly, past the host: the good token replaced the first one, the
    // blank one changed nothing, and key and origin are untouched.
    EXPECT_EQ(keyring.read("device_token"), "tok-secret-2");
    EXPECT_EQ(keyring.read("device_key"), "key-secret-1");
    EXPECT_EQ(keyring.read("server_origin"), "https://shop.example.com");

    // Missing fields are caught while the arguments are being parsed, before the vault runs, so
    // the error is a plain string and not an object with code and message.
    EXPECT_EQ(dump_json(host.call("secret_store_pairing", {{"pairing", {{"origin", "https://a.example"}}}})["err"]),
              R"("invalid args `pairing` for command `secret_store_pairing`: missing field `deviceId`")");
    pairing["origin"] = "http://shop.example.com";
    EXPECT_EQ(dump_json(host.call("secret_store_pairing", {{"pairing", pairing}})["err"]),
              R"({"code":"VAULT_ORIGIN","message":"the server address must be https (or http to this machine) with no path"})");

    EXPECT_TRUE(host.call("secret_clear_pairing")["ok"].is_null());
    EXPECT_EQ(status(), R"({"paired":false,"origin":null,"device_id":null,"has_token":false})");
    // Clearing when nothing is paired succeeds as well, so a caller may repeat it.
    EXPECT_TRUE(host.call("secret_clear_pairing")["ok"].is_null());
    // The status never mentions the key, so only the keyring itself can show that it is gone.
    EXPECT_FALSE(keyring.read("device_key"));
    // The database key is no part of the pairing.
    EXPECT_TRUE(keyring.read("database-key"));
    EXPECT_EQ(host.finish(), 0);
}

TEST(Vault, NoSecretServiceIsAStoreError) {
    test::TempDir dir;
    HeadlessHost host(std::map<std::string, std::string>{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}});
    // One command reads and the other deletes. Neither may take an unreachable store for an
    // unpaired machine or for a finished clean-up.
    for (auto cmd : {"secret_status", "secret_clear_pairing"}) {
        auto err = host.call(cmd)["err"];
        EXPECT_EQ(err["code"], "VAULT_STORE") << cmd;
        EXPECT_NE(err["message"].get<std::string>().find("Could not connect"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace qpos
