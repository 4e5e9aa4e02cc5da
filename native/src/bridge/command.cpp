/*
 * Turns a call message into JSON and hands its arguments to command handlers as typed values or
 * ready-worded failures. parse_call_message drives CallReader over the text, building the message
 * and noting repeated keys by argument. Args looks arguments up by name and consults those notes
 * first, so a repeated key surfaces only when its argument is read. Object arguments go on to
 * Fields, which sends its failures back through Args so that they name the command and the
 * argument. The command list and permission names at the end are independent of parsing.
 */
#include "bridge/command.hpp"

#include <vector>

namespace qpos {

namespace {

// Builds a message from the parser's events as the plain parse builds it, noting
// keys given twice inside an argument on the way. (A parse with a callback could
// note them, but it rescans a container after each object closed inside it.)
class CallReader final : public nlohmann::json_sax<Json> {
public:
    CallReader(Json& message, RepeatedKeys& repeated) : message_(message), repeated_(repeated) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(v); }
    bool binary(binary_t&) override { return false; }  // never in a JSON text
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override;
    // Returning false makes sax_parse return false, so malformed text ends as a discarded value
    // instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    using Member = Json::object_t::value_type;
    // One open object or array. A container only grows while it is the innermost
    // one open, so the pointers into it stay good.
    struct Frame {
        Json* value;
        Member* member = nullptr;  // of an object: the one whose value comes or came last
    };

    // Stores a finished scalar or a new, empty container where the innermost open frame expects
    // it: as the whole message when nothing is open, at the end of an array, or in the member that
    // key() last chose. The returned address lets open() fill the container in place.
    Json* place(Json value) {
        if (frames_.empty()) return &(message_ = std::move(value));
        Frame& frame = frames_.back();
        if (frame.value->is_array()) return &frame.value->emplace_back(std::move(value));
        return &(frame.member->second = std::move(value));
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        frames_.push_back({place(std::move(container))});
        // The frame is pushed before the test, so exactly max_json_depth nested containers pass
        // and one more stops the parse, which then yields a discarded value.
        return frames_.size() <= max_json_depth;
    }
    bool close() {
        // The parent frame keeps pointing at the member just completed until its next key arrives.
        frames_.pop_back();
        return true;
    }

    Json& message_;
    RepeatedKeys& repeated_;
    std::vector<Frame> frames_;
};

bool CallReader::key(string_t& name) {
    // The parser reports keys only inside an object, so the innermost frame exists and is one.
    Frame& frame = frames_.back();
    // As the plain parse does: a key given again names the member it first made.
    auto [member, fresh] = frame.value->get_ref<Json::object_t&>().emplace(name, Json());
    // For a repeated key this is the existing member, so the value that follows overwrites the
    // earlier one and the last value wins.
    frame.member = &*member;
    // frames_[0] is the message, frames_[1] its "args", frames_[2…] inside an argument.
    const Member* top = frames_[0].member;
    // The null test covers a message that is an array, whose frame never gets a member. The
    // is_object test does the same for "args" given as an array, because the next line reads
    // frames_[1].member.
    if (fresh || frames_.size() < 2 || !top || top->first != "args" || !frames_[1].value->is_object()) return true;
    // For {"args":{"a":{"x":1,"x":2}}} the second x finds three open frames and records "x" under
    // "a". try_emplace keeps the first repeated key of an argument, and that is the one the
    // failure names.
    repeated_.try_emplace(frames_[1].member->first, name);
    return true;
}

}  // namespace

Json parse_call_message(std::string_view text, RepeatedKeys& repeated) {
    Json message;
    CallReader reader(message, repeated);
    // Callers must check for a discarded value. The repeated map may already hold entries from the
    // part read before the failure.
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return Json(Json::value_t::discarded);
    return message;
}

// Gives the kind alone: 5 and 5.5 both read "number". json_value_text is the variant that also
// shows scalar values.
std::string json_type_text(const Json& value) { return std::string(value.type_name()); }

// Shows scalars with their value, such as integer `3` or string "abc", but arrays and objects by
// kind only, so a large argument is not copied into the failure text.
std::string json_value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return "string " + dump_json(value);
        case Json::value_t::number_float: return "floating point `" + dump_json(value) + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump_json(value) + "`";
        case Json::value_t::boolean: return "boolean `" + dump_json(value) + "`";
        case Json::value_t::null: return "null";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return std::string(value.type_name());
    }
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// With a max of 255, 255 is returned, while 256 and -1 give "invalid value" because they are
// integers out of range. 1.0 gives "invalid type", since a float is refused even when it is whole.
std::expected<std::uint64_t, std::string> unsigned_value(const Json& value, std::uint64_t max, std::string_view type) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= max) return v;
    }
    // This is also true for unsigned numbers, so one above max lands here along with the
    // negatives.
    if (value.is_number_integer())
        return std::unexpected("invalid value: " + json_value_text(value) + ", expected " + std::string(type));
    return std::unexpected(invalid_type_text(json_value_text(value), type));
}

// Returns null only when the key is absent; a key holding JSON null gives a pointer to that null.
// The pointer leads into the object itself, so it must not outlive it.
const Json* Fields::find(std::string_view key) const {
    auto it = object_->find(std::string(key));
    return it == object_->end() ? nullptr : &*it;
}

// The reference_wrapper is there because std::expected cannot hold a reference. A key set to null
// counts as present, so text() reports it as a wrong type and not as a missing field.
std::expected<std::reference_wrapper<const Json>, Failure> Fields::required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected(invalid(missing_field_text(key)));
    return std::cref(*v);
}

std::expected<std::string, Failure> Fields::text(std::string_view key) const {
    const Json& v = TRY(required(key));
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<std::uint64_t, Failure> Fields::unsigned_number(std::string_view key, std::uint64_t max,
                                                              std::string_view type) const {
    const Json& v = TRY(required(key));
    auto number = unsigned_value(v, max, type);
    if (!number) return std::unexpected(invalid(number.error()));
    return *number;
}

// A missing field x in argument a of command c reads: invalid args `a` for command `c`: missing
// field `x`.
Failure Fields::invalid(std::string_view why) const { return args_->invalid(name_, why); }

Failure Fields::wrong_type(const Json& value, std::string_view expected) const {
    return invalid(invalid_type_text(describe_(value), expected));
}

// Has three outcomes: a failure for an argument with a repeated key, null for an absent one, and
// otherwise a pointer into the call's arguments. The getters below all start here, so the
// duplicate check applies to required and optional arguments alike.
std::expected<const Json*, Failure> Args::find(std::string_view name) const {
    if (auto repeated = call_.repeated.find(name); repeated != call_.repeated.end())
        return std::unexpected(invalid(name, "duplicate field `" + repeated->second + "`"));
    // Arguments that are not an object behave as if each one were absent.
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(std::string(name));
    if (it == call_.args.end()) return nullptr;
    return &*it;
}

Failure Args::missing(std::string_view name) const {
    return bridge_failure("command " + call_.command + " missing required key " + std::string(name));
}

Failure Args::invalid(std::string_view name, std::string_view why) const {
    return bridge_failure("invalid args `" + std::string(name) + "` for command `" + call_.command +
                          "`: " + std::string(why));
}

namespace {
// The required argument's value, of the JSON type `is` accepts.
template <class Is>
std::expected<const Json*, Failure> typed(const Args& args, const Json* v, std::string_view name, Is is,
                                          std::string_view expected) {
    // A null pointer means the argument was not given. An argument given as JSON null is present,
    // so it goes on to the next test and is refused as "invalid type: null".
    if (!v) return std::unexpected(args.missing(name));
    if (!is(*v)) return std::unexpected(args.invalid(name, invalid_type_text(json_type_text(*v), expected)));
    return v;
}
}  // namespace

std::expected<std::string, Failure> Args::text(std::string_view name) const {
    // The inner TRY leaves with the duplicate-field failure before typed() sees the value.
    const Json* v = TRY(typed(*this, TRY(find(name)), name, [](const Json& j) { return j.is_string(); }, "a string"));
    return v->get<std::string>();
}

std::expected<bool, Failure> Args::boolean(std::string_view name) const {
    const Json* v = TRY(typed(*this, TRY(find(name)), name, [](const Json& j) { return j.is_boolean(); }, "a boolean"));
    return v->get<bool>();
}

// Accepts whatever JSON type is given, null included, and leaves further checks to the caller. The
// result is a copy, so it does not depend on the call.
std::expected<Json, Failure> Args::value(std::string_view name) const {
    const Json* v = TRY(find(name));
    if (!v) return std::unexpected(missing(name));
    return *v;
}

std::expected<Json, Failure> Args::array(std::string_view name) const {
    const Json* v = TRY(typed(*this, TRY(find(name)), name, [](const Json& j) { return j.is_array(); }, "a sequence"));
    return *v;
}

std::expected<Fields, Failure> Args::object(std::string_view name, std::string_view expected, DescribeValue describe) const {
    const Json* v = TRY(find(name));
    if (!v) return std::unexpected(missing(name));
    return object_in(name, *v, expected, describe);
}

// Takes a value the caller already holds; name is used only to word failures. The Fields works
// through this Args and the value, so both must stay alive while it is in use.
std::expected<Fields, Failure> Args::object_in(std::string_view name, const Json& value, std::string_view expected,
                                               DescribeValue describe) const {
    if (!value.is_object()) return std::unexpected(invalid(name, invalid_type_text(describe(value), expected)));
    return Fields(*this, name, value, describe);
}

std::expected<std::optional<std::string>, Failure> Args::optional_text(std::string_view name) const {
    const Json* v = TRY(find(name));
    // Absent and null both mean "not given" here and in the other optional getters. An empty
    // string is still a value.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(invalid(name, invalid_type_text(json_type_text(*v), "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<long long>, Failure> Args::optional_integer(std::string_view name) const {
    const Json* v = TRY(find(name));
    if (!v || v->is_null()) return std::optional<long long>{};
    if (v->is_number_integer()) return std::optional<long long>(v->get<long long>());
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return std::optional<long long>(static_cast<long long>(d));
    }
    return std::unexpected(invalid(name, invalid_type_text(json_type_text(*v), "an integer")));
}

std::expected<std::optional<std::uint64_t>, Failure> Args::optional_unsigned(std::string_view name, std::uint64_t max,
                                                                             std::string_view type) const {
    const Json* v = TRY(find(name));
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    auto number = unsigned_value(*v, max, type);
    // Unlike the text getter, this failure shows the offending number, because unsigned_value
    // words it with json_value_text.
    if (!number) return std::unexpected(invalid(name, number.error()));
    return std::optional<std::uint64_t>(*number);
}

std::expected<ChannelPtr, Failure> Args::channel(std::string_view name) const {
    const Json* v = TRY(find(name));
    if (!v) return std::unexpected(missing(name));
    // The order matters: contains() must succeed before the const operator[] runs, as that
    // operator may not be used for a key that is absent.
    if (!v->is_object() || !v->contains("__channel") || !(*v)["__channel"].is_number_integer())
        return std::unexpected(invalid(name, "expected a channel"));
    // The shape is checked first, so a malformed channel is reported as such even where no
    // channels can be opened. With {"__channel":7} the call below receives 7.
    if (!call_.open_channel) return std::unexpected(invalid(name, "channels are not available here"));
    return call_.open_channel((*v)["__channel"].get<long long>());
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. It is written by hand: adding a name here registers no command, and registering a
// command does not add its name here.
const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = {
        "app_info", "log_write", "window_ready", "autostart_get", "autostart_set",
        "startup_status", "db_query", "db_transaction", "db_info", "db_backup",
        "secret_store_pairing", "secret_set_token", "secret_status", "secret_clear_pairing",
        "display_open", "display_close", "display_push", "display_monitors",
        "print_raw", "print_status", "print_list_printers", "print_list_serial_ports",
        "scale_serial_start", "scale_serial_stop", "scanner_serial_start", "scanner_serial_stop",
        "pin_verify", "http_request", "http_stream_lines", "sync_socket_run", "sync_socket_stop",
        "update_check", "update_install", "diagnostics_export",
    };
    return names;
}

namespace {
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}
}  // namespace

// db_query becomes allow-db-query, and deny-db-query below. Names differing only in "_" and "-"
// would share one permission.
std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

}  // namespace qpos
