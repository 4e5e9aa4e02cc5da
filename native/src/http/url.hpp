#pragma once
// Absolute addresses as the proxy checks and sends them, on curl's URL parser.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qpos::http {

struct ParsedUrl {
    std::string scheme;    // lower case
    std::string user;
    std::string password;
    std::string host;      // ASCII lower case; IPv6 in brackets, as the parser compresses it
    std::optional<int> port;  // only when written in the address
    std::string path;      // "/" at least
    std::optional<std::string> query;  // after "?", when there is one
    std::string text;      // the whole address as it is sent

    // The scheme's default port, 0 when the scheme has none.
    int default_port() const;
    // The port connected to: the written one, else the scheme's default, else 80.
    int effective_port() const;
    // scheme "://" host, and ":" port when it is not the scheme's default.
    std::string origin() const;
};

// The failure text is the parser's own description of the fault.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

}  // namespace qpos::http
