/*
 * Tells whether a host name or address means this machine, and answers a named secret read with a
 * VAULT_STORE failure whatever the name.
 */
#pragma once
// Stand-in until the vault area lands.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace qpos::vault {

inline bool is_local_host(std::string_view host) {
    std::string h(host);
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(0, 1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
    int parts = 0, value = -1, first = -1;
    for (char c : h + ".") {
        if (c == '.') {
            // A value still at -1 means an empty part, as in "127..0.1".
            if (value < 0 || value > 255) return false;
            if (parts == 0) first = value;
            ++parts;
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            // Checked at each digit, so a long run of digits cannot overflow `value`.
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4 && first == 127;
}

}  // namespace qpos::vault

namespace qpos {
inline Result<std::optional<std::string>> read_named_secret(App&, std::string_view) {
    return fail("VAULT_STORE", "the secret vault is not available");
}
}  // namespace qpos
