#pragma once
// The one preparation step of every request the page sends through the host:
// checks, device credentials from the vault, the device-key placeholder.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/error.hpp"
#include "http/client.hpp"

namespace qpos::http {

inline constexpr std::string_view err_method = "HTTP_METHOD";
inline constexpr std::string_view err_url = "HTTP_URL";
inline constexpr std::string_view err_header = "HTTP_HEADER";
inline constexpr std::string_view err_auth = "HTTP_AUTH";
inline constexpr std::string_view err_no_credentials = "HTTP_NO_CREDENTIALS";
inline constexpr std::string_view err_secret = "HTTP_SECRET";
inline constexpr std::string_view err_client = "HTTP_CLIENT";
inline constexpr std::string_view err_timeout = "HTTP_TIMEOUT";
inline constexpr std::string_view err_connect = "HTTP_CONNECT";
inline constexpr std::string_view err_failed = "HTTP_FAILED";

// The `request` argument of both commands.
struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // as given
    std::optional<std::string> body;
    std::optional<std::string> auth;
    std::optional<std::uint64_t> timeout_ms;
};

// The failure text says what does not fit, for the bridge's "invalid args" reply.
std::expected<HttpRequest, std::string> decode_http_request(const Json& value);

// Reads one of the vault's named entries: absent is nullopt.
using SecretReader = std::function<Result<std::optional<std::string>>(std::string_view name)>;

struct TimeoutBounds {
    std::uint64_t default_ms;
    std::uint64_t max_ms;
};

// "Quillmere-POS/1.0.5" from the product name and version.
std::string user_agent_for(std::string_view product_name, std::string_view version);

class HttpProxy {
public:
    HttpProxy(std::string user_agent, SecretReader secrets)
        : user_agent_(std::move(user_agent)), secrets_(std::move(secrets)) {}

    // Nothing is sent when this fails; it reads the vault and nothing else.
    Result<PreparedRequest> build_proxy_request(const HttpRequest& request, TimeoutBounds bounds);

private:
    Result<std::shared_ptr<HttpClient>> client_for(const ParsedUrl& url);

    std::string user_agent_;
    SecretReader secrets_;
    std::once_flag shared_once_;
    std::shared_ptr<HttpClient> shared_;
    std::string shared_failure_;  // kept for the life of the process
};

// A failure of the client while sending or reading, as a command error.
CommandError map_http_error(const ClientFailure& failure);

}  // namespace qpos::http
