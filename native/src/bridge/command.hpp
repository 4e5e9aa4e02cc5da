#pragma once
// The command core: what a carrier (the GTK shell or the headless host) hands in
// for each call, and the table the page's calls are dispatched through.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"

namespace qpos {

// A rejection value: an object for a command failure, a plain string for a
// failure of the bridge itself.
struct Failure {
    explicit Failure(Json v) : value(std::move(v)) {}
    // A command's own failure crosses as {code, message}, so a handler can TRY
    // any Result.
    Failure(const CommandError& e) : value(error_to_json(e)) {}
    Json value;
};

inline Failure bridge_failure(std::string text) { return Failure(Json(std::move(text))); }

// A handler's answer. A Result<T> with a JSON-convertible T converts to it.
using Outcome = std::expected<Json, Failure>;

// A page-side callback the host sends messages to, in order, while a command runs.
class Channel {
public:
    virtual ~Channel() = default;
    // False once the page can no longer receive (its window went away).
    virtual bool send(const Json& message) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

// A window of the carrier. Every method must be called on the main thread.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual bool is_visible() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    // False for a web view that is embedded rather than a web-view window.
    virtual bool is_webview_window() const { return true; }
    // The inner size in physical pixels, or the carrier's text saying why not.
    virtual std::expected<std::pair<int, int>, std::string> inner_size() = 0;
};
using WindowPtr = std::shared_ptr<Window>;

struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width = 0, height = 0;
    std::optional<Monitor> place_on;  // fill that monitor; otherwise centred
    bool fullscreen = false;
};

// What commands may ask of the carrier.
class Shell {
public:
    virtual ~Shell() = default;
    // Queue work for the main thread; safe from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Main thread only.
    virtual WindowPtr window(std::string_view label) = 0;
    // Main thread only: create a window that loads the page; on failure, the carrier's text.
    virtual std::expected<WindowPtr, std::string> create_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    // Main thread: the monitor that holds the window, nullopt when unknown.
    virtual std::optional<Monitor> monitor_of(std::string_view label) = 0;
    // Any thread: deliver an event to the page of one window; on failure, the carrier's text.
    virtual std::expected<void, std::string> emit(std::string_view label, std::string_view event, const Json& payload) = 0;
};

class App;

// For each argument that holds a key given twice (or is given twice itself),
// the first such key.
using RepeatedKeys = std::map<std::string, std::string, std::less<>>;

struct Call {
    std::string command;
    Json args;
    WindowPtr window;  // the window whose web view delivered the call
    std::function<ChannelPtr(long long id)> open_channel;
    RepeatedKeys repeated;
#ifdef QPOS_TEST_BUILD
    double arrived_ms = 0;  // when the window's thread took it, for benchmarks' notes
#endif
};

// Deeper JSON is copied and printed recursively, so nothing from outside may nest past it.
inline constexpr std::size_t max_json_depth = 128;

// One message of a carrier, {"cmd", "args", …}; a key given twice keeps its last
// value in its first place, and where it sits in "args" is noted in `repeated`.
// Anything that is not JSON, or nests deeper than `max_json_depth` levels, is
// discarded (see nlohmann's is_discarded), read no further than its fault.
Json parse_call_message(std::string_view text, RepeatedKeys& repeated);

// The bridge's wording for a value that does not fit.
// The JSON type alone: "string", "null", "number".
std::string json_type_text(const Json& value);
// With the value: string "9100", integer `-1`, floating point `9100.5`, sequence.
std::string json_value_text(const Json& value);
using DescribeValue = std::string (*)(const Json&);
// "invalid type: <found>, expected <expected>"
std::string invalid_type_text(std::string_view found, std::string_view expected);
// "missing field `key`"
std::string missing_field_text(std::string_view key);
// A whole JSON number from 0 to `max`; otherwise why not. `type` names the
// expected type in that text ("u16").
std::expected<std::uint64_t, std::string> unsigned_value(const Json& value, std::uint64_t max, std::string_view type);

class Args;

// The members of one object among the arguments; a failure names the argument.
class Fields {
public:
    Fields(const Args& args, std::string_view name, const Json& object, DescribeValue describe)
        : args_(&args), name_(name), object_(&object), describe_(describe) {}

    const Json* find(std::string_view key) const;
    std::expected<std::reference_wrapper<const Json>, Failure> required(std::string_view key) const;
    std::expected<std::string, Failure> text(std::string_view key) const;
    std::expected<std::uint64_t, Failure> unsigned_number(std::string_view key, std::uint64_t max,
                                                          std::string_view type) const;
    Failure invalid(std::string_view why) const;
    // `value` is not what `expected` names.
    Failure wrong_type(const Json& value, std::string_view expected) const;

private:
    const Args* args_;
    std::string_view name_;
    const Json* object_;
    DescribeValue describe_;
};

// Required and optional argument decoding with the bridge's own failure texts.
class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    std::expected<std::string, Failure> text(std::string_view name) const;
    std::expected<bool, Failure> boolean(std::string_view name) const;
    std::expected<Json, Failure> value(std::string_view name) const;  // any JSON, required
    std::expected<Json, Failure> array(std::string_view name) const;
    // An object argument; `expected` names it in the failure ("struct Pairing"),
    // `describe` names what was given instead.
    std::expected<Fields, Failure> object(std::string_view name, std::string_view expected,
                                          DescribeValue describe = json_type_text) const;
    // One object inside the argument `name`, such as an item of an array.
    std::expected<Fields, Failure> object_in(std::string_view name, const Json& value, std::string_view expected,
                                             DescribeValue describe = json_type_text) const;
    std::expected<std::optional<std::string>, Failure> optional_text(std::string_view name) const;
    std::expected<std::optional<long long>, Failure> optional_integer(std::string_view name) const;
    std::expected<std::optional<std::uint64_t>, Failure> optional_unsigned(std::string_view name, std::uint64_t max,
                                                                           std::string_view type) const;
    std::expected<ChannelPtr, Failure> channel(std::string_view name) const;

    Failure missing(std::string_view name) const;
    Failure invalid(std::string_view name, std::string_view why) const;

private:
    // Null when absent; a failure when the argument holds a key given twice.
    std::expected<const Json*, Failure> find(std::string_view name) const;
    const Call& call_;
};

enum class Runs { main, task };

using Handler = std::function<Outcome(App&, const Call&)>;

struct CommandDef {
    std::string name;
    Runs runs;
    Handler handler;
};

// The 34 command names of the contract, in table order.
const std::vector<std::string_view>& command_names();

// `allow-db-transaction` for `db_transaction`.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

}  // namespace qpos
