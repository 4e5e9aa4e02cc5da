#include "shell/gtk_shell.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data_folder.hpp"
#include "core/host_times.hpp"
#include "shell/assets.hpp"
#include "shell/gobject.hpp"
#include "shell/page_transport.hpp"
#include "shell/test_probe.hpp"
#include "shell/window_icons.hpp"

namespace qpos::shell {

namespace {

std::thread::id main_thread_id;

// Every window of the till carries the bundle's icons.
void install_window_icons() {
    GList* list = nullptr;
    for (auto png : window_icon_pngs()) {
        GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) continue;
        bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
    }
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const {
        if (r) webkit_script_message_reply_unref(r);
    }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// The page's pending promise for one call. WebKit objects are touched only on
// the main thread, whichever thread the command replies from.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

    ~PendingReply() {
        if (!reply_ || on_main_thread()) return;
        // Dropped unanswered off the main thread: WebKit lets go of it there.
        auto handles = std::make_unique<Handles>(std::move(reply_), std::move(context_));
        g_idle_add_full(
            G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, handles.release(),
            [](gpointer p) { std::unique_ptr<Handles>(static_cast<Handles*>(p)); });
    }

    void send(const std::string& text) {
        if (!reply_) return;
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        reply_.reset();
        context_.reset();
    }

private:
    struct Handles {
        ReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };
    ReplyPtr reply_;
    GObjectPtr<JSCContext> context_;
};

GdkRGBA rgba(const unsigned char (&c)[4]) { return GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0}; }

void finish_with(WebKitURISchemeRequest* request, guint status, std::string_view type, GBytes* body,
                 const std::string& csp) {
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(body));
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of our own WebKit takes the type from them, not from set_content_type.
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view text, const std::string& csp) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish_with(request, status, "text/plain; charset=utf-8", body, csp);
    g_bytes_unref(body);
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

// One top-level window and its web view. The GTK objects belong to GTK and
// live until the window is destroyed; this object may outlive them (calls on
// the task pool hold it) and then answers as a window that has gone.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

    std::string label() const override { return label_; }

    bool is_visible() override { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

    void show() override {
        if (!window_) return;
        gtk_widget_show(GTK_WIDGET(window_));
#ifdef QPOS_TEST_BUILD
        if (shell_.on_window_shown) shell_.on_window_shown(label_);
#endif
    }

    void focus() override {
        if (window_) gtk_window_present(window_);
    }

    std::expected<std::pair<int, int>, std::string> inner_size() override {
        if (!window_) return std::unexpected(std::string("the window has been closed"));
        int width = 0, height = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        gtk_window_get_size(window_, &width, &height);
        return std::pair{width * scale, height * scale};
    }

    bool alive() const { return alive_.load(); }

    // Hands one message's JSON text to the page; `done` runs on the main thread
    // once the page has settled what its handler returned. False: nothing was started.
    bool deliver(const std::string& text, std::function<void()> done) {
        if (!view_) return false;
        auto slot = std::make_unique<std::function<void()>>(std::move(done));
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(text.c_str()));
        GVariantPtr argument = sink(g_variant_builder_end(&arguments));
        webkit_web_view_call_async_javascript_function(
            view_, deliver_body, -1, argument.get(), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> finish(static_cast<std::function<void()>*>(data));
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(value);
                if (error) g_error_free(error);
                (*finish)();
            },
            slot.release());
        return true;
    }

    void build(const std::string& title, std::string_view page, const GdkRGBA& background) {
        content_ = adopt(webkit_user_content_manager_new());
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), std::string(message_handler_name).c_str(), nullptr);
        g_signal_connect(content_.get(),
                         ("script-message-with-reply-received::" + std::string(message_handler_name)).c_str(),
                         G_CALLBACK(on_message), this);
        std::string script = page_script(label_, shell_.key_);
        const std::string pattern = app_uri("*");
        const char* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* user_script = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user_script);
        webkit_user_script_unref(user_script);

        GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        // Software frames: GL compositing (its layers painted on the CPU or not)
        // took the till well past its memory and, on a till without a GPU,
        // delayed keys enough to split a scanner's bursts.
        auto policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
#ifdef QPOS_TEST_BUILD
        if (test_rendering_with_gl()) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
#endif
        webkit_settings_set_hardware_acceleration_policy(settings.get(), policy);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context_, "user-content-manager",
                                             content_.get(), "settings", settings.get(), nullptr));
        webkit_web_view_set_background_color(view_, &background);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, title.c_str());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

#ifdef QPOS_TEST_BUILD
        void (*traced)(WebKitWebView*, WebKitLoadEvent, gpointer) = [](WebKitWebView*, WebKitLoadEvent event, gpointer) {
            static constexpr const char* names[] = {"started", "redirected", "committed", "finished"};
            QPOS_TRACE_STEP(std::string("page load ") + names[event]);
        };
        g_signal_connect(view_, "load-changed", G_CALLBACK(traced), nullptr);
        watch_draws(GTK_WIDGET(view_), label_);
#endif
        webkit_web_view_load_uri(view_, app_uri(page).c_str());
    }

    GtkShell& shell_;
    const std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;

private:
    static void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        w->shell_.handle_message(*w, value, reply);
    }

    // Nothing leaves the app scheme: no links out, no dropped files, no new windows, no downloads.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_app_uri(uri)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    // A page whose web process died would leave a blank till; load it again.
    static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        if (w->shell_.app_)
            w->shell_.app_->log("error", "web view of window " + w->label_ + " ended (" +
                                             (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") +
                                             "); reloading the page");
        webkit_web_view_reload(view);
    }

    static void on_destroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        auto keep = w->shared_from_this();
        w->alive_ = false;
        if (w->content_) g_signal_handlers_disconnect_by_data(w->content_.get(), w);
        w->window_ = nullptr;
        w->view_ = nullptr;
        w->content_.reset();
        w->shell_.window_destroyed(w->label_);
    }

    GObjectPtr<WebKitUserContentManager> content_;
    std::atomic<bool> alive_{true};
};

namespace {

// A channel with back-pressure: at most `in_flight_limit` messages are on their
// way to the page or not yet taken by it, and a sender off the main thread
// waits for room, so a page that falls behind slows the host instead of
// piling messages up in the web process.
class PageChannel final : public Channel {
public:
    static constexpr int in_flight_limit = 4;

    PageChannel(GtkShell& shell, std::weak_ptr<WebWindow> window, long long id)
        : shell_(shell), window_(std::move(window)), id_(id), room_(std::make_shared<Room>()) {}

    bool send(const Json& message) override {
        auto w = window_.lock();
        if (!w || !w->alive()) return false;
        w.reset();
        if (!on_main_thread()) {
            std::unique_lock lock(room_->mutex);
            // Woken by each taken message; the time-out notices a window that went.
            while (room_->in_flight >= in_flight_limit) {
                room_->freed.wait_for(lock, std::chrono::milliseconds(200));
                if (room_->in_flight < in_flight_limit) break;
                auto alive = window_.lock();
                if (!alive || !alive->alive()) return false;
            }
            ++room_->in_flight;
        } else {
            std::lock_guard lock(room_->mutex);
            ++room_->in_flight;
        }
        shell_.run_on_main([w = window_, room = room_, text = deliver_text(channel_message(id_, message))] {
            auto p = w.lock();
            if (!p || !p->deliver(text, [room] { room->taken(); })) room->taken();
        });
        return true;
    }

private:
    struct Room {
        std::mutex mutex;
        std::condition_variable freed;
        int in_flight = 0;
        void taken() {
            {
                std::lock_guard lock(mutex);
                --in_flight;
            }
            freed.notify_all();
        }
    };

    GtkShell& shell_;
    std::weak_ptr<WebWindow> window_;
    long long id_;
    std::shared_ptr<Room> room_;
};

}  // namespace

namespace {

// A page selling all day: left alone, the engine keeps what the day's work has freed and measures
// itself against the machine's whole memory (3 GB at most), so the web process grows sale after
// sale. It gets a limit of its own instead: past a tenth of it, which it always is, the engine gives
// back at each look what it can rebuild (caches, freed heap pages) and keeps its compiled code; only
// past half of it does it also collect and drop that code. Never killed: that would reload the page
// in the middle of a sale.
struct PressureLimits {
    unsigned limit_mb;
    double conservative;
    double strict;
    double poll_seconds;
};
constexpr PressureLimits web_pressure{512, 0.1, 0.5, 30};

WebKitMemoryPressureSettings* pressure_settings(const PressureLimits& l) {
    WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(s, l.limit_mb);
    // The strict share first: the engine refuses a conservative share at or above the strict one.
    webkit_memory_pressure_settings_set_strict_threshold(s, l.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(s, l.conservative);
    webkit_memory_pressure_settings_set_poll_interval(s, l.poll_seconds);
    return s;
}

WebKitMemoryPressureSettings* web_memory_pressure() {
#ifdef QPOS_TEST_BUILD
    // A benchmark sets the engine's own settings ("engine") or others beside the till's:
    // "limit_mb,conservative,strict,poll_seconds".
    if (const char* text = std::getenv("QPOS_TEST_WEB_MEMORY")) {
        if (std::strcmp(text, "engine") == 0) return nullptr;
        PressureLimits l{};
        if (std::sscanf(text, "%u,%lf,%lf,%lf", &l.limit_mb, &l.conservative, &l.strict, &l.poll_seconds) == 4)
            return pressure_settings(l);
    }
#endif
    return pressure_settings(web_pressure);
}

// The web view keeps its storage and cache in folders of its own inside the
// data folder (its default is the data folder itself, made world-readable
// before set-up runs).
WebKitWebContext* new_web_context(const AppConfig& config) {
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto folder = private_data_folder(config, "webkit"))
        manager = webkit_website_data_manager_new("base-data-directory", (*folder / "data").c_str(), "base-cache-directory",
                                                  (*folder / "cache").c_str(), nullptr);
    else
        manager = webkit_website_data_manager_new_ephemeral();  // set-up reports the missing folder
    WebKitWebContext* context = nullptr;
    if (WebKitMemoryPressureSettings* pressure = web_memory_pressure()) {
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
    } else {
        context = webkit_web_context_new_with_website_data_manager(manager);
    }
    g_object_unref(manager);
    return context;
}

}  // namespace

GtkShell::GtkShell(const AppConfig& config, std::string invoke_key)
    : config_(config), key_(std::move(invoke_key)), context_(new_web_context(config)) {
    main_thread_id = std::this_thread::get_id();
    // One page, no browsing: keep caches small.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_asset, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef QPOS_TEST_BUILD
    // WebKit asks for its extensions just before it starts each web process.
    void (*launching)(WebKitWebContext*, gpointer) = [](WebKitWebContext*, gpointer) {
        QPOS_TRACE_STEP("web process launched");
    };
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(launching), nullptr);
#endif
    install_window_icons();
}

// The till never tears its shell down (the process ends with the loop).
GtkShell::~GtkShell() = default;

void GtkShell::attach(App& app) { app_ = &app; }

void GtkShell::open_for_calls() {
    open_ = true;
    auto held = std::move(held_);
    for (auto& [call, reply] : held) app_->dispatch(std::move(call), std::move(reply));
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const std::string& csp = shell->config_.content_security_policy;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const PackedAsset* asset = uri && is_app_uri(uri) ? find_asset(packed_assets(), webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (!asset) return finish_text(request, 404, "not found", csp);

    auto* data = static_cast<unsigned char*>(g_malloc(asset->original_size ? asset->original_size : 1));
    if (auto unpacked = unpack_asset(*asset, {data, asset->original_size}); !unpacked) {
        g_free(data);
        if (shell->app_) shell->app_->log("error", unpacked.error().message);
        return finish_text(request, 500, unpacked.error().message, csp);
    }
    GBytes* body = g_bytes_new_take(data, asset->original_size);
    finish_with(request, 200, content_type_for(asset->path), body, csp);
    g_bytes_unref(body);
    QPOS_TRACE_STEP("served " + std::string(asset->path));
}

std::shared_ptr<WebWindow> GtkShell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<WebWindow> GtkShell::make_window(const std::string& label) {
    auto w = std::make_shared<WebWindow>(*this, label);
    windows_[label] = w;
    return w;
}

WindowPtr GtkShell::create_configured_window(const WindowConfig& c) {
    if (auto existing = find(c.label)) return existing;
    auto w = make_window(c.label);
    w->build(c.title, c.page, rgba(c.background));
    GdkGeometry hints{};
    hints.min_width = c.min_width;
    hints.min_height = c.min_height;
    gtk_window_set_geometry_hints(w->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(w->window_, c.width, c.height);
    if (c.centred) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
    if (c.maximized) gtk_window_maximize(w->window_);
    if (!c.file_drop) gtk_drag_dest_unset(GTK_WIDGET(w->view_));
    if (c.visible) w->show();
    return w;
}

std::expected<WindowPtr, std::string> GtkShell::create_window(const WindowSpec& spec) {
    if (auto existing = find(spec.label)) return existing;
    if (!gdk_display_get_default()) return std::unexpected("there is no display to open a window on");
    auto w = make_window(spec.label);
    const auto& main = config_.windows.front();
    w->build(spec.title, main.page, rgba(main.background));
    // The customer's window must not take the cashier's keyboard.
    gtk_window_set_focus_on_map(w->window_, FALSE);
    gtk_window_set_default_size(w->window_, spec.width, spec.height);
    if (spec.place_on) {
        // Monitor figures are physical pixels; GTK places in its own units.
        GdkDisplay* display = gdk_display_get_default();
        int scale = 1, index = -1;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            int s = gdk_monitor_get_scale_factor(m);
            if (g.x * s == spec.place_on->x && g.y * s == spec.place_on->y) {
                scale = s;
                index = i;
                break;
            }
        }
        gtk_window_move(w->window_, spec.place_on->x / scale, spec.place_on->y / scale);
        gtk_window_set_default_size(w->window_, spec.place_on->width / scale, spec.place_on->height / scale);
        if (spec.fullscreen) {
            if (index >= 0) gtk_window_fullscreen_on_monitor(w->window_, gdk_display_get_default_screen(display), index);
            else gtk_window_fullscreen(w->window_);
        }
    } else if (spec.fullscreen) {
        gtk_window_fullscreen(w->window_);
    }
    w->show();
    return WindowPtr(w);
}

std::expected<void, std::string> GtkShell::close_window(std::string_view label) {
    if (auto w = find(label); w && w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
    return {};
}

void GtkShell::window_destroyed(const std::string& label) {
    windows_.erase(label);
    // Closing the main window ends the till, whatever else is open.
    if (label == config_.windows.front().label) gtk_main_quit();
}

WindowPtr GtkShell::window(std::string_view label) { return find(label); }

namespace {

// The connector ("HDMI-1") names a monitor. The model is only the fallback: two
// alike screens share it, and some compositors report "none" for every output.
std::string monitor_name(GdkDisplay* display, int index) {
    // GTK 3 tells the connector only through the screen.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GCharPtr plug(gdk_screen_get_monitor_plug_name(gdk_display_get_default_screen(display), index));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plug && *plug) return plug.get();
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, index));
    return model ? model : "";
}

// Monitor figures in physical pixels.
Monitor to_monitor(GdkDisplay* display, int index) {
    GdkMonitor* m = gdk_display_get_monitor(display, index);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    return {monitor_name(display, index), g.x * s, g.y * s, g.width * s, g.height * s, gdk_monitor_is_primary(m) != FALSE};
}

}  // namespace

std::vector<Monitor> GtkShell::monitors() {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) list.push_back(to_monitor(display, i));
    return list;
}

std::optional<Monitor> GtkShell::monitor_of(std::string_view label) {
    GdkDisplay* display = gdk_display_get_default();
    GtkWindow* w = gtk_window(label);
    GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (!display || !gdk) return std::nullopt;  // not yet on any screen
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (gdk_display_get_monitor(display, i) == m) return to_monitor(display, i);
    return std::nullopt;
}

std::expected<void, std::string> GtkShell::emit(std::string_view label, std::string_view event, const Json& payload) {
    std::string text = deliver_text(event_message(event, payload));
    // From the main thread the page gets it at once rather than on the loop's next turn.
    if (on_main_thread()) {
        if (auto w = find(label)) w->deliver(text, [] {});
        return {};
    }
    run_on_main([this, label = std::string(label), text = std::move(text)] {
        if (auto w = find(label)) w->deliver(text, [] {});
    });
    return {};
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
    auto w = find(label);
    return w ? w->view_ : nullptr;
}

GtkWindow* GtkShell::gtk_window(std::string_view label) {
    auto w = find(label);
    return w ? w->window_ : nullptr;
}

ChannelPtr GtkShell::open_channel(std::string_view label, long long id) {
    return std::make_shared<PageChannel>(*this, find(label), id);
}

void GtkShell::handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
#ifdef QPOS_TEST_BUILD
    if (on_message) on_message();
#endif
    QPOS_HOST_TIME_START(arrived_ms);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto refuse = [&](std::string text) { pending->send(reply_text(std::unexpected(bridge_failure(std::move(text))))); };

    // The caller is the web view that delivered the message, on the app scheme.
    const char* uri = window.view_ ? webkit_web_view_get_uri(window.view_) : nullptr;
    if (!uri || !is_app_uri(uri)) return refuse("this page may not call the host");
    if (!jsc_value_is_string(value)) return refuse("invalid message: not a JSON text");
    GCharPtr text(jsc_value_to_string(value));
    auto page_call = read_page_message(text.get(), key_);
    if (!page_call) return pending->send(reply_text(std::unexpected(std::move(page_call.error()))));

#ifdef QPOS_TEST_BUILD
    if (page_call->command == "window_ready") QPOS_TRACE_STEP("window_ready call arrives");
    else QPOS_TRACE_STEP("call " + page_call->command);
    note_page_call(window.label_, page_call->command);
    log_page_call(window.label_, page_call->command, page_call->args);
#endif
    Call call;
    call.command = std::move(page_call->command);
    call.args = std::move(page_call->args);
    call.repeated = std::move(page_call->repeated);
#ifdef QPOS_TEST_BUILD
    call.arrived_ms = arrived_ms;
#endif
    call.window = window.shared_from_this();
    call.open_channel = [this, w = std::weak_ptr<WebWindow>(window.shared_from_this())](long long id) -> ChannelPtr {
        return std::make_shared<PageChannel>(*this, w, id);
    };
#ifdef QPOS_TEST_BUILD
    // A query's own time on the host, from the window's thread taking it to its reply made (the
    // commands that benchmarks time on their worker note themselves).
    const bool note_query = call.command == "db_query";
    auto answer = [this, pending, note_query, arrived_ms](Outcome outcome) {
        if (note_query) note_host_time("db_query", arrived_ms, arrived_ms, 0);
#else
    auto answer = [this, pending](Outcome outcome) {
#endif
        std::string text = reply_text(std::move(outcome));
        if (on_main_thread()) pending->send(text);
        else run_on_main([pending, text = std::move(text)] { pending->send(text); });
    };
    if (!open_) {
        held_.emplace_back(std::move(call), std::move(answer));
        return;
    }
    app_->dispatch(std::move(call), std::move(answer));
}

void GtkShell::run_on_main(std::function<void()> fn) {
    bool schedule;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(fn));
        schedule = !drain_scheduled_;
        drain_scheduled_ = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

// One source drains the whole queue, so work runs in the order it was queued.
gboolean GtkShell::drain(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(shell->queue_mutex_);
        batch.swap(shell->queue_);
        shell->drain_scheduled_ = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

void GtkShell::run() { gtk_main(); }

}  // namespace qpos::shell
