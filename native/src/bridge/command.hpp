#pragma once
// The command core: what a carrier (the GTK shell or the headless host) hands in
// for each call, and the table the page's calls are dispatched through.
#include <functional>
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
    Json value;
};

inline Failure bridge_failure(std::string text) { return Failure{Json(std::move(text))}; }
inline Failure command_failure(const CommandError& e) { return Failure{error_to_json(e)}; }

using Outcome = std::expected<Json, Failure>;

template <class T>
Outcome to_outcome(Result<T> r) {
    if (!r) return std::unexpected(command_failure(r.error()));
    if constexpr (std::is_void_v<T>) return Json(nullptr);
    else return Json(std::move(*r));
}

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

struct Call {
    std::string command;
    Json args;
    WindowPtr window;  // the window whose web view delivered the call
    std::function<ChannelPtr(long long id)> open_channel;
};

// Required and optional argument decoding with the bridge's own failure texts.
class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    std::expected<std::string, Failure> text(std::string_view name) const;
    std::expected<bool, Failure> boolean(std::string_view name) const;
    std::expected<Json, Failure> value(std::string_view name) const;  // any JSON, required
    std::expected<std::optional<std::string>, Failure> optional_text(std::string_view name) const;
    std::expected<std::optional<long long>, Failure> optional_integer(std::string_view name) const;
    std::expected<ChannelPtr, Failure> channel(std::string_view name) const;

    Failure missing(std::string_view name) const;
    Failure invalid(std::string_view name, std::string_view why) const;

private:
    const Json* find(std::string_view name) const;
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
