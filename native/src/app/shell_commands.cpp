/*
 * Answers requests for application details, log writes and showing the window. Each handler is
 * registered with Runs::main and returns either a JSON value or a failure. The delayed fallback in
 * setup also calls show_main_window, so whichever caller comes first shows the window.
 */
#include <sys/utsname.h>

#include "app/commands.hpp"

namespace qpos {

namespace {

std::string os_name() {
#if defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

// Asks the running kernel rather than the build, giving for example x86_64.
std::string arch_name() {
    struct utsname u {};
    if (::uname(&u) == 0) return u.machine;
    return "unknown";
}

Outcome app_info(App& app, const Call&) {
    Json out = Json::object();
    out["name"] = app.config.product_name;
    out["version"] = app.config.version;
    out["os"] = os_name();
    out["arch"] = arch_name();
    return out;
}

Outcome log_write(App& app, const Call& call) {
    Args args(call);
    // Both arguments are read before the level is checked, so a missing message is reported ahead
    // of an unknown level.
    auto level = TRY(args.text("level"));
    auto message = TRY(args.text("message"));
    if (level != "debug" && level != "info" && level != "warn" && level != "error") {
        Json err = Json::object();
        err["code"] = "LOG_LEVEL";
        return std::unexpected(Failure(err));
    }
    app.log(level, message);
    return Json(nullptr);
}

Outcome window_ready(App&, const Call& call) {
    if (!call.window || !call.window->is_webview_window())
        return std::unexpected(bridge_failure("current webview is not a WebviewWindow"));
    show_main_window(*call.window);
    return Json(nullptr);
}

}  // namespace

void show_main_window(Window& window) {
    // A later caller stops here, so a visible window is not focused again.
    if (window.is_visible()) return;
    window.show();
    window.focus();
}

void register_shell_commands(App& app) {
    app.add_command({"app_info", Runs::main, app_info});
    app.add_command({"log_write", Runs::main, log_write});
    app.add_command({"window_ready", Runs::main, window_ready});
}

}  // namespace qpos
