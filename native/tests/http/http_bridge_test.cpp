/*
 * Drives the HTTP commands through a headless host: a test calls a command by name with JSON
 * arguments and compares the JSON reply, while scripted servers play the far end and record what
 * reached them. A reply carries its result under `ok` or its failure under `err`. A request
 * refused by a rule gives an object with a code and a message, while arguments that cannot be
 * decoded give a plain string. Streamed lines travel apart from the reply, as messages on a
 * numbered channel.
 */
#include <gtest/gtest.h>

#include "http/private_secret_service.hpp"
#include "http/scripted_server.hpp"
#include "support/test_support.hpp"

namespace qpos::test {
namespace {

Json get(const std::string& url) { return Json{{"method", "GET"}, {"url", url}}; }

// Keeps the host's order. Lines without a `channel` key are skipped before the lookup, because
// indexing a const JSON object by a missing key is not allowed.
std::vector<Json> channel_messages(HeadlessHost& host, int channel) {
    std::vector<Json> out;
    for (const auto& line : host.other_lines())
        if (line.contains("channel") && line["channel"] == channel) out.push_back(line["message"]);
    return out;
}

TEST(HttpBridge, RequestAndStreamedLinesThroughTheHost) {
    std::string lines;
    // The last line ends in a newline too, so all 1200 are complete. The count is chosen to give
    // two full batches of 500 and a short one of 200.
    for (int i = 0; i < 1200; ++i) lines += "{\"sku\":" + std::to_string(i) + "}\n";
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        if (req.target == "/lines") c.send(http_response(200, {{"X-Catalog-Count", "1200"}}, lines));
        else c.send(http_response(201, {{"X-Request-Id", "abc"}, {"Server", "scripted"}}, "{\"ok\":true}"));
    });
    HeadlessHost host;

    // The method is given in lower case on purpose; the command has to accept it.
    auto reply = host.call("http_request", {{"request", {{"method", "post"}, {"url", server.url("/x")}, {"body", "{}"}}}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["status"], 201);
    // The server also sent `Server`, which must not reach the page, and the name that does comes
    // back in lower case.
    EXPECT_EQ(reply["ok"]["headers"], Json({{"x-request-id", "abc"}}));
    EXPECT_EQ(reply["ok"]["body"], "{\"ok\":true}");
    EXPECT_EQ(server.requests().at(0).header("user-agent"), "Quillmere-POS/1.0.5");

    // The channel number in `onLines` is the one the batches are written under; the reply itself
    // is matched by `id`.
    auto id = host.send("http_stream_lines", {{"request", get(server.url("/lines"))}, {"onLines", {{"__channel", 7}}}});
    auto streamed = host.reply(id);
    ASSERT_TRUE(streamed.contains("ok")) << streamed.dump();
    EXPECT_EQ(streamed["ok"]["lines"], 1200);
    // The byte count includes the newlines, although the delivered lines do not.
    EXPECT_EQ(streamed["ok"]["bytes"], lines.size());
    // Every batch was written out before the reply.
    auto batches = channel_messages(host, 7);
    // A hard stop, since the checks below index into the batches.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 500u);
    EXPECT_EQ(batches[2].size(), 200u);
    EXPECT_EQ(batches[2][199], "{\"sku\":1199}");
}

// The cases need the `s` suffix: a plain literal turned into a string would end at its first NUL
// byte.
TEST(HttpBridge, BodyAsBase64CarriesBinaryAnswersByteForByte) {
    using namespace std::string_literals;
    // Bytes that are not UTF-8 (a PNG signature, a lone continuation byte, NUL) and every padding length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x89PNG\r\n\x1a\n\x00\x80\xff"s, "iVBORw0KGgoAgP8="},
        {"\xff"s, "/w=="},
        {"\xfe\xff"s, "/v8="},
        {"\xc3\x28\x00"s, "wygA"},
        {""s, ""},
    };
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        if (req.target == "/huge") {
            // Declares 16 MiB plus one byte, 16777217, and sends no body, so the refusal has to
            // come from the announced length.
            c.send("HTTP/1.1 200 Scripted\r\nContent-Type: image/png\r\nContent-Length: " +
                   std::to_string((16u << 20) + 1) + "\r\n\r\n");
            return;
        }
        // The path is the index into `cases`: "/1" answers with the single byte 0xFF.
        auto index = std::stoul(req.target.substr(1));
        c.send(http_response(200, {{"Content-Type", "image/png"}}, cases.at(index).first));
    });
    HeadlessHost host;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto reply = host.call("http_request", {{"request", get(server.url("/" + std::to_string(i)))},
                                                {"bodyEncoding", "base64"}});
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        EXPECT_EQ(reply["ok"]["body"], cases[i].second) << i;
        EXPECT_EQ(reply["ok"]["headers"], Json({{"content-type", "image/png"}}));
        EXPECT_EQ(reply["ok"]["status"], 200);
    }

    // Without the argument, or with "text", the body stays text with bad bytes replaced.
    auto plain = host.call("http_request", {{"request", get(server.url("/1"))}});
    // The lone 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(plain["ok"]["body"], "\xef\xbf\xbd") << plain.dump();
    auto text = host.call("http_request", {{"request", get(server.url("/1"))}, {"bodyEncoding", "text"}});
    EXPECT_EQ(text["ok"]["body"], "\xef\xbf\xbd") << text.dump();

    // The size cap holds whatever the encoding.
    auto huge = host.call("http_request", {{"request", get(server.url("/huge"))}, {"bodyEncoding", "base64"}});
    EXPECT_EQ(huge["err"], Json({{"code", "HTTP_TOO_LARGE"}, {"message", "the answer is larger than the allowed size"}}));

    auto unknown = host.call("http_request", {{"request", get(server.url("/1"))}, {"bodyEncoding", "hex"}})["err"];
    EXPECT_EQ(unknown, "invalid args `bodyEncoding` for command `http_request`: expected \"text\" or \"base64\"");
}

// No server is needed here, because each call has to fail before anything is sent.
TEST(HttpBridge, UndecodableRecordIsABridgeFailure) {
    HeadlessHost host;
    EXPECT_EQ(host.call("http_request", Json::object())["err"], "command http_request missing required key request");
    auto bad = host.call("http_request", {{"request", {{"method", 5}, {"url", "https://shop.example/"}}}})["err"];
    // Checked first because `get<std::string>` throws on any other JSON type.
    ASSERT_TRUE(bad.is_string()) << bad.dump();
    EXPECT_TRUE(bad.get<std::string>().starts_with("invalid args `request` for command `http_request`")) << bad;
    EXPECT_EQ(host.call("http_stream_lines", {{"request", get("https://shop.example/")}})["err"],
              "command http_stream_lines missing required key onLines");
    // This record decodes well and is refused by a rule instead, hence the object with a code.
    EXPECT_EQ(host.call("http_request", {{"request", {{"method", "HEAD"}, {"url", "https://shop.example/"}}}})["err"],
              Json({{"code", "HTTP_METHOD"}, {"message", "only GET, POST, PUT, PATCH and DELETE are allowed"}}));
}

TEST(HttpBridge, DeviceCredentialsComeFromThePairedVault) {
    // Declared before the host, so it is destroyed after it and the keyring stays up for as long
    // as the host runs.
    PrivateSecretService keyring;
    ScriptedServer server([](const SeenRequest&, Connection& c) { c.send(http_response(200, {}, "{}")); });
    ScriptedServer other([](const SeenRequest&, Connection& c) { c.send(http_response(200, {}, "{}")); });
    // Not token-shaped, so the log's redaction could not hide them either.
    const std::string key = "key-7f3a-\"91\"", token = "tok-55e2-aa";
    HeadlessHost host(keyring.env());

    // The origin is stored with a trailing slash, yet the requests below must still match it.
    auto paired = host.call("secret_store_pairing", {{"pairing", {{"origin", server.origin() + "/"},
                                                                  {"deviceId", "till-1"},
                                                                  {"deviceKey", key},
                                                                  {"deviceToken", token}}}});
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();

    Json heartbeat = {{"method", "POST"}, {"url", server.url("/api/v1/heartbeat")}, {"auth", "device"}, {"body", "{}"}};
    ASSERT_TRUE(host.call("http_request", {{"request", heartbeat}}).contains("ok"));
    // The raw string holds the placeholder, not the key. Without `auth`, this request must carry
    // no device token header.
    Json refresh = {{"method", "POST"},
                    {"url", server.url("/api/v1/devices/token")},
                    {"body", R"({"device_id":"till-1","key":"{{secret:device_key}}"})"}};
    ASSERT_TRUE(host.call("http_request", {{"request", refresh}}).contains("ok"));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("x-device-id"), "till-1");
    EXPECT_EQ(seen[0].header("x-device-token"), token);
    // Parsing the body shows that the quotes in the key were escaped when it was filled in.
    EXPECT_EQ(Json::parse(seen[1].body)["key"], key);
    EXPECT_EQ(seen[1].count("x-device-token"), 0);

    // Another server on this machine is another origin: it gets nothing.
    Json elsewhere = heartbeat;
    elsewhere["url"] = other.url("/api/v1/heartbeat");
    EXPECT_EQ(host.call("http_request", {{"request", elsewhere}})["err"],
              Json({{"code", "HTTP_NO_CREDENTIALS"}, {"message", "this machine is not paired with that server"}}));
    Json refresh_elsewhere = refresh;
    refresh_elsewhere["url"] = other.url("/api/v1/devices/token");
    EXPECT_EQ(host.call("http_request", {{"request", refresh_elsewhere}})["err"]["code"], "HTTP_SECRET");
    // A refused request must not be sent at all, not even without its credentials.
    EXPECT_TRUE(other.requests().empty());

    // Unpairing takes effect on the next request.
    ASSERT_TRUE(host.call("secret_clear_pairing").contains("ok"));
    EXPECT_EQ(host.call("http_request", {{"request", heartbeat}})["err"]["code"], "HTTP_NO_CREDENTIALS");

    // The host is finished before its log is read.
    EXPECT_EQ(host.finish(), 0);
    auto log = read_file(host.data_home() / "com.quillmere.pos" / "logs" / "pos.log");
    // Proves that the log was written; on an empty file the two checks below would pass for
    // nothing.
    EXPECT_NE(log.find("starting"), std::string::npos);
    // Searches for a fragment, because the quotes in the key might be logged in escaped form.
    EXPECT_EQ(log.find("7f3a"), std::string::npos) << log;
    EXPECT_EQ(log.find("55e2"), std::string::npos) << log;
}

}  // namespace
}  // namespace qpos::test
