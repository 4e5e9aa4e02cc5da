/*
 * Drives the update commands of a real host process from end to end, against local servers that
 * hand out manifests and packages signed with throwaway keys. The server address and public key
 * reach the host through its environment, so they are fixed before the host starts, while the
 * manifest may change between calls. A test that installs also starts the host from an
 * installation folder, then checks three things: the reply or the restarted version, the progress
 * messages on a channel, and which versions the folder holds.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bridge/error.hpp"
#include "db/private_keyring.hpp"
#include "http/scripted_server.hpp"
#include "update/install.hpp"
#include "update/update_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::InstallFolder;
using test::Json;
using test::SigningKey;
using test::TempDir;
using test::UpdateServer;


std::map<std::string, std::string> updater_env(const UpdateServer& server, const SigningKey& key) {
    return {{"QPOS_TEST_UPDATE_ENDPOINT", server.endpoint()}, {"QPOS_TEST_UPDATE_PUBKEY", key.public_key()}};
}

// A till whose database cannot open: its Secret Service is missing.
std::map<std::string, std::string> without_database(std::map<std::string, std::string> env, const TempDir& dir) {
    // Nothing creates a socket at this path, so the session bus cannot be reached.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
    return env;
}

// Builds {"onProgress":{"__channel":7}}; the number comes back as "channel" in each progress line,
// which is how progress_of finds them.
Json install_args(long long channel = 7) { return {{"onProgress", {{"__channel", channel}}}}; }

// The messages of one progress channel seen so far, in order.
std::vector<Json> progress_of(HeadlessHost& host, long long channel = 7) {
    // The host object keeps old lines, so each call returns the channel's whole history. Attempts
    // that must be told apart on one host need different channel numbers.
    std::vector<Json> out;
    for (auto& line : host.other_lines())
        if (line.contains("channel") && line["channel"] == channel) out.push_back(line["message"]);
    return out;
}

// Serves a package of `version` signed with `key` under `name`, and a manifest offering `offered`.
void publish(UpdateServer& server, const SigningKey& key, const std::string& offered, const std::string& signed_version,
             std::string package, test::ServeOptions options = {}) {
    std::string name = "pos-" + offered + ".tar.gz";
    // Signing has to come first, since the next line moves the package away. The signed comment
    // names both version and file, so a signature ties the bytes to one release.
    auto signature = key.sign(package, "version:" + signed_version + " file:" + name);
    server.set_package(name, std::move(package), options);
    server.set_manifest(test::manifest(offered, server.package_url(name), signature));
}

// Asks app_info until the replaced process answers as `version`; lines sent
// while the old process was being replaced may be lost, so it asks again.
Json wait_for_version(HeadlessHost& host, const std::string& version) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // An unanswered request throws after a second, and so does a failed write; both just
            // lead to another try. A reply from the old process has the wrong version and is
            // passed over in the same way.
            auto reply = host.reply(host.send("app_info"), std::chrono::seconds(1));
            if (reply["ok"]["version"] == version) return reply["ok"];
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Null tells the caller that 30 seconds went by, which the tests assert against before using
    // the answer.
    return nullptr;
}

void expect_known_size_steps(const std::vector<Json>& messages, std::uint64_t total) {
    ASSERT_GE(messages.size(), 2u);
    // Messages must lie at least one hundredth of the total apart. For 1,000,050 bytes the step is
    // 10,000, so after a message at 10,240 the next may come at 20,240 or later. The message that
    // reaches the total is exempt, because the remainder can be shorter than a step.
    std::uint64_t step = total / 100, last = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        const auto& m = messages[i];
        EXPECT_EQ(m["phase"], "download");
        EXPECT_EQ(m["total"], total);
        auto now = m["downloaded"].get<std::uint64_t>();
        if (now != total) {
            EXPECT_GE(now - last, step) << i;
        }
        last = now;
    }
    // The last two messages are the completed download and then the change to the install phase;
    // the size assertion at the top keeps this index in range.
    EXPECT_EQ(messages[messages.size() - 2]["downloaded"], total);
    EXPECT_EQ(dump_json(messages.back()), R"({"phase":"install"})");
}

TEST(UpdateBridge, CheckOffersOnlyANewerVersion) {
    UpdateServer server;
    SigningKey key;
    HeadlessHost host(updater_env(server, key));
    auto url = server.package_url("pos-1.0.6.tar.gz");

    server.set_manifest(test::manifest("1.0.6", url, "c2ln"));
    EXPECT_EQ(dump_json(host.call("update_check")),
              R"({"id":1,"ok":{"current":"1.0.5","available":true,"version":"1.0.6","notes":"Faster search","date":"2026-12-14 9:05:00.0 +00:00:00"}})");

    // A pre-release of a higher version still counts as newer than 1.0.5, and fields the manifest
    // leaves out come back as null rather than being dropped.
    server.set_manifest(R"({"version":"1.1.0-beta.2","url":")" + url + R"("})");
    EXPECT_EQ(dump_json(host.call("update_check")["ok"]),
              R"({"current":"1.0.5","available":true,"version":"1.1.0-beta.2","notes":null,"date":null})");

    // The date keeps its own offset and fraction instead of being converted to UTC. The empty
    // signature does not hinder a check; only an install needs one.
    server.set_manifest(test::manifest("1.0.6", url, "", "2026-12-14T16:05:00.5+07:00"));
    EXPECT_EQ(host.call("update_check")["ok"]["date"], "2026-12-14 16:05:00.5 +07:00:00");

    // 1.0.5-rc.1 belongs here because a pre-release ranks below the release of the same number.
    for (const auto* same_or_older : {"1.0.5", "1.0.4", "1.0.5-rc.1", "0.9.9"}) {
        server.set_manifest(test::manifest(same_or_older, url, "c2ln"));
        EXPECT_EQ(dump_json(host.call("update_check")["ok"]),
                  R"({"current":"1.0.5","available":false,"version":null,"notes":null,"date":null})")
            << same_or_older;
        EXPECT_EQ(dump_json(host.call("update_install", install_args())["err"]),
                  R"({"code":"UPDATE_NONE","message":"already up to date"})");
    }
    // Neither the checks nor the refused installs above fetched a package.
    EXPECT_EQ(server.package_requests(), 0);
}

TEST(UpdateBridge, CheckFailures) {
    UpdateServer server;
    SigningKey key;
    auto good = updater_env(server, key);
    auto url = server.package_url("pos-1.0.6.tar.gz");
    struct Case {
        std::map<std::string, std::string> env;
        std::string manifest;
        std::string failure;
    };
    // Copies the working environment and changes one variable, so each case has a single cause of
    // failure.
    auto with = [&](const char* name, std::string value) {
        auto env = good;
        env[name] = std::move(value);
        return env;
    };
    // The cases run from missing or unusable settings, through faulty manifests, to a server that
    // has no manifest. Those with "{}" fail for reasons outside the manifest's contents.
    const Case cases[] = {
        {with("QPOS_TEST_UPDATE_ENDPOINT", ""), "{}",
         R"({"code":"UPDATE_NOT_CONFIGURED","message":"no update endpoint is configured"})"},
        {with("QPOS_TEST_UPDATE_PUBKEY", ""), "{}",
         R"({"code":"UPDATE_NOT_CONFIGURED","message":"no update public key is configured"})"},
        {with("QPOS_TEST_UPDATE_ENDPOINT", "http://updates.invalid/pos/latest.json"), "{}",
         R"({"code":"UPDATE_NOT_CONFIGURED","message":"the update endpoint http://updates.invalid/pos/latest.json is not an https address"})"},
        {good, "not json", R"({"code":"UPDATE_CHECK_FAILED","message":"the update manifest is not a JSON object"})"},
        {good, R"({"version":"1.0.6"})", R"({"code":"UPDATE_CHECK_FAILED","message":"the update manifest names no package address"})"},
        {good, R"({"version":"next","url":")" + url + R"("})",
         R"({"code":"UPDATE_CHECK_FAILED","message":"the update manifest's version next is not a version number"})"},
        {good, test::manifest("1.0.6", "http://updates.invalid/pos-1.0.6.tar.gz", "c2ln"),
         R"({"code":"UPDATE_CHECK_FAILED","message":"the package address http://updates.invalid/pos-1.0.6.tar.gz is not an https address"})"},
        {good, test::manifest("1.0.6", url, "c2ln", "14/12/2026"),
         R"({"code":"UPDATE_CHECK_FAILED","message":"the update manifest's release date 14/12/2026 is not an RFC 3339 time"})"},
        {with("QPOS_TEST_UPDATE_ENDPOINT", server.package_url("missing.json")), "{}",
         R"({"code":"UPDATE_CHECK_FAILED","message":"the update server answered 404 for the update manifest"})"},
    };
    for (const auto& c : cases) {
        server.set_manifest(c.manifest);
        // The settings live in the environment, so each case needs a process of its own.
        HeadlessHost host(c.env);
        EXPECT_EQ(dump_json(host.call("update_check")["err"]), c.failure);
        // Installing makes the same check first and must fail with the identical error, before it
        // reports any progress.
        EXPECT_EQ(dump_json(host.call("update_install", install_args())["err"]), c.failure);
        EXPECT_TRUE(progress_of(host).empty());
    }
}

// Answers that announce or send more than the till takes end the check or the
// install as a failure, without setting the announced size aside first.
TEST(UpdateBridge, OversizedAnswersFailAndTheTillGoesOn) {
    SigningKey key;
    std::string package_url;
    // /huge.json announces 100 TB but sends two bytes, so the announcement alone must be refused.
    // /endless.json announces no length and sends 70 KiB, above the 64 KiB limit, so the received
    // bytes must be counted. Its padding is blanks before "{}", which is still valid JSON, leaving
    // size as the only reason to fail. Other paths, such as the package, get the huge announcement
    // with no body.
    test::ScriptedServer server([&](const test::SeenRequest& request, test::Connection& c) {
        if (request.target == "/huge.json")
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000000000\r\n\r\n{}");
        else if (request.target == "/endless.json")
            c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(70 * 1024, ' ') + "{}");
        else if (request.target == "/offer.json")
            c.send(test::http_response(200, {}, test::manifest("1.0.6", package_url, key.sign("x", "version:1.0.6 file:pos-1.0.6.tar.gz"))));
        else
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000000000\r\n\r\n");
        c.close();
    });
    // The handler holds package_url by reference because the address is known only once the server
    // exists. It is filled in before a host starts and can ask for /offer.json.
    package_url = server.url("/pos-1.0.6.tar.gz");
    auto env_for = [&](const char* manifest) {
        return std::map<std::string, std::string>{{"QPOS_TEST_UPDATE_ENDPOINT", server.url(manifest)},
                                                  {"QPOS_TEST_UPDATE_PUBKEY", key.public_key()}};
    };
    for (const char* manifest : {"/huge.json", "/endless.json"}) {
        HeadlessHost host(env_for(manifest));
        EXPECT_EQ(dump_json(host.call("update_check")["err"]),
                  R"({"code":"UPDATE_CHECK_FAILED","message":"the update manifest is larger than 64 KiB"})")
            << manifest;
        // After the failure the same process must still answer and then leave with status 0.
        EXPECT_EQ(host.call("app_info")["ok"]["version"], "1.0.5");
        EXPECT_EQ(host.finish(), 0);
    }
    // The oversized package is reached only from an installation folder; elsewhere the install is
    // refused before the download.
    InstallFolder folder;
    HeadlessHost host(env_for("/offer.json"), folder.executable());
    EXPECT_EQ(dump_json(host.call("update_install", install_args())["err"]),
              R"({"code":"UPDATE_INSTALL_FAILED","message":"the update package is larger than 524288 KiB"})");
    EXPECT_EQ(host.call("app_info")["ok"]["version"], "1.0.5");
    EXPECT_EQ(host.finish(), 0);
}

TEST(UpdateBridge, InstallsVerifiedPackageAndRestartsIntoIt) {
    test::PrivateKeyring keyring;
    UpdateServer server;
    SigningKey key;
    InstallFolder folder;
    const auto package = test::newer_package("1.0.6", 1000000);
    publish(server, key, "1.0.6", "1.0.6", package, {.announce_size = true, .piece = 4096});

    auto env = updater_env(server, key);
    for (auto& [k, v] : keyring.env()) env[k] = v;
    HeadlessHost host(env, folder.executable());
    // The database has to be open here, which is why the private keyring's variables were added to
    // the environment.
    ASSERT_EQ(host.call("startup_status")["ok"]["ok"], true);
    host.call("db_query", {{"sql", "CREATE TABLE kept(x)"}, {"params", Json::array()}});
    host.call("db_query", {{"sql", "INSERT INTO kept VALUES (1)"}, {"params", Json::array()}});
    auto wal = host.data_home() / "com.quillmere.pos" / "pos.db-wal";
    // The write-ahead log must hold something now, or finding it empty after the update would
    // prove nothing.
    ASSERT_GT(std::filesystem::file_size(wal), 0u);

    auto started = std::chrono::steady_clock::now();
    // Only sent, not awaited: the process that takes this request is replaced, so success shows in
    // the version answered afterwards.
    host.send("update_install", install_args());
    auto answer = wait_for_version(host, "1.0.6");
    ASSERT_FALSE(answer.is_null());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // Only the folder root is resolved. Resolving the whole path would follow "current" into
    // app-1.0.6, while the host is expected to report the path through the link.
    EXPECT_EQ(answer["exe"], (std::filesystem::canonical(folder.root()) / "current" / "pos-headless").string());
    EXPECT_EQ(folder.current_target(), "app-1.0.6");
    // The previous version stays beside the new one; only the link moves.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"app-1.0.5", "app-1.0.6", "current"}));
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);  // checkpointed before the switch
    // The pipes outlive the switch and the host object kept the old process's lines, so its
    // progress can still be read here.
    expect_known_size_steps(progress_of(host), package.size());
}

TEST(UpdateBridge, InstallsWithoutAnnouncedSizeOrOpenDatabase) {
    TempDir scratch;
    UpdateServer server;
    SigningKey key;
    InstallFolder folder;
    const auto package = test::newer_package("1.0.7", 1000000);
    publish(server, key, "1.0.7", "1.0.7", package, {.announce_size = false, .piece = 4096});

    HeadlessHost host(without_database(updater_env(server, key), scratch), folder.executable());
    // Confirms that the database really is closed, so the install below shows that updating does
    // not depend on it.
    ASSERT_EQ(host.call("startup_status")["ok"]["ok"], false);
    host.send("update_install", install_args());
    ASSERT_FALSE(wait_for_version(host, "1.0.7").is_null());
    EXPECT_EQ(folder.current_target(), "app-1.0.7");

    auto messages = progress_of(host);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(dump_json(messages.back()), R"({"phase":"install"})");
    messages.pop_back();
    // Without a known total, a message comes per 262,144 bytes. A package of 1,000,100 bytes gives
    // three, and the remaining 213,668 bytes pass without one.
    ASSERT_EQ(messages.size(), package.size() / 262144);  // none for the last partial stretch
    std::uint64_t last = 0;
    for (const auto& m : messages) {
        EXPECT_TRUE(m["total"].is_null());
        EXPECT_GE(m["downloaded"].get<std::uint64_t>() - last, 262144u);
        last = m["downloaded"].get<std::uint64_t>();
    }
}

TEST(UpdateBridge, RefusesPackagesThatFailTheirSignatureBeforeInstalling) {
    UpdateServer server;
    SigningKey key, other;
    InstallFolder folder;
    // One host serves all the cases, so each refusal must also leave it able to take the next
    // install.
    HeadlessHost host(updater_env(server, key), folder.executable());

    const auto package = test::newer_package("1.0.6", 300000);
    auto tampered = package;
    // Flips a single bit in the middle; the size stays the same, and the signature below is made
    // over the untouched bytes.
    tampered[tampered.size() / 2] ^= 0x40;
    // An older package with a genuine signature from the right key. It is offered under the new
    // name and version, so only the version inside the signed comment gives it away.
    const auto old = test::newer_package("1.0.4");
    const std::string name = "pos-1.0.6.tar.gz";
    const std::string comment = "version:1.0.6 file:" + name;
    struct Case {
        std::string what, bytes, signature, failure;
        bool downloads;
    };
    const Case cases[] = {
        {"tampered", tampered, key.sign(package, comment), "the package signature does not match the update key", true},
        {"wrong key", package, other.sign(package, comment), "the package was signed with another key", true},
        {"rolled back", old, key.sign(old, "version:1.0.4 file:" + name), "the package is signed as version 1.0.4, not 1.0.6", true},
        {"unsigned", package, "", "the update carries no signature", false},
    };
    // Every case gets a new channel, 101 to 104, because messages of earlier cases remain in the
    // host object's history.
    long long channel = 100;
    for (const auto& c : cases) {
        server.set_package(name, c.bytes);
        server.set_manifest(test::manifest("1.0.6", server.package_url(name), c.signature));
        auto reply = host.call("update_install", install_args(++channel));
        EXPECT_EQ(dump_json(reply["err"]), R"({"code":"UPDATE_INSTALL_FAILED","message":")" + c.failure + R"("})") << c.what;
        auto messages = progress_of(host, channel);
        // A missing signature shows in the manifest, so nothing is downloaded; the other three can
        // be judged only once the package has arrived.
        EXPECT_EQ(!messages.empty(), c.downloads) << c.what;
        // No case may get as far as the install phase.
        for (const auto& m : messages) EXPECT_EQ(m["phase"], "download") << c.what;
        EXPECT_EQ(folder.current_target(), "app-1.0.5") << c.what;
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"app-1.0.5", "current"})) << c.what;
        EXPECT_EQ(host.call("app_info")["ok"]["version"], "1.0.5") << c.what;
    }
}

TEST(UpdateBridge, ASignedPackageOfTooManyEntriesIsRefusedAndRemoved) {
    UpdateServer server;
    SigningKey key;
    InstallFolder folder;
    std::vector<test::PackageEntry> entries = {test::file_entry("pos-headless", test::answering_script("1.0.6"), 0755)};
    // With the executable already in the list, this makes exactly one entry more than the limit.
    // The signature is valid, so the count alone causes the refusal.
    for (std::size_t i = 0; i < update::unpacked_entry_limit; ++i) entries.push_back(test::file_entry("n" + std::to_string(i), ""));
    publish(server, key, "1.0.6", "1.0.6", test::make_package(entries));
    HeadlessHost host(updater_env(server, key), folder.executable());

    auto reply = host.call("update_install", install_args(), "main");
    EXPECT_EQ(dump_json(reply["err"]), R"({"code":"UPDATE_INSTALL_FAILED","message":"the package holds more than 10000 entries"})");
    EXPECT_EQ(folder.current_target(), "app-1.0.5");
    // No app-1.0.6 or other leftover may remain in the folder after the refusal.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"app-1.0.5", "current"}));
    EXPECT_EQ(host.call("app_info")["ok"]["version"], "1.0.5");
}

TEST(UpdateBridge, InstallRefusedOutsideAnInstallationFolder) {
    UpdateServer server;
    SigningKey key;
    publish(server, key, "1.0.6", "1.0.6", test::newer_package("1.0.6"));
    // No executable is given, so the host starts from its usual place rather than from an
    // installation folder.
    HeadlessHost host(updater_env(server, key));
    auto err = host.call("update_install", install_args())["err"];
    EXPECT_EQ(err["code"], "UPDATE_INSTALL_FAILED");
    EXPECT_NE(err["message"].get<std::string>().find("not started from an installation folder"), std::string::npos);
    // The refusal comes before the download, although a valid newer package is on offer.
    EXPECT_EQ(server.package_requests(), 0);
}

}  // namespace
}  // namespace qpos
