/*
 * Translates between the text of a Socket.IO connection and the steps its caller acts on, without
 * opening a connection or keeping state. An origin becomes the address to connect to, and a packet
 * is built to join the sync namespace. Each incoming text is then read in layers: the first digit
 * gives the transport message, the next the Socket.IO packet, and an event's JSON array comes
 * last. Input that is unknown or meant for another namespace becomes Ignore rather than an error.
 */
#include "socket/protocol.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <limits>

#include "bridge/command.hpp"
#include "bridge/json_text.hpp"
#include "http/url.hpp"
#include "vault/vault.hpp"

namespace qpos::socket {

namespace {

// Changes only A to Z, whatever the locale, and leaves other bytes as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// IPv6 counts only in brackets, so "[::1]" is accepted and "::1" is not. The copy is needed
// because inet_pton wants a terminated string.
bool is_ip_literal(std::string_view host) {
    unsigned char buf[16];
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') return ::inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), buf) == 1;
    return ::inet_pton(AF_INET, h.c_str(), buf) == 1;
}

// Missing, negative and fractional values all give nullopt. Unsigned is tested first because the
// library also reports unsigned numbers as integers.
std::optional<std::uint64_t> non_negative(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// A frame nested past the bridge's limit is malformed like any other we cannot
// read. The depth is counted over the bytes first: a parse with a callback would
// rescan each container after every object closed inside it.
Json parse_or(std::string_view text, Json fallback) {
    if (nests_deeper_than(text, max_json_depth)) return fallback;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return fallback;
    return value;
}

Json text_or_null(const Json& data, const char* key) {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? *it : Json(nullptr);
}

// The result always fits a signed 64-bit integer: 9223372036854775807 passes and one more becomes
// null.
Json sequence_or_null(const Json& data) {
    if (!data.is_object()) return nullptr;
    auto it = data.find("server_sequence");
    if (it == data.end()) return nullptr;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? Json(static_cast<std::int64_t>(it->get<std::uint64_t>()))
                   : Json(nullptr);
    if (it->is_number_integer()) return *it;
    return nullptr;
}

Step read_event(std::string_view payload) {
    Json array = parse_or(payload, nullptr);
    if (!array.is_array() || array.empty()) return step::Ignore{};
    std::string name = array[0].is_string() ? array[0].get<std::string>() : std::string();
    if (name != "sync:changed") return step::Ignore{};
    // An event with a name but no data reads from this null value, so it still reports a change,
    // with all three fields null.
    static const Json none;
    const Json& data = array.size() > 1 ? array[1] : none;
    Json message = Json::object();
    message["kind"] = "changed";
    message["server_sequence"] = sequence_or_null(data);
    message["device_id"] = text_or_null(data, "device_id");
    message["origin"] = text_or_null(data, "origin");
    return step::Changed{std::move(message)};
}

Step read_socket_io(std::string_view packet) {
    if (packet.empty()) return step::Ignore{};
    char type = packet[0];
    std::string_view rest = packet.substr(1);
    if (!rest.starts_with(sync_namespace)) return step::Ignore{};
    rest.remove_prefix(sync_namespace.size());
    // "/v1/syncing" is another namespace, not ours.
    if (!rest.empty() && rest.front() != ',') return step::Ignore{};
    std::string_view payload = rest.empty() ? rest : rest.substr(1);
    switch (type) {
    case '0': return step::Joined{};
    case '1': return step::Closed{};
    case '2': return read_event(payload);
    case '4': {
        // A refusal that cannot be read, or has no message text, must still end as Rejected, so it
        // gets a fixed text.
        Json refusal = parse_or(payload, nullptr);
        if (refusal.is_object() && refusal.contains("message") && refusal["message"].is_string())
            return step::Rejected{refusal["message"].get<std::string>()};
        return step::Rejected{"refused"};
    }
    default: return step::Ignore{};
    }
}

}  // namespace

Result<SocketAddress> socket_address(std::string_view origin) {
    auto url = http::parse_url(origin);
    if (!url) return fail(err_url, "not a valid address: " + url.error());
    SocketAddress out;
    if (url->scheme == "https") out.tls = true;
    else if (url->scheme == "http" && is_local_host(url->host)) out.tls = false;
    else return fail(err_url, "only https is allowed (plain http only to this machine)");

    out.host = url->host;
    // `connect_host` is the name to dial, while `host` keeps the URL's form for the header. Names
    // under .localhost go straight to the loopback address without a lookup, and IPv6 loses its
    // brackets, so "[::1]" is dialled as "::1".
    std::string lower = lower_ascii(url->host);
    if (lower.ends_with(".localhost")) out.connect_host = "127.0.0.1";
    else if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']') out.connect_host = lower.substr(1, lower.size() - 2);
    else out.connect_host = lower;
    out.port = url->port ? std::to_string(*url->port) : (out.tls ? "443" : "80");
    // The header names a port only if the URL did: without one, https connects to 443 but sends
    // the bare host.
    out.host_header = url->port ? out.host + ":" + out.port : out.host;
    out.target = "/socket.io/?EIO=4&transport=websocket";
    out.url = (out.tls ? "wss://" : "ws://") + out.host_header + out.target;
    return out;
}

// Addresses are tested first because brackets and colons would fail the name rules. `label` counts
// the characters since the last dot, so "a..b", "a." and a label of 64 characters fail, as does a
// hyphen at either end of a label.
bool valid_server_name(std::string_view host) {
    if (is_ip_literal(host)) return true;
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    char previous = '.';
    for (char c : host) {
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
        }
        previous = c;
    }
    return label > 0 && previous != '-';
}

std::chrono::milliseconds silence_window(const Json& open, std::chrono::milliseconds slack) {
    // Far beyond any real window, and far from overflowing a deadline.
    constexpr std::uint64_t ceiling = 1'000'000'000'000ULL;
    auto interval = open.is_object() ? non_negative(open, "pingInterval") : std::nullopt;
    auto timeout = open.is_object() ? non_negative(open, "pingTimeout") : std::nullopt;
    auto slack_ms = static_cast<std::uint64_t>(slack.count());
    // Each value is capped before the sum, so it cannot overflow. With both fields missing and a
    // slack of 5,000 ms, the window is 25,000 + 5,000 + 20,000 = 50,000 ms.
    std::uint64_t first = std::min(interval.value_or(25'000), ceiling) + slack_ms;
    std::uint64_t second = std::min(timeout.value_or(20'000), ceiling);
    return std::chrono::milliseconds(static_cast<std::int64_t>(first + second));
}

std::string join_packet(std::string_view device_id, std::string_view device_token) {
    Json auth = Json::object();
    auth["device_id"] = device_id;
    auth["device_token"] = device_token;
    // "4" marks a message and "0" a request to connect to the namespace; the comma separates the
    // name from the JSON.
    return "40" + std::string(sync_namespace) + "," + dump_json(auth);
}

Step read_text_message(std::string_view text) {
    if (text.empty()) return step::Ignore{};
    switch (text[0]) {
    // An unreadable handshake still opens, as an empty object, for which silence_window uses its
    // defaults.
    case '0': return step::Open{parse_or(text.substr(1), Json::object())};
    case '1': return step::Closed{};
    case '2': return step::Pong{};
    case '4': return read_socket_io(text.substr(1));
    default: return step::Ignore{};
    }
}

}  // namespace qpos::socket
