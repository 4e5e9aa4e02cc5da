/*
 * Runs the HTTP client against scripted servers on loopback and checks what callers get back. A
 * Harness decodes a Json request, lets the proxy prepare it with values from a fake vault, and
 * passes it to exchange_request for a whole answer or to exchange_stream_lines, which hands
 * batches of lines to a Channel. The servers write raw bytes, so a test can stall, cut or overfill
 * an answer at a chosen point and afterwards look at the requests and connections the server saw.
 * Vault entries and environment variables are set before the request that depends on them. Most
 * limits are tested from both sides, or with numbers that show which of two limits ended the
 * transfer.
 */
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/exchange.hpp"
#include "http/fake_vault.hpp"
#include "http/scripted_server.hpp"

namespace qpos::http {
namespace {

using test::Connection;
using test::http_response;
using test::ScriptedServer;
using test::SeenRequest;
using namespace std::chrono_literals;

constexpr std::uint64_t mib = 1 << 20;

// Each message is one batch, a Json array of lines, so sizes() gives the number of lines per
// batch.
class RecordingChannel final : public Channel {
public:
    bool accepting = true;
    std::vector<Json> messages;
    bool send(const Json& message) override {
        // Recorded before the answer is given, so a refused batch is counted too.
        messages.push_back(message);
        return accepting;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const auto& m : messages) out.push_back(m.size());
        return out;
    }
};

// The vault comes first because the proxy is built from its reader; members are built in this
// order and destroyed in reverse. Tests change vault entries after construction and rely on the
// proxy seeing them.
struct Harness {
    FakeVault vault;
    HttpProxy proxy{"Quillmere-POS/1.0.5", vault.reader()};

    // The bounds limit the request's timeout_ms, and whole answers and streams have different
    // ones. A request that cannot be decoded or prepared fails the test and prints the request.
    PreparedRequest prepare(Json request, TimeoutBounds bounds = request_timeouts) {
        auto decoded = decode_http_request(request);
        EXPECT_TRUE(decoded) << request.dump();
        auto prepared = proxy.build_proxy_request(*decoded, bounds);
        EXPECT_TRUE(prepared) << request.dump() << ": " << (prepared ? "" : prepared.error().message);
        return std::move(*prepared);
    }
    Result<Json> request(Json request) { return exchange_request(prepare(std::move(request))); }
    // The silence limit is separate from the request's time-out; tests shorten it to provoke a
    // stall quickly.
    Result<Json> stream(Json request, Channel& channel, std::chrono::milliseconds silence = stream_silence) {
        return exchange_stream_lines(prepare(std::move(request), stream_timeouts), channel, silence);
    }
};

Json get(const std::string& url) { return Json{{"method", "GET"}, {"url", url}}; }

// Answers every request with the same bytes.
ScriptedServer answering(std::string bytes) {
    // The handler owns the bytes, because it runs after this function has returned and its
    // argument is gone.
    return ScriptedServer([bytes = std::move(bytes)](const SeenRequest&, Connection& c) { c.send(bytes); });
}

// A head announcing a body the server then writes as it likes.
std::string chunked_head(int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nTransfer-Encoding: chunked\r\n\r\n";
}
// Writes the size in hexadecimal, then the data, each followed by CRLF: 7919 bytes are announced
// as 1eef. Data must not be empty, since a size of 0 ends the body.
std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}
// Leaving this out makes a chunked answer incomplete, which the broken connection test uses.
const std::string last_chunk = "0\r\n\r\n";

void expect_error(const Result<Json>& r, std::string_view code, std::string_view message = {}) {
    // ASSERT leaves only this helper, so the calling test goes on. It also keeps error() from
    // being read on a result that holds a value.
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().code, code) << r.error().message;
    // An empty message means that only the code is checked.
    if (!message.empty()) {
        EXPECT_EQ(r.error().message, message);
    }
}

TEST(HttpRequestCommand, AnyStatusIsAnAnswer) {
    auto server = answering(http_response(404, {{"Content-Type", "application/json"}}, R"({"error":"nope"})"));
    Harness s;
    // value() needs a result without an error, so a 404 counts as success here and the caller has
    // to look at the status.
    auto r = s.request(get(server.url("/api/v1/missing"))).value();
    EXPECT_EQ(r["status"], 404);
    EXPECT_EQ(r["body"], R"({"error":"nope"})");
    EXPECT_EQ(r["headers"], Json({{"content-type", "application/json"}}));
    EXPECT_TRUE(r["elapsed_ms"].is_number_integer());
    std::vector<std::string> keys;
    // The order of the keys is checked as well as their names.
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "body", "elapsed_ms"}));
}

TEST(HttpRequestCommand, RedirectIsReturnedNotFollowed) {
    ScriptedServer server([](const SeenRequest& req, Connection& c) {
        // Following the redirect would bring a second request and the body "followed", so both the
        // body and the request count would give it away.
        if (req.target == "/old") c.send(http_response(302, {{"Location", "/new"}}, "moved"));
        else c.send(http_response(200, {}, "followed"));
    });
    Harness s;
    auto r = s.request(get(server.url("/old"))).value();
    EXPECT_EQ(r["status"], 302);
    EXPECT_EQ(r["body"], "moved");
    EXPECT_EQ(server.requests().size(), 1u);
}

// Each transfer has a handle of its own; the connection stays open between them.
TEST(HttpRequestCommand, RequestsInARowShareOneConnection) {
    for (bool server_closes : {false, true}) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (server_closes) headers.emplace_back("Connection", "close");
        // The headers are captured by reference; they are declared before the server and so
        // outlive its handler.
        ScriptedServer server([&](const SeenRequest&, Connection& c) {
            c.send(http_response(200, headers, "ok\n"));
            if (server_closes) c.close();
        });
        Harness s;
        RecordingChannel channel;
        // Four rounds of a GET, a POST and a stream make 12 requests, so the single connection has
        // to be shared across all three kinds.
        for (int i = 0; i < 4; ++i) {
            auto got = s.request(get(server.url("/get")));
            ASSERT_TRUE(got) << got.error().message;
            Json post = {{"method", "POST"}, {"url", server.url("/post")}, {"body", "{}"}};
            ASSERT_TRUE(s.request(post));
            ASSERT_TRUE(s.stream(get(server.url("/lines")), channel));
        }
        EXPECT_EQ(server.requests().size(), 12u);
        // When the server closes after each answer, each of the 12 requests needs a new connection
        // and must still succeed.
        EXPECT_EQ(server.connections(), server_closes ? 12 : 1) << server_closes;
    }
}

TEST(HttpRequestCommand, SendsOnlyTheHeadersTheTillMeansTo) {
    auto server = answering(http_response(200, {}, "ok"));
    Harness s;
    // The request asks for device auth, so the vault's server origin is set to the server the URL
    // points at.
    s.vault.entries["server_origin"] = server.origin();
    std::string big(2 * mib, 'x');  // large enough for curl to ask for 100-continue on its own
    // The lower-case method must go out as POST, and the caller's x-device-id must lose to the
    // vault's.
    Json request = {{"method", "post"}, {"url", server.url("/api/v1/sync/push")}, {"auth", "device"},
                    {"headers", {{"X-Request-Id", "r-1"}, {"x-device-id", "forged"}}}, {"body", big}};
    ASSERT_TRUE(s.request(request));
    ASSERT_TRUE(s.request(Json{{"method", "PUT"}, {"url", server.url("/empty")}}));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);

    std::vector<std::string> names;
    for (const auto& h : seen[0].headers) names.push_back(h.first);
    std::sort(names.begin(), names.end());
    // The list is exact, so an Expect, Accept or other header added by curl itself would fail the
    // test.
    EXPECT_EQ(names, (std::vector<std::string>{"content-length", "content-type", "host", "user-agent", "x-device-id",
                                               "x-device-token", "x-request-id"}));
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("user-agent"), "Quillmere-POS/1.0.5");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("x-device-id"), "dev-7");
    // The forged value must be replaced, not sent next to the real one.
    EXPECT_EQ(seen[0].count("x-device-id"), 1);
    EXPECT_EQ(seen[0].header("x-device-token"), "tok-secret-1");
    EXPECT_EQ(seen[0].body.size(), big.size());

    // A body-less PUT still says its length and carries no form type.
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].header("content-length"), "0");
    EXPECT_EQ(seen[1].count("content-type"), 0);
    // curl adds an Accept header by default, so its absence has to be brought about.
    EXPECT_EQ(seen[1].count("accept"), 0);
}

TEST(HttpRequestCommand, BodyLimitIsSixteenMebibytes) {
    // The limit itself is allowed: 16,777,216 bytes pass and one more is refused.
    const std::string exact(16 * mib, 'a');
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        if (req.target == "/exact") c.send(http_response(200, {}, exact));
        else if (req.target == "/stated") {
            // One byte over, by the header alone.
            c.send("HTTP/1.1 200 Scripted\r\nContent-Length: " + std::to_string(16 * mib + 1) + "\r\n\r\n");
            c.pause(2s);  // nothing of the body is ever needed
            c.close();
        } else {
            // Without a stated length the excess shows only while counting; the lone "b" is the
            // byte that passes the limit.
            c.send(chunked_head() + chunk(exact) + chunk("b") + last_chunk);
        }
    });
    Harness s;
    auto ok = s.request(get(server.url("/exact"))).value();
    EXPECT_EQ(ok["body"].get<std::string>().size(), 16 * mib);

    // Refused on the stated length: waiting for the body would end in a broken answer instead.
    expect_error(s.request(get(server.url("/stated"))), err_too_large, "the answer is larger than the allowed size");
    expect_error(s.request(get(server.url("/unstated"))), err_too_large);
}

TEST(HttpRequestCommand, PassesBackSevenHeadersFirstPrintableValueOnly) {
    // Written by hand to get a repeated name, padding and bytes outside ASCII into the head.
    auto server = answering(
        "HTTP/1.1 200 Scripted\r\n"
        "Date: Tue, 02 Jan 2024 03:04:05 GMT\r\n"
        "Retry-After: 5\xC3\xA9\r\n"
        "X-Catalog-Count: 12\r\n"
        "x-catalog-count: 99\r\n"
        "X-Catalog-After:   abc  \r\n"
        "Content-Language: vi,\ten\r\n"
        "X-Request-Id: req-9\r\n"
        "Set-Cookie: a=b\r\n"
        "Content-Length: 2\r\n\r\nok");
    Harness s;
    auto r = s.request(get(server.url("/"))).value();
    // Five are left: Retry-After has bytes that are not printable, and Set-Cookie and
    // Content-Length are not passed on. The first X-Catalog-Count wins whatever its case, outer
    // spaces are trimmed and the inner tab stays.
    EXPECT_EQ(r["headers"], Json({{"date", "Tue, 02 Jan 2024 03:04:05 GMT"},
                                  {"x-request-id", "req-9"},
                                  {"content-language", "vi,\ten"},
                                  {"x-catalog-after", "abc"},
                                  {"x-catalog-count", "12"}}));
}

TEST(HttpRequestCommand, InvalidUtf8BecomesReplacementCharacters) {
    // The three bytes E1 BB 9D form a valid letter and pass unchanged, while FF and FE are each
    // replaced by EF BF BD. The literal is split before "b" because a hex escape would swallow it
    // as another digit.
    auto server = answering(http_response(200, {}, "gi\xE1\xBB\x9D a\xFF\xFE" "b"));
    Harness s;
    EXPECT_EQ(s.request(get(server.url("/"))).value()["body"], "gi\xE1\xBB\x9D a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(HttpRequestCommand, SilentServerTimesOut) {
    ScriptedServer server([](const SeenRequest&, Connection& c) { c.pause(5s); });
    Harness s;
    auto started = std::chrono::steady_clock::now();
    Json request = get(server.url("/slow"));
    request["timeout_ms"] = 0;  // clamped to one second
    expect_error(s.request(request), err_timeout, "the server did not answer in time");
    // A time-out of 0 that ended the request at once would fail here; the bound sits 100 ms under
    // the clamped second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

int closed_port() {
    // The port is read before the server is destroyed on return, so the caller gets a number
    // nobody listens on any more.
    ScriptedServer gone([](const SeenRequest&, Connection&) {});
    return gone.port();
}

TEST(HttpRequestCommand, RefusedConnectionCannotReachTheServer) {
    Harness s;
    expect_error(s.request(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/")), err_connect,
                 "could not reach the server");
}

// A TLS listener on loopback with a certificate no system store trusts.
class UntrustedTlsServer {
public:
    UntrustedTlsServer() : tcp_([this](const SeenRequest&, Connection&) {}) {}
    int port() const { return port_; }

    // Must run before port() is used, which is 0 until then. The thread starts last, when the
    // context, the socket and the port are ready; a client that connects before accept waits in
    // the listen queue.
    void start() {
        key_.reset(EVP_EC_gen("P-256"));
        cert_.reset(X509_new());
        X509* cert = cert_.get();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid from now for 3600 seconds, so the dates are no reason to refuse it.
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key_.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Naming itself as issuer and signing with its own key makes it self-signed, so no chain
        // leads to a trusted root.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key_.get(), EVP_sha256());
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to the certificate and the key, so the unique_ptrs
        // still release theirs.
        SSL_CTX_use_certificate(ctx_.get(), cert);
        SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());

        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the kernel pick a free one; getsockname then reads back
        // which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Serves a single connection and then ends.
        thread_ = std::thread([this] {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
            // SSL_free does not close a descriptor set this way, so the thread closes it itself.
            SSL_set_fd(ssl.get(), fd);
            // SSL_accept returns 1 only for a completed handshake; a client that rejects the
            // certificate breaks it off.
            handshake_ok_ = SSL_accept(ssl.get()) == 1;
            ::close(fd);
        });
    }
    // Shutting the socket down wakes a thread still waiting in accept, which would otherwise block
    // the join. The descriptor is closed after the join, so the thread cannot use a closed one,
    // and the context outlives the thread.
    ~UntrustedTlsServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listen_fd_);
    }
    bool handshake_ok() const { return handshake_ok_; }

private:
    ScriptedServer tcp_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, &X509_free};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written by the accept thread and read by the test's thread.
    std::atomic<bool> handshake_ok_{false};
};

TEST(HttpRequestCommand, UntrustedCertificateIsRefused) {
    UntrustedTlsServer server;
    server.start();
    Harness s;
    // A rejected certificate gives the same code and message as a refused connection.
    expect_error(s.request(get("https://127.0.0.1:" + std::to_string(server.port()) + "/")), err_connect,
                 "could not reach the server");
    EXPECT_FALSE(server.handshake_ok());
}

// Sets environment variables for one test and puts them back.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        // Has to come first, or the new value would be saved as the old one.
        keep(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void keep(const char* name) {
        const char* v = std::getenv(name);
        // The text is copied because a later setenv may invalidate getenv's pointer. An empty
        // optional marks a variable that was not set, so that it is removed again instead of left
        // as an empty string.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClientProxy, LoopbackNeverGoesThroughTheConfiguredProxy) {
    auto origin = answering(http_response(200, {}, "direct"));
    // Shows a misrouted request plainly: a plain one gets the body "via proxy" and a tunnel gets a
    // 403.
    ScriptedServer proxy([](const SeenRequest& req, Connection& c) {
        c.send(req.method == "CONNECT" ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                       : http_response(200, {}, "via proxy"));
        c.close();
    });
    ScopedEnv env;
    env.set("http_proxy", proxy.origin());
    env.set("https_proxy", proxy.origin());
    // Names an unrelated host, so the direct route to loopback cannot come from this list.
    env.set("no_proxy", "intranet.example");
    // These could come from the machine running the test and change the routing, so they are
    // removed.
    env.unset("NO_PROXY");
    env.unset("all_proxy");

    Harness s;
    s.vault.entries["server_origin"] = origin.origin("till.localhost");
    std::string port = std::to_string(origin.port());
    for (const std::string& url : {origin.url("/a"), "http://localhost:" + port + "/b"}) {
        auto r = s.request(get(url));
        ASSERT_TRUE(r) << url << ": " << r.error().message;
        EXPECT_EQ((*r)["body"], "direct") << url;
    }
    // A *.localhost name is never looked up: it is this machine at the URL's port.
    Json with_device = get(origin.url("/c", "till.localhost"));
    with_device["auth"] = "device";
    EXPECT_EQ(s.request(with_device).value()["body"], "direct");
    // The Host header keeps the name from the URL although the connection goes to loopback.
    EXPECT_EQ(origin.requests().back().header("host"), "till.localhost:" + port);
    EXPECT_TRUE(proxy.requests().empty());

    // Everything else uses the system's proxy settings as found.
    EXPECT_FALSE(s.request(get("https://shop.invalid/api")));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "shop.invalid:443");
}

TEST(HttpStreamLines, SplitsLinesAndSkipsEmptyOnes) {
    // Covers a CRLF ending, an empty line and a last line without an ending.
    auto server = answering(http_response(200, {{"X-Catalog-Count", "2"}}, "a\r\n\r\nb"));
    Harness s;
    RecordingChannel channel;
    auto r = s.stream(get(server.url("/catalog/snapshot")), channel).value();
    EXPECT_EQ(channel.messages, std::vector<Json>{Json::parse(R"(["a","b"])")});
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["headers"], Json({{"x-catalog-count", "2"}}));
    EXPECT_EQ(r["lines"], 2);
    // Bytes count the body as received, with line endings and the skipped empty line: 1 + 4 + 1.
    EXPECT_EQ(r["bytes"], 6);
    // Filled only when the status is an error; the key is there either way.
    EXPECT_TRUE(r["error_body"].is_null());
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "lines", "bytes", "elapsed_ms", "error_body"}));
}

TEST(HttpStreamLines, BatchesOfAtMostFiveHundredLinesOrOneMebibyte) {
    std::string many;
    for (int i = 0; i < 1200; ++i) many += "{\"n\":" + std::to_string(i) + "}\n";
    // At 307,200 bytes a line, the byte limit is reached long before 500 lines.
    const std::string wide(300 * 1024, 'w');
    std::string wide_lines;
    for (int i = 0; i < 5; ++i) wide_lines += wide + "\n";
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        // Small pieces with pauses, so lines also cross piece boundaries.
        const std::string& body = req.target == "/many" ? many : wide_lines;
        c.send(chunked_head());
        for (std::size_t at = 0; at < body.size(); at += 7919) {
            c.send(chunk(std::string_view(body).substr(at, 7919)));
            // 7919 shares no factor with 10, so this pauses at every tenth piece.
            if (at % 10 == 0) c.pause(1ms);
        }
        c.send(last_chunk);
    });
    Harness s;
    RecordingChannel channel;
    auto r = s.stream(get(server.url("/many")), channel).value();
    EXPECT_EQ(channel.sizes(), (std::vector<std::size_t>{500, 500, 200}));
    EXPECT_EQ(r["lines"], 1200);
    EXPECT_EQ(r["bytes"], many.size());
    EXPECT_EQ(channel.messages[2][199], "{\"n\":1199}");

    RecordingChannel wide_channel;
    auto w = s.stream(get(server.url("/wide")), wide_channel).value();
    // Three wide lines make 921,600 bytes, under 1 MiB; the fourth brings 1,228,800 and sends the
    // batch. A batch can thus pass the limit by part of its last line.
    EXPECT_EQ(wide_channel.sizes(), (std::vector<std::size_t>{4, 1}));
    EXPECT_EQ(w["lines"], 5);
    EXPECT_EQ(wide_channel.messages[1][0], wide);
}

TEST(HttpStreamLines, SilenceBetweenPiecesIsAStallNotATimeOut) {
    ScriptedServer server([](const SeenRequest& req, Connection& c) {
        if (req.target == "/slow-head") c.pause(700ms);  // before the head only the time-out counts
        c.send(chunked_head() + chunk("first\n"));
        // 3 s is well over the 400 ms of silence allowed, and 150 ms is under it.
        c.pause(req.target == "/stall" ? 3s : 150ms);
        c.send(chunk("second\n") + last_chunk);
    });
    Harness s;
    RecordingChannel channel;
    auto started = std::chrono::steady_clock::now();
    expect_error(s.stream(get(server.url("/stall")), channel, 400ms), err_stalled, "no data arrived for too long");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);

    RecordingChannel fine;
    // The 700 ms before the head exceed the silence limit too, yet the stream succeeds because
    // that limit counts only from the head on.
    auto r = s.stream(get(server.url("/slow-head")), fine, 400ms);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["lines"], 2);
}

TEST(HttpStreamLines, WholeRequestTimeOutEvenWhileDataKeepsComing) {
    ScriptedServer server([](const SeenRequest&, Connection& c) {
        c.send(chunked_head());
        // Data would come for about 4 s, past the time-out of 1 s, while the gaps of 100 ms stay
        // far below the silence limit of 5 s. Only the time-out can end this.
        for (int i = 0; i < 40; ++i) {
            c.send(chunk("tick\n"));
            c.pause(100ms);
        }
        c.send(last_chunk);
    });
    Harness s;
    RecordingChannel channel;
    Json request = get(server.url("/ticks"));
    request["timeout_ms"] = 1000;
    expect_error(s.stream(request, channel, 5s), err_timeout, "the server did not answer in time");
}

TEST(HttpStreamLines, BrokenConnectionIsACutStream) {
    ScriptedServer server([](const SeenRequest& req, Connection& c) {
        // Three ways to break: 9 of 100 announced bytes, a chunk size that is not hexadecimal, and
        // a close without the last chunk. All must give the same error, even though a complete
        // line had arrived.
        if (req.target == "/length") c.send("HTTP/1.1 200 Scripted\r\nContent-Length: 100\r\n\r\nline one\n");
        else if (req.target == "/chunks") c.send(chunked_head() + chunk("line one\n") + "zz\r\nnot a chunk");
        else c.send(chunked_head() + chunk("line one\n"));
        c.close();
    });
    Harness s;
    for (std::string path : {"/length", "/chunks", "/unfinished"}) {
        RecordingChannel channel;
        expect_error(s.stream(get(server.url(path)), channel), err_stream_cut,
                     "the connection broke while the data was arriving");
    }
}

TEST(HttpStreamLines, ErrorAnswerKeepsItsBodyAndSendsNoLines) {
    const std::string hundred(100 * 1024, 'e');
    std::string two_hundred;
    // 200 lines of 1024 bytes, 204,800 in all, so the server has far more to send than the client
    // will keep.
    for (int i = 0; i < 200; ++i) two_hundred += std::string(1023, 'f') + "\n";
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        if (req.target == "/one-piece") {
            c.send(http_response(500, {{"Retry-After", "30"}}, hundred));
            return;
        }
        c.send(chunked_head(503));
        for (int i = 0; i < 200; ++i) {
            c.send(chunk(std::string_view(two_hundred).substr(i * 1024, 1024)));
            c.pause(2ms);
        }
        c.send(last_chunk);
    });
    Harness s;
    RecordingChannel channel;
    auto r = s.stream(get(server.url("/one-piece")), channel).value();
    EXPECT_EQ(r["status"], 500);
    // An error answer is not split into lines: its text goes to error_body, its size is still
    // counted and the channel gets nothing.
    EXPECT_EQ(r["lines"], 0);
    EXPECT_EQ(r["bytes"], hundred.size());
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 100 KiB of text.
    EXPECT_TRUE(r["error_body"] == hundred) << r["error_body"].get<std::string>().size();
    EXPECT_EQ(r["headers"], Json({{"retry-after", "30"}}));
    EXPECT_TRUE(channel.messages.empty());

    // Reading stops at the first piece that brings the held bytes to 64 KiB.
    auto pieces = s.stream(get(server.url("/pieces")), channel).value();
    EXPECT_GE(pieces["bytes"].get<std::size_t>(), 65'536u);
    // The last piece may overshoot the mark, but by less than 16 KiB.
    EXPECT_LT(pieces["bytes"].get<std::size_t>(), 65'536u + 16'384u);
    // What is kept must be an unbroken start of the body.
    EXPECT_TRUE(pieces["error_body"].get<std::string>() == two_hundred.substr(0, pieces["bytes"].get<std::size_t>()));
    EXPECT_TRUE(channel.messages.empty());
}

TEST(HttpStreamLines, LineLimitIsOneMebibyte) {
    const std::string longest(mib, 'l');
    ScriptedServer server([&](const SeenRequest& req, Connection& c) {
        // A line of exactly 1 MiB is allowed, and its CRLF does not count towards the length.
        if (req.target == "/longest") c.send(http_response(200, {}, longest + "\r\nshort\n" + longest));
        else if (req.target == "/complete") c.send(http_response(200, {}, "ok\n" + longest + "ll\n"));
        else c.send(http_response(200, {}, "ok\n" + longest + "l"));
    });
    Harness s;
    RecordingChannel channel;
    auto r = s.stream(get(server.url("/longest")), channel).value();
    EXPECT_EQ(r["lines"], 3);
    // The first line alone fills a batch of 1 MiB. "short" then waits and goes out with the last
    // line, which has no ending.
    EXPECT_EQ(channel.sizes(), (std::vector<std::size_t>{1, 2}));
    for (std::string path : {"/complete", "/pending"}) {
        RecordingChannel c;
        expect_error(s.stream(get(server.url(path)), c), err_line_too_long, "a line of the answer is longer than allowed");
    }
}

TEST(HttpStreamLines, RefusedBatchStopsTheStream) {
    std::string many;
    // Enough for three batches, so going on after the refusal would show as more than one message.
    for (int i = 0; i < 1200; ++i) many += "x\n";
    auto server = answering(http_response(200, {}, many));
    Harness s;
    RecordingChannel channel;
    channel.accepting = false;
    expect_error(s.stream(get(server.url("/")), channel), err_sink, "the page stopped listening");
    EXPECT_EQ(channel.messages.size(), 1u);
}

TEST(HttpStreamLines, InvalidUtf8InALineIsReplaced) {
    // FF stands alone in the first line, and the second holds only the first two bytes of a
    // three-byte character. That cut sequence becomes one replacement, not two.
    auto server = answering(http_response(200, {}, "c\xFF" "d\n\xE2\x82\n"));
    Harness s;
    RecordingChannel channel;
    ASSERT_TRUE(s.stream(get(server.url("/")), channel));
    EXPECT_EQ(channel.messages, std::vector<Json>{Json::array({"c\xEF\xBF\xBD" "d", "\xEF\xBF\xBD"})});
}

TEST(HttpStreamLines, MoreThanFiveHundredTwelveMebibytesIsTooLarge) {
    // One line of 65,536 bytes with its newline, so 8192 blocks make exactly 512 MiB.
    const std::string block = std::string(64 * 1024 - 1, 'z') + "\n";
    ScriptedServer server([&](const SeenRequest&, Connection& c) {
        // With neither a length nor chunks the body ends when the connection closes, so the client
        // can find the excess only by counting.
        c.send("HTTP/1.1 200 Scripted\r\nConnection: close\r\n\r\n");
        // The loop runs 8193 times, one block past the limit.
        for (std::uint64_t sent = 0; sent <= 512 * mib; sent += block.size()) c.send(block);
        c.send("!");
        c.close();
    });
    Harness s;
    // Counts the lines without keeping them, since a recording channel would hold about half a
    // gigabyte.
    struct Counting final : Channel {
        std::uint64_t lines = 0;
        bool send(const Json& m) override {
            lines += m.size();
            return true;
        }
    } channel;
    expect_error(s.stream(get(server.url("/huge")), channel), err_too_large, "the answer is larger than the allowed size");
    // Whole batches went out before the limit was passed.
    EXPECT_GT(channel.lines, 8000u);
}

// A sink that cannot hold what it is given (memory running out) ends that
// transfer as a failure; nothing is thrown through the client's callbacks.
TEST(HttpClientCallbacks, AThrowingSinkFailsTheTransferOnly) {
    // Throws either from the head callback or from the first piece of the body, so both ways into
    // the sink are tried.
    struct Throwing final : BodySink {
        bool in_head;
        explicit Throwing(bool head) : in_head(head) {}
        Result<void> on_head(const ResponseHead&) override {
            if (in_head) throw std::bad_alloc();
            return {};
        }
        Result<bool> on_piece(std::string_view) override { throw std::length_error("too long for the sink"); }
    };
    auto server = answering(http_response(200, {}, "a body"));
    // Shared by both rounds, so the second also shows that the client still works after the first
    // sink threw.
    Harness h;
    for (bool in_head : {true, false}) {
        Throwing sink(in_head);
        auto prepared = h.prepare(get(server.url("/x")));
        // Calls the client directly, because the exchange functions take no sink from the caller.
        auto r = prepared.client->perform(prepared, sink);
        ASSERT_FALSE(r) << in_head;
        // The error is a variant; the thrown exception must arrive as a CommandError with what()
        // in its message.
        auto* e = std::get_if<CommandError>(&r.error());
        ASSERT_TRUE(e) << in_head;
        EXPECT_EQ(e->code, "HTTP_FAILED");
        EXPECT_EQ(e->message, in_head ? "the answer could not be taken: std::bad_alloc"
                                      : "the answer could not be taken: too long for the sink");
    }
}

}  // namespace
}  // namespace qpos::http
