/*
 * Parses and orders semantic versions and rewrites RFC 3339 times, working on the text alone and
 * answering nullopt for text outside the accepted form. parse_version peels the text from the
 * right, build metadata before pre-release, until three core numbers remain. compare_versions
 * relies on the checks made there when it turns all-digit identifiers back into numbers, so it
 * expects versions that came from the parser. format_release_date reads the fixed columns first,
 * then moves an index over the fraction and offset, whose lengths vary.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <tuple>

#include "update/updater.hpp"

namespace qpos::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// A numeric part: digits without a leading zero.
std::optional<std::uint64_t> number(std::string_view s) {
    // "0" and "10" pass, "01" does not; the empty text is refused by all_digits, so s[0] is read
    // only when it exists.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number above 18446744073709551615 gives an error here instead of wrapping round to a small
    // one.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the caller can refuse the gap. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    // Metadata goes first because it may hold a dash: in "1.0.0+a-b" the dash must not start a
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
            // Refuses "01" and numbers too large for 64 bits. compare_versions dereferences
            // number() without a test because of this line.
            if (all_digits(id) && !number(id)) return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty()) return b.pre_release.size() <=> a.pre_release.size();
    // The first differing identifier decides: "rc.2" is below "rc.10" because both last parts are
    // compared as numbers, a number ranks below a word, and two words compare byte by byte.
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const auto &x = a.pre_release[i], &y = b.pre_release[i];
        bool xn = all_digits(x), yn = all_digits(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) c = *number(x) <=> *number(y);
        else if (xn != yn) c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        else c = x.compare(y) <=> 0;
        if (c != 0) return c;
    }
    // When the shared identifiers are equal the longer list ranks higher: "alpha" is below
    // "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<std::string> format_release_date(std::string_view s) {
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!is_digit(s[i])) return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto at = [&](std::size_t i, std::string_view allowed) { return i < s.size() && allowed.find(s[i]) != std::string_view::npos; };
    // The columns are those of "2026-12-14T09:05:00"; a text too short for one gives nullopt
    // there, so nothing is read past its end.
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!at(4, "-") || !at(7, "-") || !at(10, "Tt ") || !at(13, ":") || !at(16, ":")) return std::nullopt;
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // The month is tested before it indexes the table. February has 29 days there, and the last
    // condition takes the day back outside leap years: 2000-02-29 passes, 1900-02-29 does not.
    if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] || (*month == 2 && *day == 29 && !leap))
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::size_t i = 19;
    std::string fraction;
    if (at(i, ".")) {
        ++i;
        while (i < s.size() && is_digit(s[i])) fraction += s[i++];
        // A point needs one to nine digits after it. Trailing zeros then go, so ".500" becomes
        // "5", and both ".000" and no fraction at all become "0".
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    }
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";

    std::string offset;
    // Either form of offset must end the text exactly, so trailing characters make the whole time
    // invalid.
    if (at(i, "Zz") && i + 1 == s.size()) {
        offset = "+00:00:00";
    } else if (at(i, "+-") && i + 6 == s.size() && at(i + 3, ":")) {
        auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // A zero offset has no sign of its own: "-00:00" comes out as "+00:00:00".
        bool negative = s[i] == '-' && (*oh != 0 || *om != 0);
        offset = std::string(1, negative ? '-' : '+') + std::string(s.substr(i + 1, 5)) + ":00";
    } else {
        return std::nullopt;
    }

    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.", *year, *month, *day, *hour, *minute, *second);
    return std::string(out) + fraction + " " + offset;
}

}  // namespace qpos::update
