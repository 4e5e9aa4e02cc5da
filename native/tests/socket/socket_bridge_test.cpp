/*
 * Runs the sync socket commands of a headless host against a real socket.io server and checks what
 * the page would receive. A stored pairing supplies the origin and credentials that a run joins
 * with. A run that is to stay up is started with send, because its reply comes only when it ends;
 * meanwhile its events arrive on the channel number given in onEvent. The peers' reports are the
 * other half of the evidence, showing which server was contacted and with what token. Since
 * wait_for uses up the report it returns, the order of waits matters.
 */
#include <gtest/gtest.h>

#include "http/private_secret_service.hpp"
#include "socket/socket_peers.hpp"
#include "support/test_support.hpp"

namespace qpos::test {
namespace {

// The reply's value; a failure fails the test, showing the reply.
Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    // A failure returns a string holding the reply, so the caller's comparison fails as well, and
    // the const reply is not indexed with a key it lacks.
    return reply.contains("ok") ? reply["ok"] : Json("not ok: " + reply.dump());
}

// The next message on `channel`, skipping other lines.
std::optional<Json> channel_message(HeadlessHost& host, int channel) {
    while (auto line = host.next_line()) {
        auto j = Json::parse(*line);
        if (j.contains("channel") && j["channel"] == channel) return j["message"];
    }
    // The host gave no more lines. An empty optional compares unequal to any expected message.
    return std::nullopt;
}

// Stores a pairing with the peer's origin and the token it accepts.
void pair_with(HeadlessHost& host, const SocketIoPeer& server) {
    auto paired = host.call("secret_store_pairing", {{"pairing",
                                                      {{"origin", "http://127.0.0.1:" + std::to_string(server.port())},
                                                       {"deviceId", "till-1"},
                                                       {"deviceKey", "key-1"},
                                                       {"deviceToken", "good-token"}}}});
    // A fatal assertion here leaves this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
}

TEST(SyncSocketBridge, UnpairedTillIsRefusedAndStopWithoutARunDoesNothing) {
    PrivateSecretService keyring;
    HeadlessHost host(keyring.env());
    EXPECT_EQ(ok(host.call("sync_socket_stop")), nullptr);
    EXPECT_EQ(host.call("sync_socket_run", {{"onEvent", {{"__channel", 1}}}})["err"],
              Json({{"code", "SOCKET_NO_CREDENTIALS"}, {"message", "this machine is not paired"}}));
    // A missing argument is reported as a plain string, unlike the refusal above, which is an
    // object with a code and a message.
    EXPECT_EQ(host.call("sync_socket_run")["err"], "command sync_socket_run missing required key onEvent");
    // The stop that succeeded above is refused when the call carries this third argument. The
    // wording is left open; the test fixes only that the error is a string.
    EXPECT_TRUE(host.call("sync_socket_stop", Json::object(), "customer-display")["err"].is_string());
    EXPECT_EQ(host.finish(), 0);
}

TEST(SyncSocketBridge, PairedTillJoinsWithTheVaultsCredentialsAndStops) {
    PrivateSecretService keyring;
    SocketIoPeer server;
    HeadlessHost host(keyring.env());
    pair_with(host, server);

    auto run = host.send("sync_socket_run", {{"onEvent", {{"__channel", 4}}}});
    EXPECT_EQ(channel_message(host, 4), Json({{"kind", "connected"}}));
    auto joining = server.wait_for([](const Json& l) { return l.contains("joining"); });
    ASSERT_TRUE(joining);
    // SocketJson keeps its keys in order, so comparing the dump fixes the order of the fields as
    // well as their values.
    EXPECT_EQ((*joining)["joining"].dump(), R"({"device_id":"till-1","device_token":"good-token"})");

    server.command({{"changed", {{"server_sequence", 812}, {"device_id", "till-2"}}}});
    // The event had no origin, and the page gets the key with null rather than no key.
    EXPECT_EQ(channel_message(host, 4)->dump(), R"({"kind":"changed","server_sequence":812,"device_id":"till-2","origin":null})");

    EXPECT_EQ(ok(host.call("sync_socket_stop")), nullptr);
    // The stop command has a reply of its own; the run's reply is a second one, found by the
    // handle that send returned.
    EXPECT_EQ(host.reply(run)["ok"], Json({{"reason", "stopped"}, {"detail", nullptr}}));
    EXPECT_EQ(host.finish(), 0);
}

TEST(SyncSocketBridge, AFrameNestedPastTheLimitIsIgnoredAndTheRunGoesOn) {
    PrivateSecretService keyring;
    SocketIoPeer server;
    HeadlessHost host(keyring.env());
    pair_with(host, server);

    auto run = host.send("sync_socket_run", {{"onEvent", {{"__channel", 2}}}});
    EXPECT_EQ(channel_message(host, 2), Json({{"kind", "connected"}}));
    ASSERT_TRUE(server.wait_for([](const Json& l) { return l.contains("joined"); }));
    server.command({{"nested", 100'000}});
    server.command({{"changed", {{"server_sequence", 9}}}});
    // The next message on the channel is already number 9, so the nested frame before it neither
    // reached the page nor ended the run.
    EXPECT_EQ(channel_message(host, 2)->dump(), R"({"kind":"changed","server_sequence":9,"device_id":null,"origin":null})");

    EXPECT_EQ(ok(host.call("sync_socket_stop")), nullptr);
    EXPECT_EQ(host.reply(run)["ok"], Json({{"reason", "stopped"}, {"detail", nullptr}}));
    EXPECT_EQ(host.finish(), 0);
}

TEST(SyncSocketBridge, ALaterRunJoinsWhereverThePairingNowPoints) {
    PrivateSecretService keyring;
    SocketIoPeer first, second;
    HeadlessHost host(keyring.env());
    // Each run gets its own channel number, so a late message of one run cannot pass for the
    // connected message of the next. The joining report is used up here, which makes every run
    // show a join of its own.
    auto run_once = [&](SocketIoPeer& server, int channel) {
        SCOPED_TRACE(channel);
        auto run = host.send("sync_socket_run", {{"onEvent", {{"__channel", channel}}}});
        EXPECT_EQ(channel_message(host, channel), Json({{"kind", "connected"}}));
        auto joining = server.wait_for([](const Json& l) { return l.contains("joining"); });
        EXPECT_TRUE(joining);
        EXPECT_EQ(ok(host.call("sync_socket_stop")), nullptr);
        EXPECT_EQ(host.reply(run)["ok"], Json({{"reason", "stopped"}, {"detail", nullptr}}));
    };
    pair_with(host, first);
    run_once(first, 1);
    run_once(first, 2);
    // Uses up one report of a connection or an upgrade. Nothing within 300 ms counts as not
    // reached.
    auto reached = [](SocketIoPeer& server) {
        return server.wait_for([](const Json& l) { return l.contains("tcp") || l.contains("upgrade"); },
                               std::chrono::milliseconds(300));
    };
    // Empties the reports of the two runs above; otherwise the check after the switch would find
    // an old connection and fail.
    while (reached(first)) {
    }
    // Nothing reaches a server the till is no longer paired with: not even a connection.
    pair_with(host, second);
    run_once(second, 3);
    EXPECT_FALSE(reached(first));
    while (reached(second)) {
    }

    EXPECT_EQ(ok(host.call("secret_clear_pairing")), nullptr);
    EXPECT_EQ(host.call("sync_socket_run", {{"onEvent", {{"__channel", 4}}}})["err"].dump(),
              R"({"code":"SOCKET_NO_CREDENTIALS","message":"this machine is not paired"})");
    EXPECT_FALSE(reached(first));
    EXPECT_FALSE(reached(second));
    EXPECT_EQ(host.finish(), 0);
}

TEST(SyncSocketBridge, WhatTheHostKeepsOfAPairingNeverLeadsToTheServerBefore) {
    PrivateSecretService keyring;
    SocketIoPeer first, second;
    HeadlessHost host(keyring.env());
    auto origin = [](SocketIoPeer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); };
    // Asks for the device's credentials to be used, so the host has to match the URL's origin with
    // the pairing it holds.
    auto request = [&](SocketIoPeer& server) {
        return host.call("http_request", {{"request",
                                           {{"method", "GET"},
                                            {"url", origin(server) + "/socket.io/?EIO=4&transport=polling"},
                                            {"auth", "device"},
                                            {"timeout_ms", 10000}}}});
    };
    // Leaves the joining report unread in the peer, which matters for the token check further
    // down.
    auto run_once = [&](int channel) {
        auto run = host.send("sync_socket_run", {{"onEvent", {{"__channel", channel}}}});
        EXPECT_EQ(channel_message(host, channel), Json({{"kind", "connected"}}));
        EXPECT_EQ(ok(host.call("sync_socket_stop")), nullptr);
        EXPECT_EQ(host.reply(run)["ok"]["reason"], "stopped");
    };
    auto reached = [](SocketIoPeer& server) {
        return server.wait_for([](const Json& l) { return l.contains("tcp") || l.contains("upgrade"); },
                               std::chrono::milliseconds(300));
    };
    auto drain = [&](SocketIoPeer& server) {
        while (reached(server)) {
        }
    };

    // Requests and runs against the first server: the host now holds its pairing.
    // (Any answer will do: the socket server refuses polling.)
    pair_with(host, first);
    EXPECT_TRUE(request(first).contains("ok"));
    run_once(1);
    EXPECT_TRUE(request(first).contains("ok"));
    run_once(2);
    drain(first);

    pair_with(host, second);
    // The host is paired, but with the second server, so the refusal speaks of that server rather
    // than of a missing pairing.
    EXPECT_EQ(request(first)["err"].dump(),
              R"({"code":"HTTP_NO_CREDENTIALS","message":"this machine is not paired with that server"})");
    run_once(3);
    EXPECT_TRUE(request(second).contains("ok"));
    // Covers both the refused request and run 3: neither opened a connection to the first server.
    EXPECT_FALSE(reached(first));
    drain(second);

    // A refreshed token is the one the next run joins with.
    EXPECT_EQ(ok(host.call("secret_set_token", {{"token", "refreshed-token"}})), nullptr);
    // The refused token ends the run without a stop, so call can wait for the reply. A rejection
    // is a normal end under ok, not an err.
    EXPECT_EQ(host.call("sync_socket_run", {{"onEvent", {{"__channel", 4}}}})["ok"],
              Json({{"reason", "rejected"}, {"detail", "the device token was refused"}}));
    // Matches on the token because run 3 left its joining report, with good-token, unread: drain
    // takes only tcp and upgrade reports. A match on joining alone would return that old one.
    EXPECT_TRUE(second.wait_for(
        [](const SocketJson& l) { return l.contains("joining") && l["joining"]["device_token"] == "refreshed-token"; }));
    drain(second);

    EXPECT_EQ(ok(host.call("secret_clear_pairing")), nullptr);
    EXPECT_EQ(request(second)["err"].dump(),
              R"({"code":"HTTP_NO_CREDENTIALS","message":"this machine is not paired with that server"})");
    EXPECT_EQ(host.call("sync_socket_run", {{"onEvent", {{"__channel", 5}}}})["err"].dump(),
              R"({"code":"SOCKET_NO_CREDENTIALS","message":"this machine is not paired"})");
    EXPECT_FALSE(reached(first));
    EXPECT_FALSE(reached(second));
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace qpos::test
