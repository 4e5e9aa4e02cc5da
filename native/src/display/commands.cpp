/*
 * Runs the customer display's commands: listing monitors, opening the window, pushing state to it
 * and closing it. Each handler does its window work inside one on_main call, so looking the window
 * up and acting on it happen in the same visit to the main thread. The window is found by its
 * label each time, and no state about it is kept here. Listing and opening both pass the monitors
 * through named_monitors, so a name from the list can be used to choose a monitor when opening.
 */
#include "display/commands.hpp"

#include <future>

namespace qpos::display {

namespace {

constexpr int free_width = 520, free_height = 720;

// The pointer refers into the caller's vector, so it is valid only while that vector lives
// unchanged.
const Monitor* primary_of(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return &m;
    return nullptr;
}

// Monitors are compared by position, not by name, so two that mirror each other at the same origin
// count as one place.
bool same_place(const Monitor& a, const Monitor& b) { return a.x == b.x && a.y == b.y; }

// Window work happens on the main thread; the command waits for it.
template <class F>
auto on_main(Shell& shell, F fn) -> decltype(fn()) {
    // The callback captures locals by reference, which holds because get() blocks this frame until
    // the value is set. The caller must therefore not be occupying the main thread's queue itself.
    std::promise<decltype(fn())> done;
    auto result = done.get_future();
    shell.run_on_main([&] { done.set_value(fn()); });
    return result.get();
}

Json monitor_record(const Monitor& m, const Monitor* primary) {
    Json out = Json::object();
    out["name"] = m.name;
    out["width"] = m.width;
    out["height"] = m.height;
    // With no known primary, each record says false.
    out["primary"] = primary && same_place(m, *primary);
    return out;
}

Outcome display_monitors(App& app, const Call&) {
    return on_main(app.shell, [&]() -> Outcome {
        auto monitors = named_monitors(app.shell.monitors());
        const Monitor* primary = primary_of(monitors);
        Json list = Json::array();
        for (const auto& m : monitors) list.push_back(monitor_record(m, primary));
        return list;
    });
}

Json open_reply(std::size_t count, std::string_view placed_on, const Json& name, int width, int height, bool already_open) {
    Json out = Json::object();
    out["monitors"] = count;
    out["placed_on"] = placed_on;
    out["monitor_name"] = name;
    out["width"] = width;
    out["height"] = height;
    out["already_open"] = already_open;
    return out;
}

Outcome display_open(App& app, const Call& call) {
    auto wanted = TRY(Args(call).optional_text("monitor"));
    return on_main(app.shell, [&]() -> Outcome {
        Shell& shell = app.shell;
        auto monitors = named_monitors(shell.monitors());
        // An open window is focused and left where it is; the wanted monitor plays no part, hence
        // "unknown" as its place in the reply.
        if (auto existing = shell.window(window_label)) {
            existing->focus();
            auto size = existing->inner_size();
            if (!size) return fail(err_window, size.error());
            return open_reply(monitors.size(), "unknown", nullptr, size->first, size->second, true);
        }
        // The main window is found through the first configured window, so the configuration must
        // hold at least one.
        auto target = choose_monitor(monitors, wanted, shell.monitor_of(app.config.windows.front().label));
        WindowSpec spec;
        spec.label = window_label;
        spec.title = "Quillmere POS — Màn hình khách";
        spec.width = target ? target->width : free_width;
        spec.height = target ? target->height : free_height;
        spec.place_on = target;
        // Fullscreen needs a monitor of its own; without one the display is an ordinary 520 by 720
        // window and the reply says "primary".
        spec.fullscreen = target.has_value();
        if (auto created = shell.create_window(spec); !created) return fail(err_window, created.error());
        if (!target) return open_reply(monitors.size(), "primary", nullptr, free_width, free_height, false);
        return open_reply(monitors.size(), "secondary", target->name, target->width, target->height, false);
    });
}

Outcome display_push(App& app, const Call& call) {
    auto payload = TRY(Args(call).text("payload"));
    // The limit counts bytes, not characters: 262,144 bytes pass and one more is refused.
    if (payload.size() > payload_limit)
        return fail(err_payload, "too large for a customer display");
    // One visit to the main thread: the window is looked up and handed the state there and then.
    return on_main(app.shell, [&]() -> Outcome {
        if (!app.shell.window(window_label)) return fail(err_closed, "the customer display is not open");
        if (auto sent = app.emit(window_label, update_event, Json(std::move(payload))); !sent)
            return fail(err_push, sent.error());
        return Json(nullptr);
    });
}

Outcome display_close(App& app, const Call&) {
    return on_main(app.shell, [&]() -> Outcome {
        // Closing a display that is not open is no error; false tells the page that nothing was
        // closed.
        if (!app.shell.window(window_label)) return Json(false);
        if (auto closed = app.shell.close_window(window_label); !closed)
            return fail(err_window, closed.error());
        return Json(true);
    });
}

}  // namespace

std::vector<Monitor> named_monitors(std::vector<Monitor> monitors) {
    // A list with names "" and "HDMI-1" becomes "#1" and "HDMI-1". The number follows list order,
    // so it can mean another monitor after the order changes.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].name.empty()) monitors[i].name = "#" + std::to_string(i + 1);
    return monitors;
}

std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, const std::optional<std::string>& wanted,
                                      const std::optional<Monitor>& main_window_monitor) {
    // An explicit wish wins even when it names the cashier's own monitor. A name that is not
    // listed falls through to the automatic choice.
    if (wanted)
        for (const auto& m : monitors)
            if (m.name == *wanted) return m;
    if (monitors.empty()) return std::nullopt;
    const Monitor* primary = primary_of(monitors);
    // With a primary at 0,0 and a second monitor at 1920,0, the cashier's is the first and the
    // loop below returns the second. With only the first, or a mirror of it, nothing is returned.
    const Monitor& cashier = primary ? *primary : main_window_monitor ? *main_window_monitor : monitors.front();
    for (const auto& m : monitors)
        if (!same_place(m, cashier)) return m;
    return std::nullopt;
}

}  // namespace qpos::display

namespace qpos {

void register_display_commands(App& app) {
    app.add_command({"display_monitors", Runs::task, display::display_monitors});
    app.add_command({"display_open", Runs::task, display::display_open});
    app.add_command({"display_push", Runs::task, display::display_push});
    app.add_command({"display_close", Runs::task, display::display_close});
}

}  // namespace qpos
