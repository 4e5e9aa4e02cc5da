/*
 * Repairs a carrier's text, parses it and, when the parse is refused, goes through it again to
 * save what can still be told. parse_carried_call drives this: lone surrogate escapes are replaced
 * first, and a discarded result sends the same repaired text to read_unreadable, whose fault
 * unreadable_call puts into words. The depth scan stands apart and works on bytes alone.
 */
#include "bridge/json_text.hpp"

namespace qpos {

namespace {

// The four hex digits at `at` as a number, or -1.
int hex4(std::string_view text, std::size_t at) {
    // Too few digits left gives -1, which is neither a high nor a low half, so a cut-off escape
    // stays as it is for the parser to refuse.
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Top-level scalars, kept as they are met; it stops the parse where it nests too deep.
class HeadReader : public nlohmann::json_sax<Json> {
public:
    explicit HeadReader(std::size_t limit) : limit_(limit) {}

    bool null() override { return keep(Json(nullptr)); }
    bool boolean(bool v) override { return keep(Json(v)); }
    bool number_integer(number_integer_t v) override { return keep(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return keep(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return keep(Json(v)); }
    bool string(string_t& v) override { return keep(Json(v)); }
    bool binary(binary_t&) override { return true; }
    bool key(string_t& v) override {
        if (depth_ == 1) key_ = v;
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        text.fault = e.what();
        return false;
    }

    UnreadText text;

private:
    bool keep(Json value) {
        // From {"cmd":"x","args":{"n":1}} only cmd is kept, as n arrives at depth 2. The items of
        // a top-level array also arrive at depth 1, hence the second test.
        if (depth_ == 1 && top_is_object_) text.members[key_] = std::move(value);
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) top_is_object_ = object;
        // Counted before the test, so with a limit of 128 the 129th opening stops the parse.
        // Returning false ends it without a call to parse_error, so this fault stands.
        if (++depth_ > limit_) {
            text.fault = "it nests deeper than " + std::to_string(limit_) + " levels";
            return false;
        }
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t limit_;
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    std::string key_;
};

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is ignored; the unsigned count would otherwise wrap and
            // pass any limit.
            --depth;
        }
    }
    return false;
}

std::optional<std::string> replaced_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    // A backslash only begins an escape inside a string; outside one the text is not JSON anyway.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        ++i;  // the escaped character, so an escaped backslash is passed whole
        if (text[i] != 'u') continue;
        int unit = hex4(text, i + 1);
        if (!is_high(unit) && !is_low(unit)) continue;
        if (is_high(unit) && i + 6 < text.size() && text[i + 5] == '\\' && text[i + 6] == 'u' && is_low(hex4(text, i + 7))) {
            i += 10;
            continue;
        }
        if (!out) out.emplace(text);
        // Four digits replace four, so positions in the copy and in the text stay equal.
        out->replace(i + 1, 4, "fffd");
        i += 4;
    }
    return out;
}

UnreadText read_unreadable(std::string_view text, std::size_t limit) {
    HeadReader reader(limit);
    Json::sax_parse(text.begin(), text.end(), &reader);
    // A bare 5 parses without a fault, yet the answer needs a reason.
    if (reader.text.fault.empty()) reader.text.fault = "it is not a JSON object";
    return std::move(reader.text);
}

Json parse_carried_call(std::string_view text, RepeatedKeys& repeated, UnreadText& unread) {
    auto replaced = replaced_lone_surrogates(text);
    // The view may point into `replaced`, which therefore has to live until both reads are done.
    std::string_view readable = replaced ? std::string_view(*replaced) : text;
    Json message = parse_call_message(readable, repeated);
    if (message.is_discarded()) unread = read_unreadable(readable, max_json_depth);
    return message;
}

CommandError unreadable_call(const UnreadText& unread) {
    return new_command_error(err_unreadable_call, "the call could not be read: " + unread.fault);
}

}  // namespace qpos
