#pragma once
// The till's carrier of the command core: GTK top-level windows, each holding a
// WebKitGTK view of the built-in page, with the page transport between them.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app.hpp"

namespace qpos::shell {

class WebWindow;

class GtkShell final : public Shell {
public:
    // gtk_init must have succeeded; the invoke key is the run's secret.
    GtkShell(const AppConfig& config, std::string invoke_key);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // The command core calls are handed to. Calls that arrive before
    // open_for_calls() wait, so none runs before set-up has finished.
    void attach(App& app);
    void open_for_calls();

    // The windows of the configuration: created hidden or shown as it says,
    // loading their page at once.
    WindowPtr create_configured_window(const WindowConfig& config);

    // Runs the GTK loop until the main window has gone.
    void run();

    void run_on_main(std::function<void()> fn) override;
    WindowPtr window(std::string_view label) override;
    std::expected<WindowPtr, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> monitor_of(std::string_view label) override;
    std::expected<void, std::string> emit(std::string_view label, std::string_view event, const Json& payload) override;

    // Main thread; null when there is no such window.
    WebKitWebView* web_view(std::string_view label);
    GtkWindow* gtk_window(std::string_view label);
    ChannelPtr open_channel(std::string_view label, long long id);

#ifdef QPOS_TEST_BUILD
    std::function<void(const std::string& label)> on_window_shown;
    std::function<void()> on_message;  // each page message, as it arrives
#endif

private:
    friend class WebWindow;

    std::shared_ptr<WebWindow> find(std::string_view label);
    std::shared_ptr<WebWindow> make_window(const std::string& label);
    void handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void window_destroyed(const std::string& label);
    static gboolean drain(gpointer self);
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    const AppConfig& config_;
    const std::string key_;
    App* app_ = nullptr;
    WebKitWebContext* context_;  // never released: the shell lives as long as the process

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;

    bool open_ = false;
    std::vector<std::pair<Call, std::function<void(Outcome)>>> held_;
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
};

// True on the thread that runs the GTK loop.
bool on_main_thread();

}  // namespace qpos::shell
