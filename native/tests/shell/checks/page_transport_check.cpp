// The page transport's pure parts: scheme, invoke key, message checks, replies.
#include <set>

#include <gtest/gtest.h>

#include "shell/page_transport.hpp"

namespace qpos::shell {
namespace {

// Has the shape new_invoke_key produces, 32 lowercase hex digits, so it can be spliced into JSON
// texts without escaping.
const std::string key = "00112233445566778899aabbccddeeff";

TEST(ShellTransport, OnlyTheAppOriginCounts) {
    // The leading slash is optional, and both forms give the same address.
    EXPECT_EQ(app_uri("index.html"), "qpos://app/index.html");
    EXPECT_EQ(app_uri("/index.html"), "qpos://app/index.html");
    // After the host the address may end or go on with a path, query and fragment.
    for (const char* uri : {"qpos://app/index.html", "qpos://app/", "qpos://app", "qpos://app/a/b?c#d"})
        EXPECT_TRUE(is_app_uri(uri)) << uri;
    for (const char* uri : {"", "about:blank", "file:///etc/passwd", "http://127.0.0.1/", "qpos://app.evil/",
                            "qpos://application/", "qpos://app@evil/", "qpos://app:1/", "qposx://app/", "QPOS://app/",
                            "data:text/html,x", "https://app/"})
        EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(ShellTransport, InvokeKeyIsFreshHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto k = new_invoke_key();
        // Must stop here on failure, since k is dereferenced below.
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->size(), 32u);
        EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos) << *k;
        seen.insert(*k);
    }
    // A set drops repeats, so 50 entries mean that no two keys were equal.
    EXPECT_EQ(seen.size(), 50u);
}

// The checks run in order: a JSON object, then the key, then the command name. A message with a
// wrong key therefore fails on the key. Absent or null args are read as an empty object, so a
// command needn't tell the three forms apart.
TEST(ShellTransport, MessagesAreCheckedBeforeAnythingRuns) {
    struct Case {
        std::string text;
        const char* failure;  // null: accepted
    } cases[] = {
        {R"({"key":")" + key + R"(","cmd":"app_info","args":{}})", nullptr},
        {R"({"key":")" + key + R"(","cmd":"app_info"})", nullptr},
        {R"({"key":")" + key + R"(","cmd":"app_info","args":null})", nullptr},
        {R"({"cmd":"app_info","args":{}})", "invalid message: wrong invoke key"},
        {R"({"key":"00112233445566778899aabbccddeefe","cmd":"app_info"})", "invalid message: wrong invoke key"},
        {R"({"key":")" + key + R"(0","cmd":"app_info"})", "invalid message: wrong invoke key"},
        {R"({"key":"","cmd":"app_info"})", "invalid message: wrong invoke key"},
        {R"({"key":7,"cmd":"app_info"})", "invalid message: wrong invoke key"},
        {R"({"key":")" + key + R"("})", "invalid message: no command name"},
        {R"({"key":")" + key + R"(","cmd":["app_info"]})", "invalid message: no command name"},
        {R"(["app_info"])", "invalid message: not a JSON object"},
        {R"({"key":)", "invalid message: not a JSON object"},
        {"", "invalid message: not a JSON object"},
    };
    for (auto& c : cases) {
        auto r = read_page_message(c.text, key);
        if (!c.failure) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(r->command, "app_info");
            EXPECT_EQ(r->args, Json::object());
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            // These failures are bare JSON strings, not objects with a code.
            EXPECT_EQ(r.error().value, Json(c.failure)) << c.text;
        }
    }
    // A channel reference inside args is passed on as it came; reading the message doesn't resolve
    // it.
    auto with_args = read_page_message(R"({"key":")" + key + R"(","cmd":"log_write","args":{"level":"info","ch":{"__channel":4}}})", key);
    ASSERT_TRUE(with_args.has_value());
    EXPECT_EQ(with_args->args["ch"]["__channel"], 4);
}

TEST(ShellTransport, EveryTextThePageHoldsIsReadAndItsOwnUnreadableCallsAnsweredWithACode) {
    // Ends just before the args value, so a case can append broken or deep args after a valid key
    // and command.
    const std::string head = R"({"key":")" + key + R"(","cmd":"db_query","args":)";
    // As the page's JSON.stringify writes a lone surrogate: the host reads it as U+FFFD.
    auto lone = read_page_message(head + R"({"sql":"SELECT ?1","params":["Nguy\ud800n","\udc00\ud83d\ude00"]}})", key);
    ASSERT_TRUE(lone.has_value());
    EXPECT_EQ(lone->args["params"], Json::parse(R"(["Nguy\ufffdn","\ufffd\ud83d\ude00"])"));

    // Unreadable text is answered with a code only if this run's key can still be found in it,
    // even when the key comes after cmd. 200 nested arrays exceed the limit of 128 although the
    // JSON is well formed.
    struct Case {
        std::string text;
        Json failure;
    } cases[] = {
        {head + R"({"sql":)", {{"code", "BRIDGE_UNREADABLE"}}},
        {head + R"({"params":)" + std::string(200, '[') + std::string(200, ']') + "}}",
         {{"code", "BRIDGE_UNREADABLE"}, {"message", "the call could not be read: it nests deeper than 128 levels"}}},
        // Without this run's key nothing more is told.
        {R"({"key":"00112233445566778899aabbccddeefe","cmd":"db_query","args":{"sql":)", "invalid message: not a JSON object"},
        {R"({"cmd":"db_query","key":")" + key + R"(","args":)" + std::string(200, '[') + std::string(200, ']') + "}",
         {{"code", "BRIDGE_UNREADABLE"}, {"message", "the call could not be read: it nests deeper than 128 levels"}}},
    };
    for (auto& c : cases) {
        auto r = read_page_message(c.text, key);
        ASSERT_FALSE(r.has_value()) << c.text;
        // A case without a message is one whose text is cut short. The detail after the fixed
        // opening words isn't pinned, so only the code and those words are compared.
        if (c.failure.is_object() && !c.failure.contains("message")) {
            EXPECT_EQ(r.error().value["code"], c.failure["code"]) << c.text;
            EXPECT_TRUE(r.error().value["message"].get<std::string>().starts_with("the call could not be read: "))
                << r.error().value;
        } else {
            EXPECT_EQ(r.error().value, c.failure) << c.text;
        }
    }
}

TEST(ShellTransport, RepliesAndDeliveries) {
    EXPECT_EQ(reply_text(Json{{"name", "Quillmere POS"}}), R"({"ok":{"name":"Quillmere POS"}})");
    // A null result still carries the ok key, so the page can tell it from a failure.
    EXPECT_EQ(reply_text(Json(nullptr)), R"({"ok":null})");
    // A bridge failure travels as a plain string, while a command error travels as an object with
    // code and message. The page has to handle both under err.
    EXPECT_EQ(reply_text(std::unexpected(bridge_failure("command x not found"))), R"({"err":"command x not found"})");
    EXPECT_EQ(reply_text(std::unexpected(Failure(new_command_error("DB_UNAVAILABLE", "the database is not open")))),
              R"({"err":{"code":"DB_UNAVAILABLE","message":"the database is not open"}})");
    // Invalid UTF-8 from the host never breaks the reply.
    EXPECT_EQ(reply_text(Json("a\xff")), "{\"ok\":\"a\xef\xbf\xbd\"}");

    EXPECT_EQ(deliver_text(channel_message(7, Json{{"kind", "line"}})), R"({"channel":7,"message":{"kind":"line"}})");
    // The payload is a text that happens to hold JSON. It's escaped and sent as a string, not
    // embedded as an object.
    EXPECT_EQ(deliver_text(event_message("display:update", "{\"mode\":\"idle\"}")),
              R"({"event":"display:update","payload":"{\"mode\":\"idle\"}"})");
    // Invalid UTF-8 from a device never breaks the message's text.
    EXPECT_EQ(deliver_text(channel_message(1, Json("a\xff"))), "{\"channel\":1,\"message\":\"a\xef\xbf\xbd\"}");
}

TEST(ShellTransport, ScriptCarriesLabelAndKeyAsJsonTexts) {
    auto script = page_script("customer-display", key);
    // The script holds the opening of a message as a string literal, key first and ending after
    // "cmd":. The key thus comes before anything in the call that could be unreadable.
    EXPECT_NE(script.find("const head = \"{\\\"key\\\":\\\"" + key + "\\\",\\\"cmd\\\":\";"), std::string::npos);
    EXPECT_NE(script.find("const label = \"customer-display\";"), std::string::npos);
    // WebKit offers a script message handler to the page under window.webkit.messageHandlers, so
    // the name qpos here must match the one the host registers.
    EXPECT_NE(script.find("window.webkit.messageHandlers.qpos"), std::string::npos);
    // A label can never break out of its string.
    auto odd = page_script("a\";alert(1);//", key);
    EXPECT_NE(odd.find(R"(const label = "a\";alert(1);//";)"), std::string::npos);
}

}  // namespace
}  // namespace qpos::shell
