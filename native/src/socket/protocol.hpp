#pragma once
// The sync socket's address rule and the small part of Engine.IO 4 and
// Socket.IO 4 the till speaks, kept apart from the network so each rule can be
// checked on its own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/error.hpp"

namespace qpos::socket {

inline constexpr std::string_view err_no_credentials = "SOCKET_NO_CREDENTIALS";
inline constexpr std::string_view err_url = "SOCKET_URL";
inline constexpr std::string_view err_connect = "SOCKET_CONNECT";
inline constexpr std::string_view err_silent = "SOCKET_SILENT";
inline constexpr std::string_view err_failed = "SOCKET_FAILED";
inline constexpr std::string_view err_sink = "SOCKET_SINK";

inline constexpr std::string_view sync_namespace = "/v1/sync";

struct SocketAddress {
    bool tls = false;
    std::string host;          // as in the URL (IPv6 in brackets)
    std::string connect_host;  // what is resolved: 127.0.0.1 for *.localhost, IPv6 without brackets
    std::string port;          // connected to: the written port or the scheme's default
    std::string host_header;   // host, and ":" port only when the origin names one
    std::string target;        // "/socket.io/?EIO=4&transport=websocket"
    std::string url;           // the whole request URL
};

// SOCKET_URL when the stored origin is not https, or http to this machine.
Result<SocketAddress> socket_address(std::string_view origin);

// Whether a TLS server name may be formed from the host: an IP address or a
// DNS name of letters, digits, hyphens and underscores in 1-63 byte labels.
bool valid_server_name(std::string_view host);

// (pingInterval + slack) + pingTimeout from an open packet's object; a value
// that is not a non-negative integer counts as its default.
std::chrono::milliseconds silence_window(const Json& open, std::chrono::milliseconds slack);

// The join packet: 40/v1/sync,{"device_id":...,"device_token":...}
std::string join_packet(std::string_view device_id, std::string_view device_token);

// What one text message asks of the run.
namespace step {
struct Ignore {};
struct Open {
    Json handshake;  // the open packet's object, empty when unreadable
};
struct Pong {};      // a ping to answer
struct Closed {};    // Engine.IO close or a namespace disconnect
struct Joined {};
struct Rejected {
    std::string detail;
};
struct Changed {
    Json message;  // the `changed` message for the page
};
}  // namespace step
using Step = std::variant<step::Ignore, step::Open, step::Pong, step::Closed, step::Joined, step::Rejected, step::Changed>;

Step read_text_message(std::string_view text);

}  // namespace qpos::socket
