/*
 * Assembles the compiled-in configuration, holds one installed copy for the process and decides
 * which window may call which command. build_app_config fills a fresh value from literals and
 * build-time macros, and install_app_config moves such a value into the slot that app_config
 * dereferences, so installing has to come first. is_granted does not touch that slot: it works on
 * the configuration passed to it, matching permission strings stored under the window's label.
 */
#include "config/app_config.hpp"

#include <memory>

#include "bridge/command.hpp"
#include "config/build_settings.hpp"

namespace qpos {

AppConfig build_app_config() {
    AppConfig c;
    c.identifier = "com.quillmere.pos";
    c.product_name = "Quillmere POS";
    c.version = "1.0.5";
    c.description = "Quillmere POS — offline-first checkout app";
    c.authors = "Quillmere";
    c.windows.push_back(WindowConfig{
        .label = "main",
        .page = "index.html",
        .title = "Quillmere POS",
        .width = 1280, .height = 800, .min_width = 1024, .min_height = 600,
        .centred = true, .maximized = true, .visible = false,
        .background = {249, 250, 251, 255},
        .file_drop = true,
    });
    c.content_security_policy =
        // Server images come through the proxy as blob: addresses, so the page itself reaches no other host.
        "default-src 'self'; img-src 'self' data: blob:; "
        "style-src 'self' 'unsafe-inline'; connect-src 'self'; "  // the bridge is a script message handler: no origin
        "base-uri 'none'; form-action 'none'; object-src 'none'; frame-ancestors 'none'";
    auto& main = c.grants["main"];
    // A name added to command_names() is granted to the main window here without a further edit.
    for (auto name : command_names()) main.insert(allow_permission(name));
    c.grants["customer-display"] = {"event:allow-listen", "event:allow-unlisten"};
    c.updater.endpoints = {QPOS_UPDATE_ENDPOINT};
    c.updater.public_key = QPOS_UPDATE_PUBKEY;
    c.updater.install_mode = "quiet";
    c.default_server_origin = QPOS_SERVER_ORIGIN;
    c.development_build = QPOS_DEVELOPMENT_BUILD != 0;
    return c;
}

namespace {
// Empty until the first install. A second install destroys the previous object, so references
// obtained earlier from app_config() must not outlive it.
std::unique_ptr<AppConfig>& config_slot() {
    static std::unique_ptr<AppConfig> slot;
    return slot;
}
}  // namespace

const AppConfig& app_config() { return *config_slot(); }
void install_app_config(AppConfig config) { config_slot() = std::make_unique<AppConfig>(std::move(config)); }

bool is_granted(const AppConfig& config, std::string_view label, std::string_view command) {
    auto it = config.grants.find(std::string(label));
    if (it == config.grants.end()) return false;
    const auto& granted = it->second;
    if (command == listen_command) return granted.contains("event:allow-listen");
    if (command == unlisten_command) return granted.contains("event:allow-unlisten");
    // Names outside command_names() are refused before a permission string is built from them. For
    // known names a deny entry wins over an allow entry.
    bool known = false;
    for (auto name : command_names()) known = known || name == command;
    if (!known) return false;
    return granted.contains(allow_permission(command)) && !granted.contains(deny_permission(command));
}

}  // namespace qpos
