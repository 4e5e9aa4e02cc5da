/*
 * Turns a message into one clean, redacted line and appends it to pos.log, rotating that file by
 * size. write_log_line sends the text through clean_log_message, redact_tokens and truncate_chars
 * in that order, then puts a UTC timestamp and the level in front. One mutex covers both rotation
 * and append, so threads sharing a FileLogger cannot mix them. The timestamp code works in a
 * caller's buffer so that it can also run in a signal handler.
 */
#include "core/logger.hpp"

#include <array>
#include <chrono>

#include "platform/files.hpp"

namespace qpos {

std::int64_t now_unix_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, because the formatter needs a time that is not negative:
    // negative remainders would not come out as digits.
    return ms < 0 ? 0 : ms;
}

std::size_t format_timestamp_to(std::int64_t unix_ms, std::span<char, timestamp_capacity> out) {
    std::int64_t secs = unix_ms / 1000, millis = unix_ms % 1000;
    std::int64_t days = secs / 86400, sod = secs % 86400;
    // civil-from-days, eras of 146097 days from 0000-03-01
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2) ++y;
    // Hand-rolled rather than snprintf: the crash handler calls this from a signal.
    std::size_t n = 0;
    auto put = [&](std::int64_t v, int width) {
        char digits[20];
        int k = 0;
        // Digits are collected lowest first and written out in reverse after zero padding. The
        // loop runs at least once, so 0 still gives a digit.
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (k < width) digits[k++] = '0';
        while (k > 0) out[n++] = digits[--k];
    };
    auto sep = [&](char c) { out[n++] = c; };
    put(y, 4), sep('-'), put(m, 2), sep('-'), put(d, 2), sep('T');
    put(sod / 3600, 2), sep(':'), put(sod / 60 % 60, 2), sep(':'), put(sod % 60, 2), sep('.'), put(millis, 3), sep('Z');
    // A four-digit year makes 24 characters and the NUL. The largest 64-bit time has a nine-digit
    // year, 30 bytes in all, which still fits the 32.
    out[n] = '\0';
    return n;
}

std::string format_timestamp(std::int64_t unix_ms) {
    std::array<char, timestamp_capacity> buf;
    return std::string(buf.data(), format_timestamp_to(unix_ms, buf));
}

namespace {
bool is_token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '_';
}

// Next code point of UTF-8 text; invalid sequences yield U+FFFD and advance one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) { ++i; return c; }
    // The lead byte's top bits give the length: 110 for two bytes, 1110 for three, 11110 for four.
    // A stray continuation byte matches none and gives 0.
    int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0F, leaving 2; the two
    // following bytes add six bits each, to reach 20AC.
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The smallest code point each length may carry. C0 AF would decode to 2F, below the 80 needed
    // for two bytes, so it is refused as overlong; surrogates and values past 10FFFF are refused
    // too.
    static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_base64url(char c) { return is_alnum(c) || c == '-' || c == '_'; }

// $2a$, $2b$ or $2y$, a two-digit cost, $, then 53 characters of ./A-Za-z0-9:
// the length of the hash at `at`, or 0.
std::size_t bcrypt_length(std::string_view text, std::size_t at) {
    constexpr std::size_t length = 7 + 53;
    // Needs at to lie within the text, or the unsigned subtraction would wrap round.
    if (text.size() - at < length) return 0;
    std::string_view t = text.substr(at, length);
    if (t[0] != '$' || t[1] != '2' || (t[2] != 'a' && t[2] != 'b' && t[2] != 'y') || t[3] != '$') return 0;
    if (t[4] < '0' || t[4] > '9' || t[5] < '0' || t[5] > '9' || t[6] != '$') return 0;
    for (char c : t.substr(7))
        if (!is_alnum(c) && c != '.' && c != '/') return 0;
    return length;
}

// Three or more dot-joined base64url parts of at least 8 characters each, with
// both cases of letters (a signed token, not a host or file name): the length
// of such a token starting at `at`, or 0. `at` starts a run of base64url.
std::size_t dotted_token_length(std::string_view text, std::size_t at) {
    constexpr std::size_t shortest_part = 8;
    std::size_t parts = 0, end = at, i = at;
    bool upper = false, lower = false;
    for (;;) {
        std::size_t start = i;
        while (i < text.size() && is_base64url(text[i])) {
            upper = upper || (text[i] >= 'A' && text[i] <= 'Z');
            lower = lower || (text[i] >= 'a' && text[i] <= 'z');
            ++i;
        }
        // A part that is too short ends the token at the last good part. In
        // "abcdefgh.ABCDEFGH.12345678.x" three parts pass, 26 characters are returned, and ".x" is
        // left outside.
        if (i - start < shortest_part) break;
        ++parts;
        end = i;
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return parts >= 3 && upper && lower ? end - at : 0;
}

// The Part's rule: runs of 32 or more token characters.
void redact_long_runs(std::string_view text, std::string& out) {
    std::size_t run_start = 0;
    auto flush = [&](std::size_t end) {
        // A run of 31 is copied as it stands; one of 32 is replaced whole. An empty run, as
        // between two spaces, adds nothing.
        if (end - run_start >= 32) out += "[redacted]";
        else out.append(text.substr(run_start, end - run_start));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_token_char(static_cast<unsigned char>(text[i]))) continue;
        flush(i);
        out += text[i];
        run_start = i + 1;
    }
    // The text may end inside a run, which no separator has flushed.
    flush(text.size());
}

}  // namespace

// Hashes and signed tokens are split by their own '.', '$' or '-' into runs too
// short for the run rule, so their shapes are found first.
std::string redact_tokens(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A dotted token is looked for only at the start of a dotted word, not again at each later
        // character or part of it.
        std::size_t found = 0;
        if (text[i] == '$') found = bcrypt_length(text, i);
        else if (is_base64url(text[i]) && (i == 0 || (!is_base64url(text[i - 1]) && text[i - 1] != '.')))
            found = dotted_token_length(text, i);
        if (found == 0) {
            ++i;
            continue;
        }
        // Text between plain and the shape just found has not been written yet; it still goes
        // through the run rule.
        redact_long_runs(text.substr(plain, i - plain), out);
        out += "[redacted]";
        i += found;
        plain = i;
    }
    redact_long_runs(text.substr(plain), out);
    return out;
}

std::string clean_log_message(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        // Keeps a message on one log line. CR LF becomes two spaces.
        if (cp == '\r' || cp == '\n') out += ' ';
        else if (cp == '\t') out += '\t';
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        else append_utf8(out, cp);
    }
    return out;
}

std::string truncate_chars(std::string text, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are not counted, so a cut falls only where a character begins. With a
        // limit of 3, "añbc" is cut before the c, and a text of exactly 3 characters is returned
        // whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == max_chars) {
            text.resize(i);
            text += "\xE2\x80\xA6[truncated]";
            return text;
        }
        ++count;
    }
    return text;
}

std::filesystem::path rotated_log_path(const std::filesystem::path& folder, int n) {
    return folder / ("pos.log." + std::to_string(n));
}

bool is_crash_file(std::string_view name) {
    return name.size() >= 6 && name.starts_with("crash-") && name.ends_with(".txt");
}

platform::SystemResult<void> FileLogger::write_log_line(std::string_view level, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (auto made = platform::create_private_directories(folder_); !made) return made;

    auto live = folder_ / "pos.log";
    std::error_code ec;
    auto size = std::filesystem::file_size(live, ec);
    // The size is checked before writing, so the file can pass the limit by its last line. If the
    // size cannot be read, as when there is no log yet, rotation is skipped.
    if (!ec && size >= limit_) {
        std::filesystem::remove(rotated_log_path(folder_, copies_), ec);
        // Goes from the oldest down, so no rename lands on a copy still to be moved. With five
        // copies, .5 is removed, .4 becomes .5 and so on to .1 becoming .2, which frees .1 for the
        // live file.
        for (int n = copies_; n >= 2; --n) {
            auto from = rotated_log_path(folder_, n - 1);
            if (!std::filesystem::exists(from, ec)) continue;
            if (auto moved = platform::rename_file(from, rotated_log_path(folder_, n)); !moved) return moved;
        }
        if (auto moved = platform::rename_file(live, rotated_log_path(folder_, 1)); !moved) return moved;
    }

    std::int64_t ms = now_unix_ms();
    auto file = platform::open_file(live, platform::OpenFor::appending);
    if (!file) return std::unexpected(std::move(file.error()));

    // The order matters. Dropping control characters can join the pieces of a token into a run
    // long enough to be found, and cutting before redaction could leave the head of a token too
    // short to be recognised.
    std::string text = truncate_chars(redact_tokens(clean_log_message(message)), 4000);
    std::string padded(level);
    if (padded.size() < 5) padded.append(5 - padded.size(), ' ');
    return platform::write_all(file->get(), format_timestamp(ms) + " " + padded + " " + text + "\n");
}

}  // namespace qpos
