/*
 * Splits bytes into well-formed UTF-8 and invalid stretches and rebuilds them as valid text. One
 * walker does the scanning and reports through two callbacks; the copying decoder appends what it
 * is given, while the overload taking ownership first walks only to learn whether anything is bad,
 * and copies only then.
 */
#include "http/utf8.hpp"

namespace qpos::http {

namespace {

// Walks the text: each well-formed run goes to `keep`, each maximal invalid subsequence to `bad`.
template <class Keep, class Bad>
void walk_utf8(std::string_view in, Keep keep, Bad bad) {
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(in[run]) < 0x80) ++run;
        if (run > i) keep(i, run - i);
        i = run;
        if (i == n) break;

        // Well-formed sequences after Unicode table 3-7: the lead byte fixes the
        // length and the range allowed for the second byte.
        unsigned char lead = static_cast<unsigned char>(in[i]);
        std::size_t trail = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) trail = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            // These narrower second-byte ranges shut out overlong forms (E0, F0), surrogates (ED)
            // and values above U+10FFFF (F4).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t j = i + 1;
        // The byte that breaks a sequence is not consumed, so it is read again as a lead: E2 82 41
        // gives one `bad` for E2 82, then keeps 41. A lead with no trail consumes just itself.
        for (std::size_t k = 0; k < trail && j < n; ++k, ++j) {
            unsigned char b = static_cast<unsigned char>(in[j]);
            if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) break;
        }
        if (trail > 0 && j - i == trail + 1) keep(i, j - i);
        else bad();
        i = j;
    }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view in) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    walk_utf8(in, [&](std::size_t at, std::size_t n) { out.append(in, at, n); }, [&] { out += replacement; });
    return out;
}

std::string decode_utf8_lossy(std::string&& bytes) {
    bool sound = true;
    walk_utf8(bytes, [](std::size_t, std::size_t) {}, [&] { sound = false; });
    if (sound) return std::move(bytes);
    return decode_utf8_lossy(std::string_view(bytes));
}

}  // namespace qpos::http
