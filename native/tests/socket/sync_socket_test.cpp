/*
 * Tests run_sync_socket directly, without the host, against three kinds of peer: the real
 * socket.io server, a WebSocket server that sends scripted frames, and bare TCP ports that never
 * get as far as a WebSocket. The tests feed in credentials, a channel, a stop notifier and
 * shortened deadlines, then compare the messages kept by the channel and the way the run ended.
 * LiveRun puts the run on its own thread so that a test can act while it is up; tests that need no
 * such step call the function and wait. An end with a reason is a success value, while timeouts,
 * failed connections and a deaf page are errors.
 */
#include <gtest/gtest.h>

#include <future>

#include "socket/socket_peers.hpp"
#include "socket/protocol.hpp"
#include "socket/sync_socket.hpp"
#include "support/devices_support.hpp"

namespace qpos::socket {
namespace {

using namespace std::chrono_literals;
using test::KeptChannel;
using test::ScriptedSocketPeer;
using test::SocketIoPeer;
using Clock = std::chrono::steady_clock;
using Ws = ScriptedSocketPeer::Ws;

SyncCredentials paired_with(const std::string& origin, std::string token = "good-token") {
    return {origin, "till-1", std::move(token)};
}

std::string local(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Short limits so a test of each one takes a fraction of a second.
Deadlines quick() {
    // Limits not set here keep the defaults of Deadlines.
    Deadlines d;
    d.connect = 400ms;
    d.tls = 400ms;
    d.handshake = 400ms;
    d.join = 400ms;
    d.ping_slack = 50ms;
    d.close_grace = 300ms;
    return d;
}

// A run on its own thread, together with what it refers to. The order of the members matters: end
// is destroyed first, and the future of std::async waits there for the run, which still uses
// channel and stop. A test that leaves early therefore blocks until the run has ended by itself.
struct LiveRun {
    KeptChannel channel;
    StopNotifier stop;
    std::future<Result<SyncEnd>> end;

    LiveRun(SyncCredentials credentials, Deadlines d = quick(), bool accepts = true) : channel(accepts) {
        // Without launch::async the library may defer the task, and then nothing would run until
        // get is called.
        end = std::async(std::launch::async, [this, credentials = std::move(credentials), d] {
            return run_sync_socket(credentials, channel, stop, d);
        });
    }
    // Good for one call, since get takes the result out of the future. The time limit turns a run
    // that hangs into an exception with a clear message.
    Result<SyncEnd> result(std::chrono::seconds timeout = 10s) {
        if (end.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("the run did not end");
        return end.get();
    }
};

// Puts both outcomes into one comparable string: an error becomes "SOCKET_SILENT: the server
// stopped answering", a normal end becomes {"reason":"stopped","detail":null}.
std::string ended(const Result<SyncEnd>& r) {
    if (!r) return std::string(r.error().code) + ": " + r.error().message;
    return r->to_json().dump();
}

const Json connected = {{"kind", "connected"}};

TEST(SyncSocketPeer, JoinsForwardsChangesAndEndsWhenTheServerCloses) {
    SocketIoPeer server;
    LiveRun run(paired_with(local(server.port())));
    ASSERT_TRUE(run.channel.wait_for(1)) << "no connected message";
    auto joining = server.wait_for([](const Json& l) { return l.contains("joining"); });
    ASSERT_TRUE(joining);
    EXPECT_EQ((*joining)["joining"].dump(), R"({"device_id":"till-1","device_token":"good-token"})");

    // An event of another name, sent first. Had it been forwarded, it would stand at messages[1],
    // where 812 is expected.
    server.command({{"emit", Json::array({"catalog:changed", {{"server_sequence", 1}}})}});
    server.command({{"changed", {{"server_sequence", 812}, {"device_id", "till-2"}}}});
    // A change made by this same device is forwarded too; the run does not filter by device_id.
    server.command({{"changed", {{"server_sequence", 813}, {"device_id", "till-1"}, {"origin", "backoffice"}}}});
    ASSERT_TRUE(run.channel.wait_for(3));
    server.command({{"close", true}});
    EXPECT_EQ(ended(run.result()), R"({"reason":"closed","detail":null})");

    auto messages = run.channel.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], connected);
    EXPECT_EQ(messages[1].dump(), R"({"kind":"changed","server_sequence":812,"device_id":"till-2","origin":null})");
    EXPECT_EQ(messages[2].dump(), R"({"kind":"changed","server_sequence":813,"device_id":"till-1","origin":"backoffice"})");
}

TEST(SyncSocketPeer, RefusedJoinEndsRejectedWithTheServersMessage) {
    SocketIoPeer server;
    LiveRun run(paired_with(local(server.port()), "stale-token"));
    EXPECT_EQ(ended(run.result()), R"({"reason":"rejected","detail":"the device token was refused"})");
    // Not even connected was sent: that message waits for the server to accept the join.
    EXPECT_TRUE(run.channel.messages().empty());
}

TEST(SyncSocketPeer, AnswersPingsAndStaysJoinedUntilStopped) {
    // The server drops a device that misses one pong for 100 ms.
    SocketIoPeer server({"--ping-interval", "100", "--ping-timeout", "100"});
    LiveRun run(paired_with(local(server.port())));
    ASSERT_TRUE(run.channel.wait_for(1));
    // With a 100 ms interval and a 100 ms timeout, a missed pong would show after about 200 ms.
    // Waiting 1200 ms gives several pings the chance to go wrong.
    EXPECT_FALSE(server.wait_for([](const Json& l) { return l.contains("gone"); }, 1200ms)) << "the server dropped the till";
    run.stop.signal();
    EXPECT_EQ(ended(run.result()), R"({"reason":"stopped","detail":null})");
    // The same report does arrive after the stop, so its absence above was not for want of
    // reporting.
    EXPECT_TRUE(server.wait_for([](const Json& l) { return l.contains("gone"); }));
}

TEST(SyncSocketPeer, StopGivenWhileConnectingEndsTheRunOnceTheSocketOpens) {
    SocketIoPeer server;
    KeptChannel channel;
    StopNotifier stop;
    // Signalled before the run exists, so the notifier has to remember the signal for a run that
    // starts later.
    stop.signal();
    auto end = run_sync_socket(paired_with(local(server.port())), channel, stop, quick());
    EXPECT_EQ(ended(end), R"({"reason":"stopped","detail":null})");
    EXPECT_TRUE(channel.messages().empty());
}

TEST(SyncSocketPeer, SecureSocketAgainstTheBuiltInTestRoot) {
    SocketIoPeer server({"--tls", test::test_tls_dir("trusted").string()});
    LiveRun run(paired_with("https://sync.localhost:" + std::to_string(server.port())));
    // The streamed text is evaluated only when the assertion fails, so the single use of result()
    // is still free for the end of the test.
    ASSERT_TRUE(run.channel.wait_for(1)) << ended(run.result());
    server.command({{"changed", {{"server_sequence", 5}}}});
    ASSERT_TRUE(run.channel.wait_for(2));
    run.stop.signal();
    EXPECT_EQ(ended(run.result()), R"({"reason":"stopped","detail":null})");
}

TEST(SyncSocketPeer, SecureSocketRefusesUnknownRootsAndOtherNames) {
    SocketIoPeer untrusted({"--tls", test::test_tls_dir("untrusted").string()});
    SocketIoPeer trusted({"--tls", test::test_tls_dir("trusted").string()});
    const std::string cases[] = {
        "https://sync.localhost:" + std::to_string(untrusted.port()),
        // Reached at the same address, but the certificate is not for this name.
        "https://other.localhost:" + std::to_string(trusted.port()),
    };
    for (const auto& origin : cases) {
        KeptChannel channel;
        StopNotifier stop;
        auto end = run_sync_socket(paired_with(origin), channel, stop, quick());
        // A refused certificate is an error of the run, not an end with a reason such as rejected.
        ASSERT_FALSE(end) << origin << " " << ended(end);
        EXPECT_EQ(end.error().code, err_connect);
        EXPECT_NE(end.error().message.find("certificate verify failed"), std::string::npos) << end.error().message;
        EXPECT_FALSE(trusted.wait_for([](const Json& l) { return l.contains("joining"); }, 0ms));
    }
}

TEST(SyncSocketScripted, RequestAndFramesTheTillIgnores) {
    ScriptedSocketPeer server([](Ws& ws, ScriptedSocketPeer& peer) {
        peer.write(ws, R"(0{"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
        peer.read(ws);  // the join
        // Accepts the default namespace, not the one the till joined. Neither this nor the event
        // after it may count as the join.
        peer.write(ws, "40");
        peer.write(ws, R"(42["sync:changed",{"server_sequence":1}])");
        // This namespace begins with /v1/sync but is longer, so comparing just the prefix would
        // let the event through.
        peer.write(ws, R"(42/v1/syncing,["sync:changed",{"server_sequence":2}])");
        peer.write(ws, "");
        peer.write(ws, "3");
        peer.write(ws, "45/v1/sync,[]");
        // The same kind of event as a binary message, which must be ignored. The next peer.write
        // switches the stream back to text.
        ws.binary(true);
        boost::system::error_code ignored;
        ws.write(boost::asio::buffer(std::string("42/v1/sync,[\"sync:changed\",{}]")), ignored);
        // The real acknowledgement. From here the first event is forwarded, and the one named
        // stock:changed is not.
        peer.write(ws, R"(40/v1/sync,{"sid":"n1"})");
        peer.write(ws, R"(42/v1/sync,["sync:changed",{"server_sequence":812,"device_id":"till-2"}])");
        peer.write(ws, R"(42/v1/sync,["stock:changed",{"server_sequence":813}])");
        // Closes at the engine level, so the run ends by itself and the list of messages is
        // complete when it is checked.
        peer.write(ws, "1");
        peer.drain(ws);
    });
    LiveRun run(paired_with(server.origin()));
    EXPECT_EQ(ended(run.result()), R"({"reason":"closed","detail":null})");
    auto messages = run.channel.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], connected);
    EXPECT_EQ(messages[1].dump(), R"({"kind":"changed","server_sequence":812,"device_id":"till-2","origin":null})");

    EXPECT_EQ(server.request_target(), "/socket.io/?EIO=4&transport=websocket");
    auto headers = server.request_headers();
    // HTTP header names are case-insensitive, so the lookup must not depend on how the till spells
    // them.
    auto header = [&](std::string_view name) -> std::optional<std::string> {
        for (auto& [k, v] : headers)
            if (boost::beast::iequals(k, boost::beast::string_view(name.data(), name.size()))) return v;
        return std::nullopt;
    };
    EXPECT_EQ(header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(header("user-agent"));
    EXPECT_EQ(server.received().at(0), R"(40/v1/sync,{"device_id":"till-1","device_token":"good-token"})");
}

TEST(SyncSocketScripted, EachWayTheServerEnds) {
    struct Case {
        const char* name;
        std::function<void(Ws&, ScriptedSocketPeer&)> end;
        const char* reply;
    };
    // The first four ways all end as closed with no detail. A refusal ends as rejected with the
    // server's message, or with "refused" when the packet brings none.
    const Case cases[] = {
        {"engine close", [](Ws& ws, ScriptedSocketPeer& p) { p.write(ws, "1"); }, R"({"reason":"closed","detail":null})"},
        {"namespace disconnect", [](Ws& ws, ScriptedSocketPeer& p) { p.write(ws, "41/v1/sync,"); },
         R"({"reason":"closed","detail":null})"},
        {"close frame", [](Ws& ws, ScriptedSocketPeer&) { ws.close(boost::beast::websocket::close_code::going_away); },
         R"({"reason":"closed","detail":null})"},
        {"cut connection", [](Ws& ws, ScriptedSocketPeer&) { ws.next_layer().close(); }, R"({"reason":"closed","detail":null})"},
        {"refusal with a message", [](Ws& ws, ScriptedSocketPeer& p) { p.write(ws, R"(44/v1/sync,{"message":"unknown device"})"); },
         R"({"reason":"rejected","detail":"unknown device"})"},
        {"refusal without payload", [](Ws& ws, ScriptedSocketPeer& p) { p.write(ws, "44/v1/sync"); },
         R"({"reason":"rejected","detail":"refused"})"},
    };
    for (const auto& c : cases) {
        ScriptedSocketPeer server([&](Ws& ws, ScriptedSocketPeer& peer) {
            peer.write(ws, "0{}");
            peer.read(ws);
            c.end(ws, peer);
            // Where the stream is still open, reading on leaves it to the till to end the
            // connection; otherwise the peer would close it as soon as the script returned. The
            // close frame case has already closed its stream.
            if (ws.is_open()) peer.drain(ws);
        });
        LiveRun run(paired_with(server.origin()));
        EXPECT_EQ(ended(run.result()), c.reply) << c.name;
    }
}

TEST(SyncSocketScripted, UnacknowledgedJoinFallsSilentAtTheJoinDeadlineEvenWhilePinging) {
    // Declared before the server, whose destructor joins the thread that reads this flag.
    std::atomic<bool> done{false};
    ScriptedSocketPeer server([&](Ws& ws, ScriptedSocketPeer& peer) {
        peer.write(ws, R"(0{"pingInterval":25000,"pingTimeout":20000})");
        peer.read(ws);
        while (!done && peer.write(ws, "2")) std::this_thread::sleep_for(50ms);
    });
    auto started = Clock::now();
    LiveRun run(paired_with(server.origin()));
    auto end = run.result();
    auto took = Clock::now() - started;
    done = true;
    EXPECT_EQ(ended(end), "SOCKET_SILENT: the server stopped answering");
    // The join limit is 400 ms, and pings come about every 50 ms during it without extending it.
    // The upper bound rules out the window announced in the open packet, 25 + 20 = 45 s.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(run.channel.messages().empty());
}

TEST(SyncSocketScripted, SilenceWindowFromTheOpenPacketRestartsWithEachMessage) {
    // Window: (400 + 50 slack) + 300 = 750 ms; pings every 250 ms keep it open with room for a
    // loaded machine, and a window that did not restart would end by the third ping.
    ScriptedSocketPeer server([](Ws& ws, ScriptedSocketPeer& peer) {
        peer.write(ws, R"(0{"pingInterval":400,"pingTimeout":300})");
        peer.read(ws);
        peer.write(ws, R"(40/v1/sync,{"sid":"a"})");
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(250ms);
            peer.write(ws, "2");
            // Waits for the pong, which read also keeps for the count at the end.
            peer.read(ws);
        }
        peer.drain(ws);
    });
    LiveRun run(paired_with(server.origin()));
    ASSERT_TRUE(run.channel.wait_for(1));
    auto joined = Clock::now();
    auto end = run.result();
    auto took = Clock::now() - joined;
    EXPECT_EQ(ended(end), "SOCKET_SILENT: the server stopped answering");
    // The fourth ping comes about 1000 ms after the join, and the 750 ms window then runs out at
    // about 1750 ms. A window that never restarted would end at about 750 ms, well under this
    // bound.
    EXPECT_GE(took, 1200ms);
    EXPECT_LT(took, 3s);
    auto received = server.received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "3"), 4);
}

TEST(SyncSocketScripted, StopSendsACloseFrameWithoutAStatusCode) {
    // Outlives the server, whose script thread holds a reference to it.
    std::promise<boost::beast::websocket::close_reason> seen;
    ScriptedSocketPeer server([&](Ws& ws, ScriptedSocketPeer& peer) {
        peer.write(ws, "0{}");
        peer.read(ws);
        peer.write(ws, "40/v1/sync,{}");
        peer.drain(ws);
        // The reason can be read only after drain, which returns once the till's close has been
        // received.
        seen.set_value(ws.reason());
    });
    LiveRun run(paired_with(server.origin()));
    ASSERT_TRUE(run.channel.wait_for(1));
    run.stop.signal();
    EXPECT_EQ(ended(run.result()), R"({"reason":"stopped","detail":null})");
    auto reason = seen.get_future();
    // The run may return before the script thread gets to set_value, so the test waits for it.
    ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reason.get().code, boost::beast::websocket::close_code::none);
}

TEST(SyncSocketScripted, PageThatStopsListeningEndsTheRun) {
    ScriptedSocketPeer server([](Ws& ws, ScriptedSocketPeer& peer) {
        peer.write(ws, "0{}");
        peer.read(ws);
        peer.write(ws, "40/v1/sync,{}");
        peer.drain(ws);
    });
    // The channel refuses everything, so the connected message is the first send to fail, and that
    // ends the run with an error while the server is still willing.
    LiveRun run(paired_with(server.origin()), quick(), false);
    EXPECT_EQ(ended(run.result()), "SOCKET_SINK: the page stopped listening");
}

TEST(SyncSocketDeadlines, EachStepHasItsOwnLimit) {
    test::FullBacklog backlog;
    test::TcpPeer silent;
    // Takes the port of a peer that is destroyed when the lambda returns, so that nothing listens
    // there any more.
    auto closed_port = [] {
        test::TcpPeer gone;
        return gone.port();
    }();
    struct Case {
        std::string origin;
        const char* failure;
    };
    // One entry for each step that can run out of time, then a refusal. The same silent port
    // serves two of them: over http the wait is for the WebSocket upgrade, over https it already
    // ends in the TLS handshake.
    const Case cases[] = {
        {local(backlog.port()), "SOCKET_CONNECT: timed out connecting"},
        {local(silent.port()), "SOCKET_CONNECT: timed out opening the socket"},
        {"https://sync.localhost:" + std::to_string(silent.port()), "SOCKET_CONNECT: timed out in the TLS handshake"},
        {local(closed_port), "SOCKET_CONNECT: Connection refused"},
    };
    for (const auto& c : cases) {
        KeptChannel channel;
        StopNotifier stop;
        auto started = Clock::now();
        auto end = run_sync_socket(paired_with(c.origin), channel, stop, quick());
        EXPECT_EQ(ended(end), c.failure) << c.origin;
        // Far below the run's own limits (10 s and more): the step's shortened
        // one ended it, however slowly a loaded machine or a sanitizer build
        // sets up TLS the first time.
        EXPECT_LT(Clock::now() - started, 6s) << c.origin;
    }
}

}  // namespace
}  // namespace qpos::socket
