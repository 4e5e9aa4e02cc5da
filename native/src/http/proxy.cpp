/*
 * Turns the page's raw request into one that may be sent, or refuses it with an error code. The
 * JSON is decoded first; then method, address and headers are checked, vault secrets are filled
 * in, and the client and timeout are chosen. The address must be parsed before any secret is read,
 * since its origin decides whether credentials may go along. Vault reads are cached for one
 * request, while the general HTTP client is created once and shared by later ones.
 */
#include "http/proxy.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "bridge/command.hpp"
#include "http/url.hpp"
#include "vault/vault.hpp"

namespace qpos::http {

namespace {

// Compared after lower-casing. x-device-token is absent, so only the vault can supply it.
constexpr std::array<std::string_view, 8> page_headers = {
    "content-type", "accept", "accept-language", "x-store-slug",
    "x-device-id", "x-request-id", "x-app-version", "idempotency-key"};
constexpr std::string_view placeholder = "{{secret:device_key}}";
constexpr std::string_view placeholder_start = "{{secret:";
constexpr std::string_view token_path = "/api/v1/devices/token";
constexpr std::size_t header_value_limit = 512;
constexpr std::uint64_t shortest_timeout_ms = 1000;

std::string ascii_case(std::string_view s, bool upper) {
    std::string out(s);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::ranges::all_of(s, [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Rejects tabs, line breaks and bytes from 0x80 up, so a value cannot start a header line of its
// own; empty text passes.
bool printable_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Each entry is read at most once per request; a failed read counts as absent
// except where a check names the failure.
class VaultReads {
public:
    explicit VaultReads(const SecretReader& reader) : reader_(reader) {}

    // Failures are kept like values, so a second read of the same name gives the same answer. The
    // reference stays valid while this object lives, because later insertions do not move map
    // nodes.
    const Result<std::optional<std::string>>& read(std::string_view name) {
        auto it = reads_.find(name);
        if (it == reads_.end()) it = reads_.emplace(std::string(name), reader_(name)).first;
        return it->second;
    }
    std::optional<std::string> present(std::string_view name) {
        const auto& r = read(name);
        return r ? *r : std::nullopt;
    }

private:
    const SecretReader& reader_;
    std::map<std::string, Result<std::optional<std::string>>, std::less<>> reads_;
};

std::expected<std::optional<std::string>, std::string> optional_text(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(invalid_type_text(json_type_text(*it) + " for `" + key + "`", "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::string, std::string> required_text(const Json& record, const char* key) {
    if (!record.contains(key)) return std::unexpected(missing_field_text(key));
    auto text = TRY(optional_text(record, key));
    if (!text) return std::unexpected(invalid_type_text("null for `" + std::string(key) + "`", "a string"));
    return std::move(*text);
}

}  // namespace

std::expected<HttpRequest, std::string> decode_http_request(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_text(json_type_text(value), "an object"));
    HttpRequest out;
    out.method = TRY(required_text(value, "method"));
    out.url = TRY(required_text(value, "url"));
    out.body = TRY(optional_text(value, "body"));
    out.auth = TRY(optional_text(value, "auth"));
    if (auto h = value.find("headers"); h != value.end() && !h->is_null()) {
        if (!h->is_object()) return std::unexpected(invalid_type_text(json_type_text(*h) + " for `headers`", "an object"));
        for (const auto& [name, v] : h->items()) {
            if (!v.is_string())
                return std::unexpected(invalid_type_text(json_type_text(v) + " for header `" + name + "`", "a string"));
            out.headers.emplace_back(name, v.get<std::string>());
        }
    }
    if (auto t = value.find("timeout_ms"); t != value.end() && !t->is_null()) {
        // Whole numbers from 0 up pass; -5, 1.5 and the text "1000" do not. The sign is tested
        // before the conversion to unsigned, which would turn -5 into a huge value.
        if (!t->is_number_integer() || (!t->is_number_unsigned() && t->get<std::int64_t>() < 0))
            return std::unexpected("invalid value for `timeout_ms`: " + t->dump() + ", expected an unsigned integer");
        out.timeout_ms = t->get<std::uint64_t>();
    }
    return out;
}

std::string user_agent_for(std::string_view product_name, std::string_view version) {
    return std::string(product_name.substr(0, product_name.find(' '))) + "-POS/" + std::string(version);
}

Result<PreparedRequest> HttpProxy::build_proxy_request(const HttpRequest& request, TimeoutBounds bounds) {
    PreparedRequest out;
    VaultReads vault(secrets_);

    out.method = ascii_case(request.method, true);
    if (!is_token(out.method)) return fail(err_method, "unknown method");
    if (out.method != "GET" && out.method != "POST" && out.method != "PUT" && out.method != "PATCH" &&
        out.method != "DELETE")
        return fail(err_method, "only GET, POST, PUT, PATCH and DELETE are allowed");

    auto url = parse_url(request.url);
    if (!url) return fail(err_url, "not a valid address: " + url.error());
    out.url = std::move(*url);
    if (!out.url.user.empty() || !out.url.password.empty())
        return fail(err_url, "an address must not contain a user name or password");
    if (out.url.scheme != "https" && !(out.url.scheme == "http" && is_local_host(out.url.host)))
        return fail(err_url, "only https is allowed (plain http only to this machine)");

    auto sorted = request.headers;
    // Sorted by the name as given, before lower-casing, so neither the order sent nor the first
    // header refused depends on the page's order. Equal names keep their order.
    std::ranges::stable_sort(sorted, {}, &std::pair<std::string, std::string>::first);
    for (auto& [given, value] : sorted) {
        std::string name = ascii_case(given, false);
        if (std::ranges::find(page_headers, name) == page_headers.end())
            return fail(err_header, "the header " + name + " cannot be set from the page");
        if (value.size() > header_value_limit || !printable_ascii(value))
            return fail(err_header, "the value of " + name + " is not plain printable ASCII");
        out.headers.emplace_back(std::move(name), std::move(value));
    }

    // Credentials go only to the origin this machine was paired with, compared as text.
    const std::string origin = out.url.origin();
    // An absent or unreadable server_origin equals no text, so an unpaired machine gets no
    // credentials. origin() leaves out the scheme's default port, so the stored entry must leave
    // it out too.
    auto paired_with_this_origin = [&] { return vault.present("server_origin") == origin; };

    if (request.auth) {
        if (*request.auth != "device") return fail(err_auth, "unknown authentication kind");
        if (!paired_with_this_origin()) return fail(err_no_credentials, "this machine is not paired with that server");
        auto token = vault.present("device_token");
        if (!token) return fail(err_no_credentials, "there is no device token");
        auto id = vault.present("device_id");
        if (!id) return fail(err_no_credentials, "there is no device id");
        // The page may set x-device-id itself; its value gives way to the vault's, so the header
        // goes out once.
        std::erase_if(out.headers, [](const auto& h) { return h.first == "x-device-id"; });
        out.headers.emplace_back("x-device-id", std::move(*id));
        out.headers.emplace_back("x-device-token", std::move(*token));
    }

    out.body = request.body;
    if (out.body && out.body->find(placeholder_start) != std::string::npos) {
        // Works on a copy: once the permitted placeholders are removed, a remaining {{secret:
        // names some other entry or is malformed, and the request is refused before the key is
        // read.
        std::string without = *out.body;
        replace_all(without, placeholder, "");
        if (without.find(placeholder_start) != std::string::npos)
            return fail(err_secret, "only the device key can be referenced");
        if (out.url.path != token_path || out.url.query)
            return fail(err_secret, "the device key can only be sent to the token endpoint");
        if (!paired_with_this_origin())
            return fail(err_secret, "the device key only goes to the server this machine was paired with");
        // Uses read() rather than present(), so that a failing vault is reported with its own code
        // in the text and not as an unpaired machine.
        const auto& key = vault.read("device_key");
        if (!key)
            return fail(err_no_credentials, std::string(key.error().code) + ": " + key.error().message);
        if (!*key) return fail(err_no_credentials, "this machine is not paired");
        // The key goes in as JSON string content: a key a"b is dumped as "a\"b" and loses the
        // outer quotes, leaving a\"b. The placeholder therefore has to stand inside a quoted JSON
        // string.
        std::string quoted = dump_json(Json(**key));
        replace_all(*out.body, placeholder, std::string_view(quoted).substr(1, quoted.size() - 2));
    }

    if (out.method == "GET" && out.body) return fail(err_method, "a GET has no body");

    out.client = TRY(client_for(out.url));

    // With request_timeouts, no value gives 20000 ms, 500 is raised to 1000 and 600000 is cut to
    // 120000. max_ms must not be below 1000, as clamp needs ordered bounds.
    out.timeout = std::chrono::milliseconds(
        std::clamp(request.timeout_ms.value_or(bounds.default_ms), shortest_timeout_ms, bounds.max_ms));

    if (out.body && std::ranges::none_of(out.headers, [](const auto& h) { return h.first == "content-type"; }))
        out.headers.emplace_back("content-type", "application/json");
    return out;
}

Result<std::shared_ptr<HttpClient>> HttpProxy::client_for(const ParsedUrl& url) {
    // A *.localhost name is never looked up: it always means this machine.
    if (url.host.ends_with(".localhost")) {
        // A pinned client is built anew for each request to such a name; plain localhost does not
        // match the suffix and takes the shared client.
        auto pinned = HttpClient::create(user_agent_, url.host, url.effective_port());
        if (!pinned) return fail(err_client, pinned.error());
        return *pinned;
    }
    // A failure from create() is a value, not an exception, so the flag is set either way and
    // later calls return the same text without another try. shared_ is not written after this, so
    // reading it needs no lock.
    std::call_once(shared_once_, [this] {
        auto created = HttpClient::create(user_agent_);
        if (created) shared_ = std::move(*created);
        else shared_failure_ = created.error();
    });
    if (!shared_) return fail(err_client, shared_failure_);
    return shared_;
}

// The order decides where a failure fits several kinds: one that is both a timeout and a failed
// connection counts as a timeout. Only the last two kinds carry the client's own text.
CommandError map_http_error(const ClientFailure& failure) {
    if (failure.timed_out()) return new_command_error(err_timeout, "the server did not answer in time");
    if (failure.connection_failed()) return new_command_error(err_connect, "could not reach the server");
    if (failure.building_failed()) return new_command_error(err_url, failure.text);
    return new_command_error(err_failed, failure.text);
}

}  // namespace qpos::http
