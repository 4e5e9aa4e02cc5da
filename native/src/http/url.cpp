#include "http/url.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace qpos::http {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlStringFree {
    void operator()(char* s) const { curl_free(s); }
};

// The part, or nullopt when the address has none.
std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlStringFree> owned(raw);
    return std::string(raw);
}

void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks inside
// go, as a browser's address parser does.
std::string strip_address(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    for (char c : text.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

int ParsedUrl::default_port() const {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return 0;
}

int ParsedUrl::effective_port() const {
    if (port) return *port;
    int d = default_port();
    return d ? d : 80;
}

std::string ParsedUrl::origin() const {
    std::string out = scheme + "://" + host;
    if (port && *port != default_port()) out += ":" + std::to_string(*port);
    return out;
}

namespace {

std::expected<ParsedUrl, std::string> parse_once(std::string_view text) {
    std::string address = strip_address(text);
    CurlUrlPtr url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE))
        return std::unexpected(std::string(curl_url_strerror(rc)));

    ParsedUrl out;
    out.scheme = get_part(url.get(), CURLUPART_SCHEME).value_or("");
    lower_ascii(out.scheme);
    out.user = get_part(url.get(), CURLUPART_USER).value_or("");
    out.password = get_part(url.get(), CURLUPART_PASSWORD).value_or("");
    out.host = get_part(url.get(), CURLUPART_HOST).value_or("");
    lower_ascii(out.host);
    if (out.host.empty()) return std::unexpected(std::string("No host part in the URL"));
    if (auto port = get_part(url.get(), CURLUPART_PORT)) {
        int n = 0;
        std::from_chars(port->data(), port->data() + port->size(), n);  // curl checked it is 0 to 65535
        out.port = n;
    }
    out.path = get_part(url.get(), CURLUPART_PATH).value_or("/");
    out.query = get_part(url.get(), CURLUPART_QUERY);

    // What is sent is what was checked: the normalised host goes back in.
    if (auto rc = curl_url_set(url.get(), CURLUPART_HOST, out.host.c_str(), 0))
        return std::unexpected(std::string(curl_url_strerror(rc)));
    auto whole = get_part(url.get(), CURLUPART_URL);
    if (!whole) return std::unexpected(std::string("the address could not be written back"));
    out.text = std::move(*whole);
    return out;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    auto out = parse_once(text);
    // A host the parser decodes ("%34") is read again when the text is sent
    // ("4" is 0.0.0.4): the checked host is the one the written text names.
    for (int i = 0; out && i < 3; ++i) {
        auto again = parse_once(out->text);
        if (!again || again->host == out->host) return out;
        out = std::move(again);
    }
    if (out) return std::unexpected(std::string("the host does not settle"));
    return out;
}

}  // namespace qpos::http
