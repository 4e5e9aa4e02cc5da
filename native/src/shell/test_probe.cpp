/*
 * Lets a test drive the running program and time it. A reader thread passes each non-empty line of
 * standard input to the main thread, where one handler picks the action by the key it finds and
 * writes a reply carrying the request's id, either at once or from a WebKit callback. The step
 * trace is shared by the whole process and can fill before the probe exists, so starting the probe
 * moves the earlier steps onto main()'s clock. The draw, call and busy logs work without the
 * probe, each switched on by its own environment variable.
 */
#ifdef QPOS_TEST_BUILD

#include "shell/test_probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/threads.hpp"
#include "shell/gobject.hpp"

namespace qpos::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Until start_test_probe replaces it, `started` is the moment trace() was first called, so steps
// noted before then count from that moment.
struct Trace {
    std::mutex mutex;
    Clock::time_point started = Clock::now();
    // When main() began on the wall clock, so the page's own timings line up.
    double started_epoch_ms = 0;
    Json steps = Json::array();
};

// Built on first use, so a step can be noted at any point of the start without depending on the
// order in which globals are set up.
Trace& trace() {
    static Trace t;
    return t;
}

// The shell's callbacks, the detached reader thread and each Pending hold a plain pointer to this
// object, so it must outlive them all; start_test_probe gives it static storage for that reason.
class Probe {
public:
    Probe(App& app, GtkShell& shell, Clock::time_point started) : app_(app), shell_(shell), start_(started) {}

    // Both hooks are set before the reader thread starts, so the first request already finds them
    // in place.
    void start() {
        shell_.on_window_shown = [this](const std::string& label) {
            Json j = Json::object();
            j["event"] = "shown";
            j["window"] = label;
            j["ms"] = elapsed_ms();
            line(j);
        };
        shell_.on_message = [this] {
            if (recording_) arrivals_.push_back(Clock::now());
        };
        // getline blocks, so it needs a thread of its own, but GTK and WebKit may only be used
        // from the main thread; the line is therefore copied into a closure that runs there. The
        // loop ends when standard input closes.
        start_thread([this] {
            std::string text;
            while (std::getline(std::cin, text))
                if (!text.empty()) shell_.run_on_main([this, text] { handle(text); });
        }).detach();
    }

private:
    // What a WebKit callback needs to answer later. It is handed over as a raw pointer with
    // release() and taken back into a unique_ptr in the callback, so every return there frees it.
    // `path` stays empty for eval.
    struct Pending {
        Probe* probe;
        Json id;
        std::string path;
    };

    // The steady clock keeps a change of the system time out of the measurement.
    double elapsed_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

    // The lock keeps a text and its newline together when threads write at once. The flush matters
    // because standard output to a pipe is buffered, and a test waiting for the reply would
    // otherwise hang.
    void line(const Json& j) {
        std::string text = dump_json(j);
        std::lock_guard lock(out_mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // A reply has either "ok" or "err", never both, and repeats the request's id so that late
    // answers can be matched to their requests.
    void answer(const Json& id, Json value) {
        Json j = Json::object();
        j["id"] = id;
        j["ok"] = std::move(value);
        line(j);
    }

    void refuse(const Json& id, std::string text) {
        Json j = Json::object();
        j["id"] = id;
        j["err"] = std::move(text);
        line(j);
    }

    // Runs on the main thread. The keys are tested in order and the first one found wins, so a
    // request holding both "eval" and "close" only runs the script.
    void handle(const std::string& text) {
        // With exceptions off, bad JSON gives a discarded value, which the object test below turns
        // into a refusal with a null id.
        auto req = Json::parse(text, nullptr, false);
        if (!req.is_object()) return refuse(nullptr, "not a JSON object");
        Json id = req.value("id", Json(nullptr));
        std::string label = req.value("window", std::string("main"));
        if (req.contains("eval")) return eval(id, label, req["eval"].get<std::string>());
        if (req.contains("snapshot")) return snapshot(id, label, req["snapshot"].get<std::string>());
        if (req.contains("state")) return answer(id, state(label));
        if (req.contains("trace")) {
            // This lock is still held while line() takes out_mutex_. The order is trace first,
            // output second, so line() must not note a step or read the trace.
            std::lock_guard lock(trace().mutex);
            return answer(id, {{"epoch_ms", trace().started_epoch_ms}, {"steps", trace().steps}});
        }
        if (req.contains("monitors")) {
            Json list = Json::array();
            // These are the same fields that create_window reads from "monitor", so a listed
            // monitor can be sent back unchanged.
            for (auto& m : shell_.monitors())
                list.push_back({{"name", m.name}, {"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height},
                                {"primary", m.primary}});
            return answer(id, list);
        }
        if (req.contains("create_window")) {
            auto& c = req["create_window"];
            WindowSpec spec{c.value("label", std::string()), c.value("title", std::string()), c.value("width", 520),
                            c.value("height", 720), std::nullopt, c.value("fullscreen", false)};
            if (c.contains("monitor")) {
                auto& m = c["monitor"];
                spec.place_on = Monitor{m.value("name", ""), m.value("x", 0), m.value("y", 0), m.value("width", 0),
                                        m.value("height", 0), m.value("primary", false)};
            }
            (void)shell_.create_window(spec);
            return answer(id, nullptr);
        }
        if (req.contains("close")) {
            // A user's close goes through delete-event like the title bar's button.
            if (req.value("user", false)) {
                // A label with no window is skipped, and the request is still answered with ok.
                if (auto* w = shell_.gtk_window(label)) gtk_window_close(w);
            } else {
                (void)shell_.close_window(label);
            }
            return answer(id, nullptr);
        }
        if (req.contains("emit")) {
            (void)app_.emit(label, req["emit"].get<std::string>(), req.value("payload", Json(nullptr)));
            return answer(id, nullptr);
        }
        if (req.contains("channel")) {
            auto channel = shell_.open_channel(label, req["channel"].get<long long>());
            bool sent = true;
            // send() stands before `sent` so that each message is tried even after one has failed;
            // results of true, false, true answer false with all three attempted.
            for (auto& m : req.value("messages", Json::array())) sent = channel->send(m) && sent;
            return answer(id, sent);
        }
        // Arrival times of page messages: in a loop of sequential calls the gap
        // between two arrivals is one full round trip, timed at the host's clock.
        if (req.contains("record")) {
            // True clears the old times and starts recording; false stops and answers with the
            // gaps.
            recording_ = req["record"].get<bool>();
            if (recording_) {
                arrivals_.clear();
                return answer(id, nullptr);
            }
            Json gaps = Json::array();
            // Starts at 1 because a gap needs two arrivals: times of 10, 14 and 19 ms give 4 and
            // 5, and fewer than two arrivals give an empty list.
            for (std::size_t i = 1; i < arrivals_.size(); ++i)
                gaps.push_back(std::chrono::duration<double, std::milli>(arrivals_[i] - arrivals_[i - 1]).count());
            arrivals_.clear();
            return answer(id, gaps);
        }
        refuse(id, "unknown probe request");
    }

    // An unknown window answers with "exists" false and no other field.
    Json state(const std::string& label) {
        Json j = Json::object();
        GtkWindow* w = shell_.gtk_window(label);
        j["exists"] = w != nullptr;
        if (!w) return j;
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(w, &width, &height);
        gtk_window_get_position(w, &x, &y);
        // A widget has no GdkWindow until it is realized; the state then counts as 0, so
        // "fullscreen" is false.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        j["visible"] = gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
        j["maximized"] = gtk_window_is_maximized(w) != FALSE;
        j["fullscreen"] = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        j["title"] = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
        j["x"] = x;
        j["y"] = y;
        j["width"] = width;
        j["height"] = height;
        // WebKit returns null while no page has been loaded, and a null pointer must not reach the
        // JSON string.
        const char* uri = webkit_web_view_get_uri(shell_.web_view(label));
        j["uri"] = uri ? uri : "";
        return j;
    }

    // WebKit runs the text as the body of an async function, so the script answers with `return`
    // and a returned promise is awaited first. The reply therefore comes later, possibly after
    // replies to newer requests.
    void eval(const Json& id, const std::string& label, const std::string& body) {
        WebKitWebView* view = shell_.web_view(label);
        if (!view) return refuse(id, "no such window");
        auto pending = std::make_unique<Pending>(Pending{this, id, {}});
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* raw = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
                // Both results are given owners before the first return, so the error and the
                // value are released on each path.
                GErrorPtr error(raw);
                GObjectPtr<JSCValue> owned = adopt(value);
                if (!value) return p->probe->refuse(p->id, error ? error->message : "script failed");
                // undefined has no JSON form, so a script that returns nothing answers null.
                if (jsc_value_is_undefined(value)) return p->probe->answer(p->id, nullptr);
                GCharPtr json(jsc_value_to_json(value, 0));
                p->probe->answer(p->id, json ? Json::parse(json.get(), nullptr, false) : Json(nullptr));
            },
            pending.release());
    }

    // Captures only the visible part of the page. The reply is sent after the PNG has been
    // written, so a test can open the file as soon as it reads the size.
    void snapshot(const Json& id, const std::string& label, const std::string& path) {
        WebKitWebView* view = shell_.web_view(label);
        if (!view) return refuse(id, "no such window");
        auto pending = std::make_unique<Pending>(Pending{this, id, path});
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* raw = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
                GErrorPtr error(raw);
                if (!surface) return p->probe->refuse(p->id, error ? error->message : "no snapshot");
                auto status = cairo_surface_write_to_png(surface, p->path.c_str());
                // The size has to be read before the surface is destroyed.
                Json size = {{"width", cairo_image_surface_get_width(surface)}, {"height", cairo_image_surface_get_height(surface)}};
                cairo_surface_destroy(surface);
                if (status != CAIRO_STATUS_SUCCESS) return p->probe->refuse(p->id, cairo_status_to_string(status));
                p->probe->answer(p->id, size);
            },
            pending.release());
    }

    App& app_;
    GtkShell& shell_;
    Clock::time_point start_;
    std::mutex out_mutex_;
    bool recording_ = false;  // main thread only, like arrivals_
    std::vector<Clock::time_point> arrivals_;
};

}  // namespace

// The time is taken before the lock, so waiting for another thread does not count towards the
// step.
void trace_step(std::string_view step) {
    auto& t = trace();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t.started).count();
    std::lock_guard lock(t.mutex);
    // The process's CPU time beside the clock: a loaded machine stretches the one far more than the other.
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    // Seconds and nanoseconds both become ms: 2 s and 500,000,000 ns give 2500.
    double cpu_ms = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    // The first 400 steps are kept and later ones dropped, which bounds the memory and the size of
    // the trace reply.
    if (t.steps.size() < 400) t.steps.push_back({{"step", step}, {"ms", ms}, {"cpu_ms", cpu_ms}});
}

namespace {
// The variable is read once, on the first call. Null means unset or not openable, and callers take
// both as logging being off.
std::FILE* draw_log() {
    static std::FILE* f = [] {
        const char* path = std::getenv("QPOS_TEST_DRAW_LOG");
        return path ? std::fopen(path, "a") : nullptr;
    }();
    return f;
}
// Real time rather than steady time, so the lines can be set beside a page's own timestamps.
double wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
// One per watched view: the first draw handler stores the start and the second reads it.
struct DrawWatch {
    std::string label;
    double began = 0;
};
}  // namespace

// One handler runs before the widget's own drawing and one after it, so the difference is the time
// spent painting. Both return FALSE, because TRUE would stop the signal and the view would not be
// painted.
void watch_draws(GtkWidget* view, const std::string& label) {
    if (!draw_log()) return;
    auto* watch = new DrawWatch{label};
    gboolean (*before)(GtkWidget*, cairo_t*, gpointer) = [](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
        static_cast<DrawWatch*>(p)->began = wall_ms();
        return FALSE;
    };
    gboolean (*after)(GtkWidget*, cairo_t*, gpointer) = [](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
        auto* w = static_cast<DrawWatch*>(p);
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
        std::string list;
        // A clip that cannot be given as rectangles leaves the list empty. At most 12 are written,
        // as " 10,20+300x40", while the count printed before them stays complete and shows when
        // some were left out.
        if (rects->status == CAIRO_STATUS_SUCCESS)
            for (int i = 0; i < rects->num_rectangles && i < 12; ++i) {
                auto& r = rects->rectangles[i];
                list += " " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + "+" +
                        std::to_string(int(r.width)) + "x" + std::to_string(int(r.height));
            }
        int n = rects->num_rectangles;
        cairo_rectangle_list_destroy(rects);
        std::fprintf(draw_log(), "%.1f draw %s %.1fms box %dx%d at %d,%d rects %d:%s\n", w->began, w->label.c_str(),
                     wall_ms() - w->began, int(x2 - x1), int(y2 - y1), int(x1), int(y1), n, list.c_str());
        std::fflush(draw_log());
        return FALSE;
    };
    g_signal_connect(view, "draw", G_CALLBACK(before), watch);
    // Only this connection carries the delete, since both handlers share one watch and it must be
    // freed once, when the signal is disconnected or the view goes away.
    g_signal_connect_data(
        view, "draw", G_CALLBACK(after), watch, [](gpointer p, GClosure*) { delete static_cast<DrawWatch*>(p); },
        G_CONNECT_AFTER);
}

// Goes to the same file as the draws, so a call and the repaint that follows it can be read in
// sequence.
void note_page_call(const std::string& label, const std::string& command) {
    if (!draw_log()) return;
    std::fprintf(draw_log(), "%.1f call %s %s\n", wall_ms(), label.c_str(), command.c_str());
    std::fflush(draw_log());
}

void log_page_call(const std::string& label, const std::string& command, const Json& args) {
    static std::FILE* f = [] {
        const char* path = std::getenv("QPOS_TEST_CALL_LOG");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    if (!f) return;
    Json j = Json::array({label, command, args});
    std::string text = dump_json(j);
    std::fprintf(f, "%s\n", text.c_str());
    // Flushed per line, so the calls so far are on file even if the process is killed.
    std::fflush(f);
}

bool test_rendering_with_gl() {
    const char* mode = std::getenv("QPOS_TEST_RENDERING");
    return mode && std::strcmp(mode, "gl") == 0;
}

namespace {
// Spans of the window's thread away from its wait for events, longer than this, are noted.
constexpr double busy_note_ms = 3;
// `file` and `poll` are set once; the other fields hold the clock readings from the end of the
// last wait. A `since` of 0 means that no wait has ended yet.
struct BusyWatch {
    std::FILE* file = nullptr;
    GPollFunc poll = nullptr;
    double since = 0;
    double cpu = 0, queued = 0;
};
BusyWatch& busy_watch() {
    static BusyWatch w;
    return w;
}
// This thread's time on a CPU and waiting for one, in ms.
void thread_times(double& cpu, double& queued) {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    cpu = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    // The path resolves to the thread that opens it, so each thread keeps its own descriptor.
    // Reading at offset 0 gives fresh figures without opening the file again.
    static thread_local int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[96];
    ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    // Without these figures `queued` keeps the caller's value, so the waiting times come out as
    // zero and the rest of the log still works.
    if (n <= 0) return;
    text[n] = 0;
    unsigned long long run = 0, wait = 0;
    // The first two fields are nanoseconds spent running and waiting to run; a wait of 4,000,000
    // becomes 4 ms.
    if (std::sscanf(text, "%llu %llu", &run, &wait) == 2) queued = static_cast<double>(wait) / 1e6;
}
// Between two waits the thread was busy: on a CPU, waiting for one, or held in a call that blocks.
gint watched_poll(GPollFD* fds, guint n, gint timeout) {
    auto& w = busy_watch();
    double now = wall_ms(), cpu = 0, queued = 0;
    thread_times(cpu, queued);
    // The first call has no earlier wait to measure from. After that, a wait that ended at 1000
    // and a call at 1004.5 are noted, while a call at 1002 is not.
    if (w.since > 0 && now - w.since >= busy_note_ms) {
        std::fprintf(w.file, "busy %.3f %.3f %.3f %.3f\n", w.since, now, cpu - w.cpu, queued - w.queued);
        std::fflush(w.file);
    }
    // The real wait. Readings before it close the busy span, and those after it open the next one.
    gint ready = w.poll(fds, n, timeout);
    w.since = wall_ms();
    double queued_before = queued;
    thread_times(w.cpu, w.queued);
    // Woken, it may still have waited for a CPU before its wait returned.
    if (w.queued - queued_before >= busy_note_ms) {
        std::fprintf(w.file, "woke %.3f %.3f\n", w.since, w.queued - queued_before);
        std::fflush(w.file);
    }
    return ready;
}
}  // namespace

// With QPOS_TEST_BUSY_LOG set, each span of the window's thread between two waits for events that
// lasts 3 ms or more ("busy": its start and end on the wall clock in ms, and the thread's time on a
// CPU and waiting for one inside it), and each wait for events that ended 3 ms or more after the
// thread was woken ("woke": when it ended, and that time). Whatever holds a page call shows there.
void watch_window_thread() {
    const char* path = std::getenv("QPOS_TEST_BUSY_LOG");
    if (!path || !*path) return;
    auto& w = busy_watch();
    // A second call must stop here: it would save watched_poll as the function to forward to, and
    // watched_poll would then call itself without end.
    if (w.file || !(w.file = std::fopen(path, "a"))) return;
    GMainContext* context = g_main_context_default();
    w.poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, watched_poll);
}

void start_test_probe(App& app, GtkShell& shell, std::chrono::steady_clock::time_point started) {
    {
        auto& t = trace();
        std::lock_guard lock(t.mutex);
        auto since = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        // Wall time now less the time since main() began: at 10,000 ms with 250 elapsed, main()
        // began at 9,750.
        t.started_epoch_ms =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() - since;
        // Steps noted before the probe started were timed from its first use: move them onto main()'s clock.
        double shift = std::chrono::duration<double, std::milli>(t.started - started).count();
        // If the trace was first used 40 ms after main() began, a step noted at 5 ms becomes 45.
        // `started` may only be replaced after this shift is worked out.
        for (auto& s : t.steps) s["ms"] = s["ms"].get<double>() + shift;
        t.started = started;
    }
    // Comes before the probe's own switch, so the busy log can be had without the probe.
    watch_window_thread();
    const char* flag = std::getenv("QPOS_TEST_PROBE");
    if (!flag || std::strcmp(flag, "1") != 0) return;
    static Probe probe(app, shell, started);
    probe.start();
}

}  // namespace qpos::shell

#endif
