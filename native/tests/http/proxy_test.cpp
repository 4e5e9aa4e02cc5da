/*
 * Checks the proxy's rules without a server: JSON text is decoded into a request,
 * `build_proxy_request` applies the rules with credentials read from an in-memory vault, and the
 * prepared request or the error is compared. `prepare` is the usual way through these steps, and
 * tests change the vault's entries beforehand to bring about missing or unreadable credentials.
 * The remaining tests call the decoder, the error mapping, the address parser and the UTF-8 repair
 * directly.
 */
#include <gtest/gtest.h>

#include "http/fake_vault.hpp"
#include "http/proxy.hpp"
#include "http/utf8.hpp"

namespace qpos::http {
namespace {

// In milliseconds: the first value applies when the request names no timeout, the second is the
// longest one allowed.
constexpr TimeoutBounds bounds{20'000, 120'000};

// Makes a new proxy for each call. Its reader points at `vault`, which must outlive the call, so
// changes made to the entries between calls are seen. The text must decode; what comes back as an
// error is a refusal by the rules.
Result<PreparedRequest> prepare(FakeVault& vault, const std::string& json, TimeoutBounds b = bounds) {
    HttpProxy proxy("Quillmere-POS/1.0.5", vault.reader());
    auto request = decode_http_request(Json::parse(json));
    EXPECT_TRUE(request) << json << ": " << request.error();
    return proxy.build_proxy_request(*request, b);
}

std::string header(const PreparedRequest& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "<none>";
}

// `code` is a view, so the text it points to must outlive the table.
struct Refusal {
    std::string request;
    std::string_view code;
    std::string message;
};

// GoogleTest finds this by argument lookup and shows the request in its output; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.request; }

class ProxyRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(ProxyRefusals, FailWithCodeAndMessage) {
    FakeVault vault;
    auto r = prepare(vault, GetParam().request);
    // Stops here on success, since there is then no error to read below.
    ASSERT_FALSE(r) << GetParam().request;
    EXPECT_EQ(r.error().code, GetParam().code) << GetParam().request;
    EXPECT_EQ(r.error().message, GetParam().message) << GetParam().request;
}

// Texts that are expected in more than one place below.
const std::string only_five = "only GET, POST, PUT, PATCH and DELETE are allowed";
const std::string https_only = "only https is allowed (plain http only to this machine)";
const std::string no_userinfo = "an address must not contain a user name or password";
const std::string not_that_server = "this machine is not paired with that server";

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyRefusals,
    testing::Values(
        Refusal{R"({"method":"HEAD","url":"https://shop.example/"})", err_method, only_five},
        Refusal{R"({"method":"options","url":"https://shop.example/"})", err_method, only_five},
        Refusal{R"({"method":"GE T","url":"https://shop.example/"})", err_method, "unknown method"},
        Refusal{R"({"method":"","url":"https://shop.example/"})", err_method, "unknown method"},
        Refusal{R"({"method":"GET","url":"https://user@shop.example/"})", err_url, no_userinfo},
        Refusal{R"({"method":"GET","url":"https://:pw@shop.example/"})", err_url, no_userinfo},
        Refusal{R"({"method":"GET","url":"http://192.168.1.5/api"})", err_url, https_only},
        Refusal{R"({"method":"GET","url":"ftp://shop.example/"})", err_url, https_only},
        Refusal{R"({"method":"GET","url":"http://127.0.0.1.evil.example/"})", err_url, https_only},
        Refusal{R"({"method":"GET","url":"http://localhost.evil.example/"})", err_url, https_only},
        Refusal{R"({"method":"GET","url":"https://shop.example/","headers":{"Authorization":"x"}})", err_header,
                "the header authorization cannot be set from the page"},
        Refusal{R"({"method":"GET","url":"https://shop.example/","headers":{"Accept":"a\tb"}})", err_header,
                "the value of accept is not plain printable ASCII"},
        Refusal{R"({"method":"GET","url":"https://shop.example/","headers":{"x-store-slug":"cửa hàng"}})",
                err_header, "the value of x-store-slug is not plain printable ASCII"},
        // Names are checked in ascending order of their names as given.
        Refusal{R"({"method":"GET","url":"https://shop.example/","headers":{"b-bad":"1","A-Bad":"2"}})", err_header,
                "the header a-bad cannot be set from the page"},
        Refusal{R"({"method":"GET","url":"https://shop.example/","auth":"Device"})", err_auth,
                "unknown authentication kind"},
        Refusal{R"({"method":"GET","url":"https://shop.example/","auth":""})", err_auth, "unknown authentication kind"},
        Refusal{R"({"method":"GET","url":"https://other.example/","auth":"device"})", err_no_credentials, not_that_server},
        Refusal{R"({"method":"GET","url":"https://shop.example:8443/","auth":"device"})", err_no_credentials,
                not_that_server},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token","body":"{\"k\":\"{{secret:device_token}}\"}"})",
                err_secret, "only the device key can be referenced"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token","body":"{{secret:device_key}}{{secret:x}}"})",
                err_secret, "only the device key can be referenced"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token/more","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/echo;/devices/token","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token;x","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token?v=2","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices/token?","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/echo/api/v1/devices/token","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/devices/token","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://shop.example/api/v1/devices%2Ftoken","body":"{{secret:device_key}}"})",
                err_secret, "the device key can only be sent to the token endpoint"},
        Refusal{R"({"method":"POST","url":"https://other.example/api/v1/devices/token","body":"{{secret:device_key}}"})",
                err_secret, "the device key only goes to the server this machine was paired with"},
        Refusal{R"({"method":"GET","url":"https://shop.example/api/v1/devices/token","body":"{{secret:device_key}}"})",
                err_method, "a GET has no body"},
        Refusal{R"({"method":"GET","url":"https://shop.example/","body":""})", err_method, "a GET has no body"}));

TEST(ProxyRules, UrlParseFailureNamesTheParserText) {
    FakeVault vault;
    // In turn: no address at all, a port above 65535, and an address without a scheme.
    for (auto url : {"not an address", "https://shop.example:99999/", "//shop.example/"}) {
        auto r = prepare(vault, Json{{"method", "GET"}, {"url", url}}.dump());
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().code, err_url);
        EXPECT_TRUE(r.error().message.starts_with("not a valid address: ")) << r.error().message;
        // Something must follow the prefix, so that the parser's own reason is not lost.
        EXPECT_GT(r.error().message.size(), std::string("not a valid address: ").size());
    }
}

TEST(ProxyRules, MethodUrlAndHeaderCases) {
    FakeVault vault;
    auto patch = prepare(vault, R"({"method":"patch","url":"https://shop.example/x","body":"{}"})").value();
    EXPECT_EQ(patch.method, "PATCH");

    // Plain http is allowed to the whole 127.x.x.x range, to localhost in any case, to names under
    // .localhost and to [::1]. The last entry shows that https needs no such exception.
    for (auto url : {"http://127.0.0.1:9/", "http://127.200.3.4/", "http://localhost/", "http://LOCALHOST:8080/x",
                     "http://till.localhost:8080/", "http://[::1]:3000/", "https://shop.example/"})
        EXPECT_TRUE(prepare(vault, Json{{"method", "GET"}, {"url", url}}.dump())) << url;

    auto headers = prepare(vault, R"({"method":"GET","url":"https://shop.example/","headers":
        {"X-Store-Slug":"main","Accept":"application/json","accept-language":"vi","X-Device-Id":"page-id"}})").value();
    // The names are sorted as the page wrote them and lowered afterwards. Capitals sort before
    // small letters, so Accept, X-Device-Id and X-Store-Slug come ahead of accept-language.
    // Without `auth`, a page may set x-device-id itself.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"accept", "application/json"}, {"x-device-id", "page-id"}, {"x-store-slug", "main"}, {"accept-language", "vi"}};
    EXPECT_EQ(headers.headers, expected);

    // 512 characters is the longest value accepted; one more gives the same message as an
    // unprintable character.
    std::string longest(512, 'a');
    EXPECT_TRUE(prepare(vault, Json{{"method", "GET"}, {"url", "https://shop.example/"}, {"headers", {{"x-request-id", longest}}}}.dump()));
    auto too_long = prepare(vault, Json{{"method", "GET"}, {"url", "https://shop.example/"}, {"headers", {{"x-request-id", longest + "a"}}}}.dump());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "the value of x-request-id is not plain printable ASCII");

    // A null body counts as no body, unlike the empty string refused in the table.
    EXPECT_TRUE(prepare(vault, R"({"method":"GET","url":"https://shop.example/","body":null})"));
}

TEST(ProxyRules, DeviceCredentialsGoOnlyToThePairedOrigin) {
    FakeVault vault;
    // The address is compared in its normalised form.
    auto r = prepare(vault, R"({"method":"GET","url":"https://SHOP.example:443/api/v1/x","auth":"device",
                                "headers":{"X-Device-Id":"forged","accept":"*/*"}})").value();
    // The vault's id replaces the page's forged one instead of being added next to it, so the
    // server sees a single x-device-id.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"accept", "*/*"}, {"x-device-id", "dev-7"}, {"x-device-token", "tok-secret-1"}};
    EXPECT_EQ(r.headers, expected);
    // The text keeps the explicit :443 and only the host is lowered. The match with the paired
    // origin works because the origin leaves out the default port.
    EXPECT_EQ(r.url.text, "https://shop.example:443/api/v1/x");

    // A local server paired over plain http.
    vault.entries["server_origin"] = "http://127.0.0.1:8080";
    EXPECT_TRUE(prepare(vault, R"({"method":"GET","url":"http://127.0.0.1:8080/x","auth":"device"})"));
    // The port is part of the origin: 8081 is not the server paired on 8080.
    auto other_port = prepare(vault, R"({"method":"GET","url":"http://127.0.0.1:8081/x","auth":"device"})");
    ASSERT_FALSE(other_port);
    EXPECT_EQ(other_port.error().message, not_that_server);

    // `change` damages a fresh vault, and `message` is the refusal that this must lead to.
    struct Case {
        std::function<void(FakeVault&)> change;
        std::string message;
    };
    // An entry that cannot be read gives the same message as a missing one, so the store's error
    // does not show here. The case that removes both token and id reports the token, which fixes
    // the order of the two checks.
    std::vector<Case> cases = {
        {[](FakeVault& v) { v.entries.erase("server_origin"); }, not_that_server},
        {[](FakeVault& v) { v.failing.insert("server_origin"); }, not_that_server},
        {[](FakeVault& v) { v.entries.erase("device_token"); v.entries.erase("device_id"); }, "there is no device token"},
        {[](FakeVault& v) { v.failing.insert("device_token"); }, "there is no device token"},
        {[](FakeVault& v) { v.entries.erase("device_id"); }, "there is no device id"},
    };
    for (const auto& c : cases) {
        // A new vault for each case, so that one removal does not carry over into the next.
        FakeVault v;
        c.change(v);
        auto refused = prepare(v, R"({"method":"POST","url":"https://shop.example/api/v1/sync/push","auth":"device","body":"{}"})");
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error().code, err_no_credentials);
        EXPECT_EQ(refused.error().message, c.message);
    }
}

TEST(ProxyRules, DeviceKeyPlaceholderFilledForTheTokenEndpointOnly) {
    FakeVault vault;
    // The key is k"ey\1: both the quote and the backslash need escaping inside a JSON string.
    vault.entries["device_key"] = "k\"ey\\1";
    auto r = prepare(vault, R"({"method":"POST","url":"https://shop.example/api/v1/devices/token",
                                "body":"{\"key\":\"{{secret:device_key}}\",\"again\":\"{{secret:device_key}}\"}"})").value();
    // Both occurrences are filled, each with the key in its escaped form.
    EXPECT_EQ(*r.body, R"({"key":"k\"ey\\1","again":"k\"ey\\1"})");
    EXPECT_EQ(Json::parse(*r.body)["key"], "k\"ey\\1");

    // Without the colon, "{{secret" is ordinary text. It passes unchanged, even to a path that may
    // not receive the key.
    std::string plain = R"({"note":"{{secret without colon","x":"{{secret"})";
    auto untouched = prepare(vault, Json{{"method", "POST"}, {"url", "https://shop.example/a"}, {"body", plain}}.dump()).value();
    EXPECT_EQ(*untouched.body, plain);

    std::string token_call = R"({"method":"POST","url":"https://shop.example/api/v1/devices/token","body":"{{secret:device_key}}"})";
    // A key that is absent means the machine is not paired.
    FakeVault missing;
    missing.entries.erase("device_key");
    auto absent = prepare(missing, token_call);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, err_no_credentials);
    EXPECT_EQ(absent.error().message, "this machine is not paired");

    // A key that cannot be read is reported with the store's own code and text, unlike an
    // unreadable origin or token. The error code is the same in both cases.
    FakeVault locked;
    locked.failing.insert("device_key");
    auto failed = prepare(locked, token_call);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, err_no_credentials);
    EXPECT_EQ(failed.error().message, "VAULT_STORE: the keyring is locked");
}

TEST(ProxyRules, TimeoutIsClampedToTheCommandsBounds) {
    FakeVault vault;
    struct Case {
        std::string timeout;
        TimeoutBounds bounds;
        long long ms;
    };
    // The floor is one second, so 0 and 999 both become 1000, and 5000 lies within the bounds and
    // stays. With the first bounds null gives 20,000 and ten million is cut to 120,000. The other
    // pair, 15 minutes and one hour, shows that the limits come from the caller.
    for (const auto& c : std::vector<Case>{{"0", bounds, 1000},
                                           {"999", bounds, 1000},
                                           {"5000", bounds, 5000},
                                           {"null", bounds, 20'000},
                                           {"10000000", bounds, 120'000},
                                           {"null", {900'000, 3'600'000}, 900'000},
                                           {"10000000", {900'000, 3'600'000}, 3'600'000}}) {
        // The timeout is pasted in as raw JSON, so that null can stand where a number would.
        auto r = prepare(vault, R"({"method":"GET","url":"https://shop.example/","timeout_ms":)" + c.timeout + "}", c.bounds);
        EXPECT_EQ(r.value().timeout.count(), c.ms) << c.timeout;
    }
}

TEST(ProxyRules, JsonContentTypeOnlyWhenABodyHasNone) {
    FakeVault vault;
    auto json = prepare(vault, R"({"method":"POST","url":"https://shop.example/a","body":"{}","headers":{"accept":"*/*"}})").value();
    // The added header comes after those from the page, hence `back()`.
    EXPECT_EQ(json.headers.back(), (std::pair<std::string, std::string>{"content-type", "application/json"}));
    auto own = prepare(vault, R"({"method":"PUT","url":"https://shop.example/a","body":"x=1","headers":{"Content-Type":"text/plain"}})").value();
    // The page's Content-Type is recognised whatever its case, so no second one is added.
    EXPECT_EQ(own.headers.size(), 1u);
    EXPECT_EQ(header(own, "content-type"), "text/plain");
    auto none = prepare(vault, R"({"method":"DELETE","url":"https://shop.example/a"})").value();
    // A DELETE without a body gets no content type.
    EXPECT_TRUE(none.headers.empty());
}

TEST(ProxyRules, LocalhostNamesGetAClientOfTheirOwn) {
    FakeVault vault;
    // One proxy serves all three requests, because the clients are compared with each other;
    // `prepare` would make a new proxy each time.
    HttpProxy proxy("Quillmere-POS/1.0.5", vault.reader());
    auto get = [&](std::string url) {
        return proxy.build_proxy_request(decode_http_request(Json{{"method", "GET"}, {"url", url}}).value(), bounds).value();
    };
    auto a = get("https://shop.example/"), b = get("http://127.0.0.1:1/");
    auto pinned = get("http://till.localhost:1/");
    // A numeric loopback address shares the ordinary client; only the name under .localhost gets
    // another.
    EXPECT_EQ(a.client, b.client);
    EXPECT_NE(pinned.client, a.client);
}

TEST(HttpRequestRecord, ShapesThatCannotBeDecoded) {
    // Covers a record that is not an object, a missing method or url, and fields of the wrong
    // type. A timeout must be a whole number that is not negative.
    for (auto json : {R"([])", R"({"url":"https://a/"})", R"({"method":"GET"})", R"({"method":1,"url":"https://a/"})",
                      R"({"method":"GET","url":"https://a/","headers":{"accept":1}})",
                      R"({"method":"GET","url":"https://a/","headers":[]})",
                      R"({"method":"GET","url":"https://a/","timeout_ms":-1})",
                      R"({"method":"GET","url":"https://a/","timeout_ms":1.5})",
                      R"({"method":"GET","url":"https://a/","body":{}})",
                      R"({"method":"GET","url":"https://a/","auth":true})"}) {
        auto r = decode_http_request(Json::parse(json));
        EXPECT_FALSE(r) << json;
        // EXPECT does not stop the test, so the error is read only if there is one.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
    // For the optional fields null means the same as leaving them out, and an unknown key is
    // ignored.
    auto ok = decode_http_request(Json::parse(R"({"method":"GET","url":"https://a/","headers":null,"auth":null,
                                                   "body":null,"timeout_ms":null,"other":1})"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->timeout_ms);
    EXPECT_TRUE(ok->headers.empty());
}

TEST(ClientFailures, MapToCommandErrors) {
    struct Case {
        CURLcode code;
        std::string_view err;
        std::string message;
    };
    // A refused connection, a failed name lookup and a rejected certificate all give one code and
    // one fixed message. The client's own text gets through only for a malformed address and for
    // the failure without a code of its own.
    for (const auto& c : std::vector<Case>{{CURLE_OPERATION_TIMEDOUT, err_timeout, "the server did not answer in time"},
                                           {CURLE_COULDNT_CONNECT, err_connect, "could not reach the server"},
                                           {CURLE_COULDNT_RESOLVE_HOST, err_connect, "could not reach the server"},
                                           {CURLE_PEER_FAILED_VERIFICATION, err_connect, "could not reach the server"},
                                           {CURLE_URL_MALFORMAT, err_url, "curl text"},
                                           {CURLE_PARTIAL_FILE, err_failed, "curl text"}}) {
        auto e = map_http_error(ClientFailure{c.code, "curl text"});
        EXPECT_EQ(e.code, c.err) << c.code;
        EXPECT_EQ(e.message, c.message) << c.code;
    }
}

TEST(Addresses, OriginsAreNormalised) {
    struct Case {
        std::string url, origin, path;
    };
    for (const auto& c : std::vector<Case>{{" HTTPS://Shop.Example:443/ ", "https://shop.example", "/"},
                                           {"https://shop.example:8443/api", "https://shop.example:8443", "/api"},
                                           {"http://[0:0::1]:80/x", "http://[::1]", "/x"},
                                           {"http://127.1:8080/a/../devices/token", "http://127.0.0.1:8080", "/devices/token"},
                                           {"https://shop.example/a b", "https://shop.example", "/a%20b"}}) {
        auto u = parse_url(c.url);
        ASSERT_TRUE(u) << c.url << ": " << u.error();
        EXPECT_EQ(u->origin(), c.origin) << c.url;
        EXPECT_EQ(u->path, c.path) << c.url;
    }
    // With no port in the address, the scheme decides.
    EXPECT_EQ(parse_url("http://till.localhost/").value().effective_port(), 80);
    EXPECT_EQ(parse_url("https://till.localhost/").value().effective_port(), 443);
}

TEST(LossyUtf8, EachInvalidSequenceBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // A cut-off sequence such as E2 82 gives one replacement, and the "x" after it survives. Bytes
    // that cannot belong together count one by one: the surrogate ED A0 80 gives three, the
    // overlong C0 AF two, and F4 90 80 80, above U+10FFFF, four. The literal "a\xFF" is split from
    // "b" because the b would otherwise be read as another hex digit.
    for (const auto& c : std::vector<Case>{{"tiếng Việt", "tiếng Việt"},
                                           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                           {"a\xFF" "b", "a" + r + "b"},
                                           {"\xE2\x82", r},
                                           {"\xE2\x82x", r + "x"},
                                           {"\xED\xA0\x80", r + r + r},
                                           {"\xC0\xAF", r + r},
                                           {"\xF4\x90\x80\x80", r + r + r + r}}) {
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        // Taken whole, as an answer's body is, the text comes out the same.
        EXPECT_EQ(decode_utf8_lossy(std::string(c.in)), c.out) << testing::PrintToString(c.in);
    }
}

TEST(LossyUtf8, AWellFormedBodyTakenWholeKeepsItsBuffer) {
    // The extra mebibyte puts the text on the heap. A short string may live inside the object
    // itself, and its address would then change with a move.
    std::string body = "{\"name\":\"Nước mắm Nam Ngư\"}" + std::string(1 << 20, 'x');
    const char* buffer = body.data();
    std::string text = decode_utf8_lossy(std::move(body));
    // The same address means that a valid body was handed on without a copy.
    EXPECT_EQ(text.data(), buffer);
}

}  // namespace
}  // namespace qpos::http
