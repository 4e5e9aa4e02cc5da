#pragma once
// The HTTP client every proxied request is sent on: libcurl with the till's
// fixed settings, and the transfer loop that hands the answer to a sink.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "bridge/error.hpp"
#include "http/url.hpp"

namespace qpos::http {

class HttpClient;

struct PreparedRequest {
    std::string method;  // upper case
    ParsedUrl url;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in the order added
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{0};
    std::shared_ptr<HttpClient> client;
};

// A failure the client reported, with its own description.
struct ClientFailure {
    CURLcode code = CURLE_OK;
    std::string text;
    bool after_head = false;  // the answer's head had arrived: reading the body failed
    bool stalled = false;     // the silence window ran out between two pieces of the body

    bool timed_out() const;
    bool connection_failed() const;
    bool building_failed() const;
    // The connection broke, or the body could not be taken apart, mid-answer.
    bool body_cut() const;
};

// The reply headers passed back to the page, in this order.
inline constexpr std::array<std::string_view, 7> passed_back_headers = {
    "date", "retry-after", "content-type", "x-request-id", "content-language", "x-catalog-after", "x-catalog-count"};

struct ResponseHead {
    long status = 0;
    Json headers = Json::object();  // the passed-back ones: first value, printable only
    std::optional<std::uint64_t> content_length;
};

// Receives one answer. A failure stops the transfer and becomes its failure.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual Result<void> on_head(const ResponseHead& head) = 0;
    // False ends the transfer at once: the sink has all it wants.
    virtual Result<bool> on_piece(std::string_view piece) = 0;
    // Asked after each read from the connection (curl hands one read over in
    // several pieces): true ends the transfer there.
    virtual bool satisfied() const { return false; }
};

using TransferFailure = std::variant<CommandError, ClientFailure>;

class HttpClient {
public:
    // `pinned_host`, when given, always connects to 127.0.0.1 at `pinned_port`
    // and shares nothing with other clients.
    static std::expected<std::shared_ptr<HttpClient>, std::string> create(std::string user_agent,
                                                                           std::string pinned_host = {},
                                                                           int pinned_port = 0);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and feeds the answer to `sink`. With `silence`, a wait
    // longer than that for the next piece of the body ends the transfer.
    std::expected<void, TransferFailure> perform(const PreparedRequest& request, BodySink& sink,
                                                 std::optional<std::chrono::milliseconds> silence = std::nullopt);

private:
    struct Handles;
    HttpClient() = default;
    std::unique_ptr<Handles> acquire();
    void release(std::unique_ptr<Handles> handles);
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock_share(CURL*, curl_lock_data data, void* self);

    struct ShareFree {
        void operator()(CURLSH* s) const { curl_share_cleanup(s); }
    };

    std::string user_agent_;
    std::string no_proxy_;
    std::string resolve_entry_;  // "host:port:127.0.0.1" for a pinned client
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::unique_ptr<CURLSH, ShareFree> share_;  // DNS answers and TLS sessions; null for a pinned client
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace qpos::http
