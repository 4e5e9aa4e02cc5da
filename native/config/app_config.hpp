#pragma once
// Everything that identifies the application and shapes its shell, compiled in.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qpos {

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width, height, min_width, min_height;
    bool centred, maximized, visible;
    unsigned char background[4];
    bool file_drop;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // base64 of the two-line minisign public-key file
    std::string install_mode;
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string description;
    std::string authors;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    // Permission identifiers granted to each window label.
    std::map<std::string, std::set<std::string>> grants;
    UpdaterConfig updater;
    std::string default_server_origin;
    bool development_build;
};

// Event subscription, the one thing the customer display may do.
inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view unlisten_command = "plugin:event|unlisten";

AppConfig build_app_config();

// The built configuration; valid once the entry has built it.
const AppConfig& app_config();
void install_app_config(AppConfig config);

// Whether the window with this label may call this command (one of the 34 or an
// event subscription). Unknown names are never granted.
bool is_granted(const AppConfig& config, std::string_view label, std::string_view command);

}  // namespace qpos
