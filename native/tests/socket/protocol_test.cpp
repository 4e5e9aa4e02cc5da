/*
 * Checks the sync socket's logic without opening a connection. A stored origin becomes an address,
 * each incoming text becomes one step of a variant, and the open packet's handshake sets how long
 * silence is tolerated. Unreadable or foreign input mostly turns into an ignored step or default
 * values instead of an error. The remaining tests cover the stop signal shared between a run and
 * whoever ends it, and the credentials that must be present before joining.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "socket/protocol.hpp"
#include "bridge/command.hpp"
#include "socket/sync_socket.hpp"

namespace qpos::socket {
namespace {

using namespace std::chrono_literals;

// The scheme decides TLS and the default port, 443 or 80. The URL holds the host in lower case and
// names a port only if the origin did. IPv6 brackets stay in the URL but are dropped from
// connect_host, which takes a bare address.
TEST(SyncSocketAddress, FromTheStoredOrigin) {
    struct Case {
        const char* origin;
        bool tls;
        const char* connect_host;
        const char* port;
        const char* url;
    };
    const Case cases[] = {
        {"http://localhost:3000", false, "localhost", "3000", "ws://localhost:3000/socket.io/?EIO=4&transport=websocket"},
        {"https://shop.example", true, "shop.example", "443", "wss://shop.example/socket.io/?EIO=4&transport=websocket"},
        {"https://shop.example:8443", true, "shop.example", "8443", "wss://shop.example:8443/socket.io/?EIO=4&transport=websocket"},
        // The name stays in the address; the connection goes to this machine.
        {"https://Sync.LOCALHOST:9443", true, "127.0.0.1", "9443", "wss://sync.localhost:9443/socket.io/?EIO=4&transport=websocket"},
        {"http://till.localhost", false, "127.0.0.1", "80", "ws://till.localhost/socket.io/?EIO=4&transport=websocket"},
        {"http://127.0.0.1:8080", false, "127.0.0.1", "8080", "ws://127.0.0.1:8080/socket.io/?EIO=4&transport=websocket"},
        {"http://[::1]:8080", false, "::1", "8080", "ws://[::1]:8080/socket.io/?EIO=4&transport=websocket"},
    };
    for (const auto& c : cases) {
        auto address = socket_address(c.origin);
        ASSERT_TRUE(address) << c.origin << ": " << address.error().message;
        EXPECT_EQ(address->tls, c.tls) << c.origin;
        EXPECT_EQ(address->connect_host, c.connect_host) << c.origin;
        EXPECT_EQ(address->port, c.port) << c.origin;
        EXPECT_EQ(address->url, c.url) << c.origin;
    }
    // The Host header carries the port only when the origin states one.
    EXPECT_EQ(socket_address("http://localhost:3000")->host_header, "localhost:3000");
    EXPECT_EQ(socket_address("https://shop.example")->host_header, "shop.example");
}

TEST(SyncSocketAddress, RefusedOrigins) {
    for (const char* origin : {"http://shop.example", "ftp://localhost", "ws://localhost:3000", "http://10.0.0.5"}) {
        auto address = socket_address(origin);
        ASSERT_FALSE(address) << origin;
        EXPECT_EQ(address.error().code, err_url);
        EXPECT_EQ(address.error().message, "only https is allowed (plain http only to this machine)") << origin;
    }
    auto bad = socket_address("not an address");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, err_url);
    // Text that can't be parsed shares the code of a refused origin but has its own message. Only
    // the fixed start is compared, as the rest is detail.
    EXPECT_TRUE(bad.error().message.starts_with("not a valid address: ")) << bad.error().message;
}

TEST(SyncSocketAddress, ServerNames) {
    // Underscores are accepted in a label, and an IPv6 address must be in brackets.
    for (const char* ok : {"shop.example", "a-b.example", "sync.localhost", "127.0.0.1", "[::1]", "under_score.example"})
        EXPECT_TRUE(valid_server_name(ok)) << ok;
    for (const char* bad : {"", "-shop.example", "shop-.example", "shop..example", "sh!op.example", "[not-ip]"})
        EXPECT_FALSE(valid_server_name(bad)) << bad;
    // A DNS label may have at most 63 characters, and this one has 64.
    EXPECT_FALSE(valid_server_name(std::string(64, 'a') + ".example"));
}

// The window is interval plus timeout plus the grace passed in: 25000 + 20000 + 2000 = 47000. Each
// figure falls back separately, to 25000 or 20000, when it's absent, negative, fractional or not a
// number. So 2.5 with 1000 gives 25000 + 1000 + 2000 = 28000. Zero is a valid figure and leaves
// just the grace.
TEST(SyncSocketProtocol, SilenceWindowFromTheOpenPacket) {
    struct Case {
        const char* open;
        long long ms;
    };
    const Case cases[] = {
        {R"({"pingInterval":25000,"pingTimeout":20000})", 47'000},
        {R"({"pingInterval":10000,"pingTimeout":5000})", 17'000},
        {R"({"pingInterval":2.5})", 47'000},
        {R"({"pingInterval":2.5,"pingTimeout":1000})", 28'000},
        {R"({"pingInterval":-1,"pingTimeout":"5"})", 47'000},
        {R"({"pingInterval":0,"pingTimeout":0})", 2'000},
        {R"({})", 47'000},
        {R"([1,2])", 47'000},
    };
    for (const auto& c : cases) EXPECT_EQ(silence_window(Json::parse(c.open), 2000ms).count(), c.ms) << c.open;
    // A huge figure stays a long window rather than wrapping round.
    EXPECT_GT(silence_window(Json::parse(R"({"pingInterval":18446744073709551615})"), 2000ms), 24h);
}

TEST(SyncSocketProtocol, TextMessages) {
    auto kind = [](std::string_view text) { return read_text_message(text).index(); };
    // These are positions in the variant read_text_message returns. Reordering its alternatives
    // means renumbering here and in the nesting test below.
    constexpr auto ignore = 0, open = 1, pong = 2, closed = 3, joined = 4, rejected = 5, changed = 6;
    EXPECT_EQ(kind(""), ignore);
    EXPECT_EQ(kind("0{\"sid\":\"x\",\"pingInterval\":25000}"), open);
    EXPECT_EQ(kind("1"), closed);
    // The index names the step to take: a ping from the server asks for a pong. Any text after the
    // 2 doesn't change that.
    EXPECT_EQ(kind("2"), pong);
    EXPECT_EQ(kind("2probe"), pong);
    EXPECT_EQ(kind("3"), ignore);
    EXPECT_EQ(kind("6"), ignore);
    EXPECT_EQ(kind("40/v1/sync,{\"sid\":\"a\"}"), joined);
    // The comma and payload may be missing after the namespace.
    EXPECT_EQ(kind("40/v1/sync"), joined);
    EXPECT_EQ(kind("41/v1/sync,"), closed);
    EXPECT_EQ(kind("44/v1/sync,{\"message\":\"no\"}"), rejected);
    EXPECT_EQ(kind("45/v1/sync,"), ignore);
    // The root namespace, and a namespace that only starts like ours.
    EXPECT_EQ(kind("40"), ignore);
    // A packet without a namespace belongs to the root one. Ignoring it matters most for 41, which
    // would otherwise close our connection.
    EXPECT_EQ(kind("42[\"sync:changed\",{}]"), ignore);
    EXPECT_EQ(kind("41"), ignore);
    EXPECT_EQ(kind("40/v1/syncing,{}"), ignore);
    EXPECT_EQ(kind("42/v1/sync,[\"sync:changed\",{}]"), changed);
    // Other events, an empty array, a payload that isn't an array and broken JSON are all skipped
    // without ending the connection.
    EXPECT_EQ(kind("42/v1/sync,[\"other\",{}]"), ignore);
    EXPECT_EQ(kind("42/v1/sync,[]"), ignore);
    EXPECT_EQ(kind("42/v1/sync,{\"a\":1}"), ignore);
    EXPECT_EQ(kind("42/v1/sync,not json"), ignore);

    // An unreadable handshake still opens the connection. Its empty object makes silence_window
    // use the default interval and timeout.
    EXPECT_EQ(std::get<step::Open>(read_text_message("0not json")).handshake, Json::object());
    EXPECT_EQ(std::get<step::Rejected>(read_text_message("44/v1/sync,{\"message\":\"token expired\"}")).detail, "token expired");
    // The server's message is used only if it's a text. A missing payload or a number gives the
    // fixed word instead.
    EXPECT_EQ(std::get<step::Rejected>(read_text_message("44/v1/sync")).detail, "refused");
    EXPECT_EQ(std::get<step::Rejected>(read_text_message("44/v1/sync,{\"message\":7}")).detail, "refused");
}

// All four keys are present in a fixed order, with null for a field that's absent or of the wrong
// type. std::get throws if the text was read as another kind, which fails the test.
TEST(SyncSocketProtocol, ChangedMessageFields) {
    auto changed = [](std::string_view text) { return std::get<step::Changed>(read_text_message(text)).message.dump(); };
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"server_sequence":812,"device_id":"till-2"}])"),
              R"({"kind":"changed","server_sequence":812,"device_id":"till-2","origin":null})");
    // Nothing is converted: the text "812" isn't taken as a number, nor 5 as a device id.
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"server_sequence":"812","device_id":5,"origin":"backoffice"}])"),
              R"({"kind":"changed","server_sequence":null,"device_id":null,"origin":"backoffice"})");
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"server_sequence":9223372036854775807}])"),
              R"({"kind":"changed","server_sequence":9223372036854775807,"device_id":null,"origin":null})");
    // One past the largest signed 64-bit value. It becomes null instead of wrapping to a negative
    // sequence.
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"server_sequence":9223372036854775808}])"),
              R"({"kind":"changed","server_sequence":null,"device_id":null,"origin":null})");
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"server_sequence":-3,"origin":"x"}])"),
              R"({"kind":"changed","server_sequence":-3,"device_id":null,"origin":"x"})");
    // An event with no data still counts as a change.
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed"])"),
              R"({"kind":"changed","server_sequence":null,"device_id":null,"origin":null})");
}

TEST(SyncSocketProtocol, FramesNestedPastTheBridgesLimitAreIgnored) {
    // nested(3) gives [[[]]], so the argument is the depth.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto kind = [](const std::string& text) { return read_text_message(text).index(); };
    constexpr auto ignore = 0, changed = 6;
    // The event array is the first level; its data may take the rest.
    EXPECT_EQ(kind("42/v1/sync,[\"sync:changed\"," + nested(max_json_depth - 1) + "]"), changed);
    EXPECT_EQ(kind("42/v1/sync,[\"sync:changed\"," + nested(max_json_depth) + "]"), ignore);
    EXPECT_EQ(kind("42/v1/sync,[\"sync:changed\"," + nested(100'000) + "]"), ignore);
    // In open and reject packets too much depth is treated like unreadable JSON: the packet keeps
    // its kind but loses its content. That's why the "no" below isn't reported even though it
    // stands before the deep part.
    EXPECT_EQ(std::get<step::Open>(read_text_message("0{\"a\":" + nested(100'000) + "}")).handshake, Json::object());
    EXPECT_EQ(std::get<step::Rejected>(read_text_message("44/v1/sync,{\"message\":\"no\",\"x\":" + nested(100'000) + "}")).detail,
              "refused");
}

TEST(SyncSocketProtocol, AWideFrameIsReadAndOnlyNestingOutsideTextsCounts) {
    auto changed = [](std::string_view text) { return std::get<step::Changed>(read_text_message(text)).message; };
    // A million sibling objects in one pass; with a rescan after each, this would not end.
    std::string wide = R"(42/v1/sync,["sync:changed",{"server_sequence":9,"rows":[)";
    for (int i = 0; i < 1'000'000; ++i) wide += "{},";
    wide += R"({}],"device_id":"till-2"}])";
    // device_id comes after the million rows, so finding it shows that the whole array was read.
    EXPECT_EQ(changed(wide).dump(), R"({"kind":"changed","server_sequence":9,"device_id":"till-2","origin":null})");

    // Brackets inside texts, escaped quotes among them, are no nesting.
    std::string brackets = std::string(500, '[') + "\\\"" + std::string(500, '{');
    // The text holds 1000 brackets around one escaped quote, far past the depth limit if they
    // counted. A scan that took the escaped quote for the end of the text would count the 500
    // braces after it and drop the frame.
    EXPECT_EQ(changed(R"(42/v1/sync,["sync:changed",{"origin":")" + brackets + R"("}])")["origin"],
              Json::parse("\"" + brackets + "\"").get<std::string>());
}

TEST(SyncSocketProtocol, JoinPacketCarriesTheCredentialsInOrder) {
    // The quote inside the token must be escaped, or it would end the JSON string early.
    EXPECT_EQ(join_packet("till-1", "tok\"en"), R"(40/v1/sync,{"device_id":"till-1","device_token":"tok\"en"})");
}

// A signal sent before anyone takes it is kept, but two signals add up to one permit. The first
// take uses it up.
TEST(SyncSocketStop, OnePermitKeptUntilTaken) {
    StopNotifier n;
    EXPECT_FALSE(n.take());
    n.signal();
    n.signal();
    EXPECT_TRUE(n.take());
    EXPECT_FALSE(n.take());
}

TEST(SyncSocketStop, SlotSignalsTheLatestAndAnEndingRunRemovesOnlyItsOwn) {
    StopSlot slot;
    slot.signal();  // nothing there: nothing happens
    // Each install puts a new notifier in the slot in place of the previous one, and the caller
    // keeps its own handle to it.
    auto first = slot.install();
    auto second = slot.install();
    slot.signal();
    EXPECT_FALSE(first->take());
    EXPECT_TRUE(second->take());
    // remove compares the notifier it's given with the one in the slot, so the late end of the
    // first run leaves the second reachable by the next signal.
    slot.remove(first);  // the older run ends after the newer started
    slot.signal();
    EXPECT_TRUE(second->take());
    slot.remove(second);
    slot.signal();
    // The slot is empty after its own run removed itself, so this last signal reached nobody.
    EXPECT_FALSE(second->take());
}

// Entries are judged in the order origin, device id, device token, and the first gap sets the
// message. A missing origin is reported as not being paired at all.
TEST(SyncSocketCredentials, FirstMissingEntryNamed) {
    auto reader = [](std::map<std::string, std::string, std::less<>> entries, std::string failing = {}) {
        return [entries, failing](std::span<const std::string_view> names)
                   -> Result<std::vector<std::optional<std::string>>> {
            std::vector<std::optional<std::string>> values;
            for (auto name : names) {
                // One failing name fails the whole read, not just its own value.
                if (name == failing) return fail("VAULT_STORE", "locked");
                auto it = entries.find(name);
                values.push_back(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second));
            }
            return values;
        };
    };
    auto message = [](const Result<SyncCredentials>& r) { return r ? std::string("ok") : r.error().message; };
    EXPECT_EQ(message(read_sync_credentials(reader({}))), "this machine is not paired");
    EXPECT_EQ(message(read_sync_credentials(reader({{"server_origin", "https://a"}}))), "there is no device id");
    // Both device entries are looked at in order, so having a token doesn't hide the missing id.
    EXPECT_EQ(message(read_sync_credentials(reader({{"server_origin", "https://a"}, {"device_token", "t"}}))),
              "there is no device id");
    EXPECT_EQ(message(read_sync_credentials(reader({{"server_origin", "https://a"}, {"device_id", "d"}}))),
              "there is no device token");
    // A failed read counts as every entry absent.
    EXPECT_EQ(message(read_sync_credentials(
                  reader({{"server_origin", "https://a"}, {"device_id", "d"}, {"device_token", "t"}}, "device_id"))),
              "this machine is not paired");
    auto ok = read_sync_credentials(reader({{"server_origin", "https://a"}, {"device_id", "d"}, {"device_token", "t"}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->device_token, "t");
    EXPECT_EQ(read_sync_credentials(reader({})).error().code, err_no_credentials);

    // One read for the three entries, and never the device key.
    std::vector<std::vector<std::string>> asked;
    (void)read_sync_credentials([&](std::span<const std::string_view> names) {
        asked.emplace_back(names.begin(), names.end());
        // Answers with one empty value per name, since values are matched to names by position.
        // The outcome is ignored; only the names asked for matter.
        return Result<std::vector<std::optional<std::string>>>(std::vector<std::optional<std::string>>(names.size()));
    });
    // A single inner list means the reader was called once.
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"server_origin", "device_id", "device_token"}}));
}

}  // namespace
}  // namespace qpos::socket
