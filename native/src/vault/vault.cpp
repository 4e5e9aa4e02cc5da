/*
 * Checks pairing credentials and moves them between callers and the credential store. The origin
 * is parsed by libcurl and rebuilt from its parts, so equal addresses are stored as equal text,
 * while the other values are only checked and kept as given. Errors of the store reach callers as
 * failures with the vault's store code. secret_store makes the store once and leaves it with the
 * App; the other functions work on whichever store they are handed.
 */
#include "vault/vault.hpp"

#include <array>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

namespace qpos {

namespace {

constexpr std::string_view origin_message = "the server address must be https (or http to this machine) with no path";
// The order is relied on by index: store_pairing lines its values up with it, and secret_status
// reads its results by position.
constexpr std::array<std::string_view, 4> pairing_entries = {"server_origin", "device_id", "device_key", "device_token"};

// Unicode white space in UTF-8.
constexpr std::string_view white_space[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Entries are matched as whole UTF-8 sequences, so a cut does not split a character. Each lambda
// gives the length of the match, and 0 ends its loop. The result is a view into the argument.
std::string_view trim_white_space(std::string_view s) {
    auto leading = [&] {
        for (auto w : white_space)
            if (s.starts_with(w)) return w.size();
        return std::size_t{0};
    };
    auto trailing = [&] {
        for (auto w : white_space)
            if (s.ends_with(w)) return w.size();
        return std::size_t{0};
    };
    while (auto n = leading()) s.remove_prefix(n);
    while (auto n = trailing()) s.remove_suffix(n);
    return s;
}

// Below U+0020, U+007F, or U+0080 to U+009F (C2 80 .. C2 9F in UTF-8).
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // A byte following C2 is at least 80 in valid UTF-8, so the upper bound is enough. C2 A0,
        // the no-break space, is not a control character.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}

Result<void> check_value(std::string_view value, std::string_view label) {
    // Trimming serves only the test for emptiness: " x " passes, and its spaces are stored with
    // it.
    if (trim_white_space(value).empty() || has_control_character(value))
        return fail(vault_value_code, "the " + std::string(label) + " is empty or has control characters");
    return {};
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Frees the text curl allocated on every way out of url_part, which copies it into a string first.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// The part's text, or nullopt when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    CurlText value;
    if (curl_url_get(url, part, &value.text, flags) != CURLUE_OK || !value.text) return std::nullopt;
    return std::string(value.text);
}

// Dotted-decimal IPv4: four numbers of 0 to 255, no leading zeros.
std::optional<int> ipv4_first_number(std::string_view host) {
    int first = -1, parts = 0;
    while (true) {
        auto dot = host.find('.');
        auto part = host.substr(0, dot);
        // Three digits at most keep n at 999 or below, so the sum below can't overflow. A trailing
        // dot leaves an empty last part and is refused.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        int n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n > 255) return std::nullopt;
        if (first < 0) first = n;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    // Short forms are no address here: "127.1" has two parts and gives nullopt.
    if (parts != 4) return std::nullopt;
    return first;
}

// An entry that is not stored is a success holding nullopt; only an error of the store itself
// becomes a failure.
Result<std::optional<std::string>> read_entry(SecretStore& store, std::string_view name) {
    auto value = store.read(name);
    if (!value) return fail(vault_store_code, value.error());
    return std::move(*value);
}

Result<std::vector<std::optional<std::string>>> read_entries(SecretStore& store,
                                                             std::span<const std::string_view> names) {
    auto values = store.read_many(names);
    if (!values) return fail(vault_store_code, values.error());
    return std::move(*values);
}

Result<void> write_entry(SecretStore& store, std::string_view name, std::string_view value) {
    if (auto written = store.write(name, value); !written) return fail(vault_store_code, written.error());
    return {};
}

}  // namespace

// The first call makes the store and hands it to the App; later calls find it there, so callers
// share one memory of remembered entries.
SecretStore& secret_store(App& app) {
    if (auto store = app.state<SecretStore>()) return *store;
    auto system = make_system_secret_store(app.config.identifier);
#ifdef QPOS_TEST_BUILD
    // Benches set it to measure beside ours the vault read of every request.
    if (std::getenv("QPOS_TEST_VAULT_UNREMEMBERED")) {
        app.manage<SecretStore>(std::move(system));
        return *app.state<SecretStore>();
    }
#endif
    app.manage<SecretStore>(remembering_pairing(std::move(system)));
    return *app.state<SecretStore>();
}

bool is_local_host(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    std::string h = lower_ascii(host);
    // The leading dot matters: "till.localhost" is local, "mylocalhost" is not.
    if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
    // An empty optional is unequal to 127, so a name such as "127.0.0.1.example" is not local: its
    // last part is no number.
    return ipv4_first_number(h) == 127;
}

Result<std::string> normalise_origin(std::string_view text) {
    auto trimmed = trim_white_space(text);
    // An empty query, fragment or user name is still one; the parser drops some of them.
    if (trimmed.find_first_of("?#@") != std::string_view::npos) return fail(vault_origin_code, origin_message);
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // The view need not end in a null byte, so curl is given a string of its own.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(trimmed).c_str(), 0) != CURLUE_OK)
        return fail(vault_origin_code, origin_message);

    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    // An international name comes back in its ASCII form, so lower_ascii and the length limit
    // below work on the name DNS would see. One that can't be converted counts as no host and is
    // refused.
    auto host = url_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    // curl gives "/" for a URL without a path, so the address passes with or without the final
    // slash, while "/shop" fails the comparison below.
    auto path = url_part(url.get(), CURLUPART_PATH);
    bool extras = url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT) ||
                  url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
                  url_part(url.get(), CURLUPART_ZONEID);
    if (!scheme || !host || host->empty() || path != "/" || extras) return fail(vault_origin_code, origin_message);

    std::string s = lower_ascii(*scheme), h = lower_ascii(*host);
    // No name longer than DNS allows can be reached; none is stored.
    if (h.size() > 253) return fail(vault_origin_code, origin_message);
    if (!(s == "https" || (s == "http" && is_local_host(h)))) return fail(vault_origin_code, origin_message);

    std::string origin = s + "://" + h;
    if (auto port = url_part(url.get(), CURLUPART_PORT); port && *port != (s == "https" ? "443" : "80"))
        origin += ":" + *port;
    return origin;
}

Result<void> store_pairing(SecretStore& store, const Pairing& pairing) {
    // All four values are checked before the first write, so a bad one leaves the stored pairing
    // untouched.
    auto origin = TRY(normalise_origin(pairing.origin));
    TRY(check_value(pairing.device_id, "device id"));
    TRY(check_value(pairing.device_key, "device key"));
    TRY(check_value(pairing.device_token, "device token"));
    const std::array<std::string_view, 4> values = {origin, pairing.device_id, pairing.device_key, pairing.device_token};
    for (std::size_t i = 0; i < pairing_entries.size(); ++i) {
        // The write's failure is what the caller gets; results of the removals are ignored so that
        // they can't hide it.
        if (auto written = write_entry(store, pairing_entries[i], values[i]); !written) {
            // No half pairing is left behind; what an earlier pairing held is gone either way.
            for (std::size_t j = 0; j < i; ++j) (void)store.remove(pairing_entries[j]);
            return written;
        }
    }
    return {};
}

Result<void> set_token(SecretStore& store, std::string_view token) {
    // The device key marks a paired machine. It is looked up before the token is checked, so an
    // unpaired machine is told so even when the token is bad too.
    auto key = TRY(read_entry(store, "device_key"));
    if (!key) return fail(vault_not_paired_code, "this machine is not paired");
    TRY(check_value(token, "device token"));
    return write_entry(store, "device_token", token);
}

Result<SecretStatus> secret_status(SecretStore& store) {
    // Origin, id, key and token, in the order of the pairing's entries.
    auto v = TRY(read_entries(store, pairing_entries));
    // Paired means origin, id and key are there; a missing token shows only in has_token. Braced
    // initialisers run left to right, so the three tests are done before the strings are moved
    // out.
    return SecretStatus{v[0] && v[1] && v[2], std::move(v[0]), std::move(v[1]), v[3].has_value()};
}

Result<void> clear_pairing(SecretStore& store) {
    // Stops at the first entry that can't be removed; the names after it are not tried.
    for (auto name : pairing_entries)
        if (auto removed = store.remove(name); !removed) return fail(vault_store_code, removed.error());
    return {};
}

Result<std::optional<std::string>> read_named_secret(SecretStore& store, std::string_view name) {
    // The parameter itself serves as a list of one, which lives until the call returns; the single
    // value comes back at the front.
    auto values = TRY(read_named_secrets(store, std::span(&name, 1)));
    return std::move(values.front());
}

Result<std::vector<std::optional<std::string>>> read_named_secrets(SecretStore& store,
                                                                   std::span<const std::string_view> names) {
    // pairing_entries is also the list of readable names, so an entry added there becomes readable
    // through here.
    for (auto name : names)
        if (std::ranges::find(pairing_entries, name) == pairing_entries.end())
            return fail(vault_name_code, "that secret name is not stored here");
    return read_entries(store, names);
}

}  // namespace qpos
