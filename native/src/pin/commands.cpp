/*
 * Checks a six-digit PIN against a bcrypt hash and reports a match, a mismatch or an error. The
 * command reads its two arguments and moves the work to the blocking pool, where the check first
 * validates PIN and hash, then has libcrypt hash the PIN with the stored hash as its setting, and
 * compares the two decoded values. Validation must come first: it bounds the cost before any
 * hashing starts, and the hash parser relies on the length and prefix already being right.
 */
#include "pin/commands.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <crypt.h>
#include <openssl/crypto.h>

#include "bridge/pools.hpp"
#include "core/app.hpp"

namespace qpos {

namespace {

constexpr std::string_view not_bcrypt_text = "the stored hash is not a bcrypt hash";
constexpr std::string_view unreadable_text = "the stored hash could not be read";

// The hash comes from the server. Each step of cost doubles the time a pool
// thread is held; past 15 one try would hold it for minutes to days.
constexpr int max_cost = 15;

constexpr std::size_t salt_chars = 22, value_chars = 31, value_bytes = 23;

int bcrypt64_index(char c) {
    constexpr std::string_view alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// bcrypt's own base64: no padding, the spare low bits of the last character ignored.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decode_bcrypt64(std::string_view text) {
    // Sixteen bytes need 22 characters (132 bits, 4 spare) and 23 bytes need 31 (186 bits, 2
    // spare). Text too short to fill N bytes, or with a character outside the alphabet, gives
    // nullopt.
    std::array<unsigned char, N> out{};
    std::size_t filled = 0;
    unsigned bits = 0, held = 0;
    for (char c : text) {
        int v = bcrypt64_index(c);
        if (v < 0) return std::nullopt;
        held = (held << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8 && filled < N) {
            bits -= 8;
            out[filled++] = static_cast<unsigned char>(held >> bits);
        }
        // Drops the bits already written out, leaving just the remainder for the next character to
        // extend.
        held &= (1u << bits) - 1;
    }
    if (filled < N) return std::nullopt;
    return out;
}

bool is_pin(std::string_view pin) {
    if (pin.size() != 6) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

// Version, cost and the 53 characters of salt and value; the stored value decoded.
Result<std::array<unsigned char, value_bytes>> read_hash(std::string_view hash) {
    // The fixed offsets hold because check_pin has already required 60 characters, "$2" in front
    // and '$' at index 3.
    std::string_view version = hash.substr(1, 2);
    if (version != "2a" && version != "2b" && version != "2x" && version != "2y") return fail(pin_bad_hash_code, unreadable_text);
    std::string_view rest = hash.substr(4);
    auto dollar = rest.find('$');
    if (dollar == std::string_view::npos) return fail(pin_bad_hash_code, unreadable_text);
    std::string_view cost_text = rest.substr(0, dollar), tail = rest.substr(dollar + 1);
    int cost = 0;
    for (char c : cost_text) {
        if (c < '0' || c > '9') return fail(pin_bad_hash_code, unreadable_text);
        cost = cost * 10 + (c - '0');
    }
    // Of the 60 characters, 4 precede the cost and 54 are the dollar and the tail, so a hash that
    // passes has a two-digit cost, from "04" to "15".
    if (cost_text.empty() || cost < 4 || cost > max_cost || tail.size() != salt_chars + value_chars)
        return fail(pin_bad_hash_code, unreadable_text);
    // The salt is decoded just to prove its characters valid; crypt_r reads it from the hash text
    // itself.
    auto salt = decode_bcrypt64<16>(tail.substr(0, salt_chars));
    auto value = decode_bcrypt64<value_bytes>(tail.substr(salt_chars));
    if (!salt || !value) return fail(pin_bad_hash_code, unreadable_text);
    return *value;
}

Outcome pin_verify(App&, const Call& call) {
    Args args(call);
    auto pin = TRY(args.text("pin"));
    auto hash = TRY(args.text("hash"));
    try {
        return blocking_pool().run([&]() -> Outcome {
            // Started on the pool thread, so the time reported leaves out any wait for a free one.
            auto start = std::chrono::steady_clock::now();
            auto ok = TRY(check_pin(pin, hash));
            Json out = Json::object();
            out["ok"] = ok;
            out["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            return out;
        });
    } catch (...) {
        // An exception thrown on the way becomes an ordinary error for the caller.
        return fail(pin_internal_code, "the check did not finish");
    }
}

}  // namespace

Result<bool> check_pin(std::string_view pin, std::string_view hash) {
    if (!is_pin(pin)) return fail(pin_format_code, "a PIN is 6 digits");
    if (hash.size() != 60 || !hash.starts_with("$2") || hash[3] != '$') return fail(pin_bad_hash_code, not_bcrypt_text);
    auto stored = TRY(read_hash(hash));

    // The work area is too large to put on the stack lightly, and make_unique zeroes it, as
    // crypt_r requires before its first use.
    auto data = std::make_unique<crypt_data>();
    std::string key(pin), setting(hash);
    const char* computed = ::crypt_r(key.c_str(), setting.c_str(), data.get());
    // libxcrypt fails with a text starting with '*', not with NULL.
    std::string_view result = computed ? computed : "*";
    std::optional<std::array<unsigned char, value_bytes>> value;
    // Decoded before the wipe below, because `result` points into `data`.
    if (!result.starts_with('*') && result.size() == hash.size()) value = decode_bcrypt64<value_bytes>(result.substr(60 - value_chars));
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(key.data(), key.size());
    if (!value) return fail(pin_bad_hash_code, unreadable_text);
    // Takes the same time wherever the bytes differ. Comparing decoded bytes also ignores the two
    // spare bits of the last character, which a text comparison would not.
    return CRYPTO_memcmp(value->data(), stored.data(), value_bytes) == 0;
}

void register_pin_commands(App& app) { app.add_command({"pin_verify", Runs::task, pin_verify}); }

}  // namespace qpos
