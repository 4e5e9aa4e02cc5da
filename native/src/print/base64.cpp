/*
 * Decodes base64 text in two passes over one lookup table that turns a character into its six-bit
 * value. Quads before the last are decoded in a plain loop where padding is refused. The last quad
 * is held back and handled on its own, since only there may padding, a short count or leftover
 * bits occur. The first fault met ends decoding with a message, and the bytes gathered so far are
 * dropped.
 */
#include "print/base64.hpp"

#include <array>

namespace qpos {

namespace {

// Symbol values run from 0 to 63, so this marker can't collide with one.
constexpr std::uint8_t invalid = 0xff;

// '=' is left invalid as well, which is what makes the main loop refuse padding before the last
// quad.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = invalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr auto table = make_table();

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    // Read as unsigned, so that a byte above 0x7f indexes the table's upper half and not a
    // negative position.
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;

    // A lone trailing symbol that is not base64 (a newline, say) is named first.
    if (rem == 1 && in[len - 1] != '=' && table[in[len - 1]] == invalid) return std::unexpected(invalid_symbol(len - 1, in[len - 1]));

    // Every quad but the last, which may carry padding.
    const std::size_t body = len < 4 ? 0 : (rem == 0 ? len - 4 : len - rem);
    std::vector<std::uint8_t> out;
    // An upper bound that covers a short last quad too: 8 characters reserve 9 bytes and yield at
    // most 6.
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t quad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint8_t v = table[in[i + j]];
            if (v == invalid) return std::unexpected(invalid_symbol(i + j, in[i + j]));
            quad = quad << 6 | v;
        }
        // Four symbols make 24 bits, cut from the top; the casts drop the higher bits. "TWFu"
        // gives 0x4D616E, the bytes of "Man".
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        out.push_back(static_cast<std::uint8_t>(quad >> 8));
        out.push_back(static_cast<std::uint8_t>(quad));
    }

    // The last quad: 2 to 4 symbols, then padding up to four in all.
    std::array<std::uint8_t, 4> symbols{};
    std::size_t count = 0, padding = 0, first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        std::uint8_t b = in[body + k];
        if (b == '=') {
            // One byte needs two symbols, so padding can't start earlier than the third place.
            if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
            if (padding == 0) first_pad = k;
            ++padding;
            continue;
        }
        // Data after padding is blamed on the first '=', not on the data: "QQ=A" reports symbol 61
        // at offset 2.
        if (padding > 0) return std::unexpected(invalid_symbol(body + first_pad, '='));
        std::uint8_t v = table[b];
        if (v == invalid) return std::unexpected(invalid_symbol(body + k, b));
        last_symbol = b;
        symbols[count++] = v;
    }
    // One symbol holds six bits, too few for a byte: "QUJDR" leaves a single R and reports length
    // 5.
    if (len > 0 && count < 2) return std::unexpected("Invalid input length: " + std::to_string(body + count));
    // Unpadded text fails here: "QQ" counts 2, while "QQ==" counts 4 and passes.
    if ((padding + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    if (count == 0) return out;

    // The symbols are packed against the top bit, so the first byte is always in bits 24 to 31.
    // Absent symbols are zero and add nothing.
    std::uint32_t bits = std::uint32_t(symbols[0]) << 26 | std::uint32_t(symbols[1]) << 20 |
                         std::uint32_t(symbols[2]) << 14 | std::uint32_t(symbols[3]) << 8;
    // 2, 3 or 4 symbols give 1, 2 or 3 bytes. "QR==" gives one byte, but R (17) leaves a set bit
    // below it and is refused; "QQ==" leaves none.
    std::size_t bytes = count * 6 / 8;
    // Bits the last symbol carries past the data must be zero in canonical form.
    if ((bits & (~std::uint32_t(0) >> (bytes * 8))) != 0)
        return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                               std::to_string(body + count - 1) + ".");
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
    return out;
}

}  // namespace qpos
