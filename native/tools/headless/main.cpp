// Test-only host: the same command core and set-up as the till, serving the
// page's contract as JSON lines on standard input and output.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "bridge/json_text.hpp"
#include "platform/memory.hpp"

namespace {

using qpos::Json;

// Queued work on the main thread and the request reader both write here. The lock covers the text,
// its newline and the flush, so two JSON values can't mix on one line.
class Output {
public:
    void line(const Json& value) {
        std::string text = qpos::dump_json(value);
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        // Standard output is usually block buffered when it is a pipe, so without the flush a
        // waiting peer could miss a finished line.
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

Output out;

// Extra members are written last, so one named "window_op" or "window" would replace the value set
// here.
void window_op(std::string_view op, std::string_view label, Json extra = Json::object()) {
    Json j = Json::object();
    j["window_op"] = op;
    j["window"] = label;
    for (auto& [k, v] : extra.items()) j[k] = v;
    out.line(j);
}

// Keeps only a label, a fixed size and a shown flag. It starts hidden, and every show() writes a
// line, even when already visible.
class HeadlessWindow : public qpos::Window {
public:
    explicit HeadlessWindow(std::string label, int width = 0, int height = 0)
        : label_(std::move(label)), width_(width), height_(height) {}
    std::string label() const override { return label_; }
    std::expected<std::pair<int, int>, std::string> inner_size() override { return std::pair{width_, height_}; }
    bool is_visible() override { return visible_; }
    void show() override {
        visible_ = true;
        window_op("show", label_);
    }
    void focus() override { window_op("focus", label_); }

private:
    std::string label_;
    int width_, height_;
    bool visible_ = false;
};

class HeadlessShell : public qpos::Shell {
public:
    // Only queues the work, even when called on the main thread. It runs later from loop(), in the
    // order posted.
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        cv_.notify_one();
    }

    qpos::WindowPtr window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }

    std::expected<qpos::WindowPtr, std::string> create_window(const qpos::WindowSpec& spec) override {
        // Checked before anything is stored or written, so a failed create leaves no window and no
        // line.
        if (auto fault = window_fault("create", spec.label)) return std::unexpected(*fault);
        // A target monitor overrides the asked size: an 800x600 spec placed on a 1920x1080 monitor
        // gives a 1920x1080 window.
        int width = spec.place_on ? spec.place_on->width : spec.width;
        int height = spec.place_on ? spec.place_on->height : spec.height;
        auto w = std::make_shared<HeadlessWindow>(spec.label, width, height);
        windows_[spec.label] = w;
        Json extra = Json::object();
        extra["title"] = spec.title;
        extra["width"] = width;
        extra["height"] = height;
        if (spec.place_on) {
            extra["monitor"] = spec.place_on->name;
            extra["x"] = spec.place_on->x;
            extra["y"] = spec.place_on->y;
        }
        extra["fullscreen"] = spec.fullscreen;
        window_op("create", spec.label, extra);
        return w;
    }

    std::expected<void, std::string> close_window(std::string_view label) override {
        // Closing an unknown label succeeds without a line, even when a close fault is set.
        if (!windows_.contains(std::string(label))) return {};
        if (auto fault = window_fault("close", label)) return std::unexpected(*fault);
        windows_.erase(std::string(label));
        window_op("close", label);
        return {};
    }

    // Monitors can be described for tests as JSON in POS_HEADLESS_MONITORS;
    // the one with "holds_main": true holds the main window.
    std::vector<qpos::Monitor> monitors() override {
        std::vector<qpos::Monitor> list;
        for (auto& m : monitor_json())
            list.push_back({m.value("name", ""), m.value("x", 0), m.value("y", 0), m.value("width", 0),
                            m.value("height", 0), m.value("primary", false)});
        return list;
    }

    std::optional<qpos::Monitor> monitor_of(std::string_view label) override {
        if (label != "main") return std::nullopt;
        // Both lists come from monitor_json(), which has already dropped entries that aren't
        // objects, so index i means the same monitor in each. The default monitor has no
        // "holds_main", so with the variable unset the result is empty.
        auto described = monitor_json();
        auto list = monitors();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (described[i].value("holds_main", false)) return list[i];
        return std::nullopt;
    }

    std::expected<void, std::string> emit(std::string_view label, std::string_view event, const Json& payload) override {
        if (auto fault = window_fault("emit", label)) return std::unexpected(*fault);
        Json j = Json::object();
        j["event"] = event;
        j["window"] = label;
        j["payload"] = payload;
        out.line(j);
        return {};
    }

    // Calls name their window; one the host has not created is a stand-in for it.
    qpos::WindowPtr caller(const std::string& label) {
        if (auto w = window(label)) return w;
        // The first use of a label adds a null entry, which is then filled. Later calls under that
        // label get the same object, so its shown flag carries over until a created window takes
        // precedence.
        auto& w = callers_[label];
        if (!w) w = std::make_shared<HeadlessWindow>(label);
        return w;
    }

    // The main thread: runs queued work until input has ended and every call replied.
    void loop(const std::function<bool()>& finished) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // finished() takes the count lock while mutex_ is held, so the lock order is mutex_
            // first. Code holding the count lock must release it before calling wake() or
            // run_on_main().
            cv_.wait(lock, [&] { return !queue_.empty() || finished(); });
            // An empty queue here means finished() was true; work still queued is run first.
            if (queue_.empty()) return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // The work may itself call run_on_main(), which takes this same non-recursive mutex
            // and would deadlock if it were still held.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    void wake() {
        // finished() depends on state outside mutex_. Taking the lock keeps the notice from
        // falling between loop()'s check and its sleep, where it would be lost.
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::map<std::string, qpos::WindowPtr> windows_;
    std::map<std::string, qpos::WindowPtr> callers_;

    // Window operations can be made to fail for tests: POS_HEADLESS_WINDOW_FAULTS
    // is a JSON object from "create", "close" or "emit" to the failure's text;
    // the main window is left alone.
    static std::optional<std::string> window_fault(const char* op, std::string_view label) {
        const char* env = std::getenv("POS_HEADLESS_WINDOW_FAULTS");
        if (!env || label == "main") return std::nullopt;
        // With exceptions off, bad JSON gives a discarded value, which isn't an object, so it
        // counts as no fault.
        auto faults = Json::parse(env, nullptr, false);
        if (!faults.is_object() || !faults.contains(op) || !faults[op].is_string()) return std::nullopt;
        return faults[op].get<std::string>();
    }

    static Json monitor_json() {
        const char* env = std::getenv("POS_HEADLESS_MONITORS");
        if (!env) return Json::parse(R"([{"name":"Virtual-1","x":0,"y":0,"width":1920,"height":1080,"primary":true}])");
        auto parsed = Json::parse(env, nullptr, false);
        // Text that isn't a JSON array means no monitors at all, unlike an unset variable, which
        // gives one.
        if (!parsed.is_array()) return Json::array();
        Json objects = Json::array();
        for (auto& m : parsed)
            if (m.is_object()) objects.push_back(m);
        return objects;
    }
};

// Tags each message with the id given when the channel was opened, so the peer can tell streams
// apart on the shared output.
class HeadlessChannel : public qpos::Channel {
public:
    explicit HeadlessChannel(long long id) : id_(id) {}
    bool send(const Json& message) override {
        Json j = Json::object();
        j["channel"] = id_;
        j["message"] = message;
        out.line(j);
        return true;
    }

private:
    long long id_;
};

}  // namespace

int main() {
    qpos::return_large_blocks();
    std::ios::sync_with_stdio(false);
    qpos::install_app_config(qpos::build_config_on_large_stack());
    HeadlessShell shell;
    qpos::App app(qpos::app_config(), shell);
    qpos::register_all_commands(app);

    const auto& main_cfg = qpos::app_config().windows.front();
    (void)shell.create_window({main_cfg.label, main_cfg.title, main_cfg.width, main_cfg.height, std::nullopt, false});

    std::mutex count_mutex;
    // Calls accepted but not yet answered. Guarded by count_mutex, as is input_done.
    long pending = 0;
    bool input_done = false;
    auto finished = [&] {
        std::lock_guard lock(count_mutex);
        return input_done && pending == 0;
    };

    // Queued before the reader starts, so set-up runs ahead of the first call.
    shell.run_on_main([&] { qpos::setup_app(app); });

    std::thread reader([&] {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.empty()) continue;
            qpos::RepeatedKeys repeated;
            qpos::UnreadText unread;
            auto req = qpos::parse_carried_call(text, repeated, unread);
            if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
                // A caller whose id can be read hears back, by that id.
                const Json& found = req.is_object() ? req : unread.members;
                Json j = Json::object();
                j["id"] = found.contains("id") ? found["id"] : Json(nullptr);
                // A readable {"id":7} without "cmd" gets "invalid request line" under id 7. The
                // detailed error is for text that failed to parse but still yielded an id.
                if (req.is_discarded() && !j["id"].is_null()) j["err"] = qpos::error_to_json(qpos::unreadable_call(unread));
                else j["err"] = "invalid request line";
                out.line(j);
                continue;
            }
            {
                // Counted before the reader can set input_done, so a call whose reply comes after
                // its queued step has returned still keeps the loop running.
                std::lock_guard lock(count_mutex);
                ++pending;
            }
            // The request and its repeated keys are moved in because they are locals of this loop
            // pass. The references reach main's own variables, which last until the process exits.
            shell.run_on_main([&, req = std::move(req), repeated = std::move(repeated)]() mutable {
                qpos::Call call;
                call.command = req["cmd"].get<std::string>();
                call.args = req.contains("args") ? req["args"] : Json::object();
                call.repeated = std::move(repeated);
                std::string label = req.contains("window") && req["window"].is_string() ? req["window"].get<std::string>() : "main";
                call.window = shell.caller(label);
                call.open_channel = [](long long id) { return std::make_shared<HeadlessChannel>(id); };
                Json id = req.contains("id") ? req["id"] : Json(nullptr);
                // The id is copied into the reply handler, which may outlive the queued step that
                // holds it.
                app.dispatch(std::move(call), [&, id](qpos::Outcome outcome) {
                    Json j = Json::object();
                    j["id"] = id;
                    if (outcome) j["ok"] = std::move(*outcome);
                    else j["err"] = std::move(outcome.error().value);
                    // Written before the count drops; otherwise the loop could end and the process
                    // exit without this reply.
                    out.line(j);
                    {
                        std::lock_guard lock(count_mutex);
                        --pending;
                    }
                    // Called after the count lock is released, as loop() takes the two locks in
                    // the opposite order.
                    shell.wake();
                });
            });
        }
        {
            std::lock_guard lock(count_mutex);
            input_done = true;
        }
        // Needed when the last reply came before the end of input: no later reply would wake the
        // loop.
        shell.wake();
    });

    shell.loop(finished);
    reader.join();
    // _Exit runs no destructors and need not flush stdio buffers, so this is done by hand.
    std::fflush(stdout);
    // Readers and sockets may still hold threads; like the till, nothing is torn down.
    std::_Exit(0);
}
