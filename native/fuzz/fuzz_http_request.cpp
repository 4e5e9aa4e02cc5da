// The page's proxy request record, decoded and prepared as the HTTP commands
// do: nothing that leaves the till may carry a line break, a secret may only
// go to the paired origin.
#include "fuzz_support.hpp"
#include "http/exchange.hpp"
#include "http/proxy.hpp"

using namespace qpos;

namespace {

constexpr std::string_view paired_origin = "https://shop.example.com";

// Rejects tab, CR, LF and non-ASCII bytes too; with a signed char the latter are negative and fail
// the first comparison. Empty text passes, so the caller checks names for emptiness itself.
bool plain_header_text(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value = Json::parse(fuzz::text_of(data, size), nullptr, false);
    if (value.is_discarded()) return 0;
    auto request = http::decode_http_request(value);
    if (!request) return 0;
    // Supplies fixed secrets in place of a store. The device key holds a quote, a backslash and a
    // newline, so it can only sit inside a JSON string in escaped form.
    static http::HttpProxy proxy("Quillmere-POS/1.0.5", [](std::string_view name) -> Result<std::optional<std::string>> {
        if (name == "server_origin") return std::optional<std::string>(std::string(paired_origin));
        if (name == "device_key") return std::optional<std::string>("k\"e\\y\n");
        if (name == "device_id") return std::optional<std::string>("dev-1");
        if (name == "device_token") return std::optional<std::string>("tok-1");
        return std::optional<std::string>{};
    });
    auto prepared = proxy.build_proxy_request(*request, http::request_timeouts);
    if (!prepared) {
        FUZZ_CHECK(prepared.error().code.starts_with("HTTP_"));
        return 0;
    }
    for (const auto& [name, header] : prepared->headers) {
        FUZZ_CHECK(!name.empty() && plain_header_text(name));
        FUZZ_CHECK(plain_header_text(header));
    }
    // The cast lets bytes from 0x80 up pass; spaces, control characters and DEL fail.
    for (char c : prepared->url.text) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    bool sends_token = std::ranges::any_of(prepared->headers, [](const auto& h) { return h.first == "x-device-token"; });
    // Looks for the JSON-escaped form of the key, in which the quote, backslash and newline each
    // become two characters. The placeholder must also be in the page's body, otherwise a page
    // that merely typed the same text would count as a leak.
    bool sends_key = prepared->body && prepared->body->find("k\\\"e\\\\y\\n") != std::string::npos &&
                     request->body->find("{{secret:device_key}}") != std::string::npos;
    if (sends_token || sends_key) FUZZ_CHECK(prepared->url.origin() == paired_origin);
    FUZZ_CHECK(prepared->timeout.count() >= 1000 && prepared->timeout <= std::chrono::milliseconds(120'000));
    return 0;
}
