// The customer display of the real till (the windowed build) under a real
// compositor: weston, with two outputs (its X11 back end on a private Xvfb) or
// one (its headless back end). Wayland names no primary monitor, so these runs
// are the till's "primary unknown" case. Each test starts its own servers in
// private folders and ends them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace qpos::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path till_path = fs::path(QPOS_HEADLESS_PATH).parent_path() / "quillmere-pos";
const std::string display_title = "Quillmere POS — Màn hình khách";

// A server or tool of the test's own, its standard output on a pipe. It is
// ended with SIGTERM, so a server removes its sockets and lock files itself.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!env.contains(kv.substr(0, kv.find('=')))) vars.push_back(kv);
        }
        for (auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = argv;
        for (auto& a : words) args.push_back(a.data());
        args.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_fd_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!wait_for_exit(5s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        ::close(out_fd_);
    }

    bool running() { return pid_ > 0 && !wait_for_exit(0ms); }

    // Standard output up to its end (or its first line), or what came before the time-out.
    std::string read(std::chrono::milliseconds timeout, bool one_line = false) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return text;
            char buf[8192];
            ssize_t n = ::read(out_fd_, buf, sizeof buf);
            if (n <= 0) return text;
            text.append(buf, static_cast<std::size_t>(n));
            if (one_line && text.find('\n') != std::string::npos) return text;
        }
    }

private:
    bool wait_for_exit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
};

// Windows settle a moment after the till asks: reads until `good` holds (or
// for 10 s) and gives the last value read.
template <class Read, class Pred>
auto first_good(Read read, Pred good) {
    auto value = read();
    for (auto until = std::chrono::steady_clock::now() + 10s; !good(value) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        value = read();
    }
    return value;
}

// One top-level window as the compositor itself has placed it.
struct View {
    int x = 0, y = 0, right = 0, bottom = 0;
    std::vector<std::string> outputs;
};

enum class Shell { desktop, kiosk };

struct Output {
    std::string name;
    int width, height;
    std::string app_ids;  // kiosk shell: the applications it keeps on this output
};

// weston in a private runtime folder, with its debug stream on so the test can
// read its scene graph.
class Compositor {
public:
    Compositor(const std::vector<Output>& outputs, Shell shell) {
        ::chmod(dir_.path().c_str(), 0700);  // weston refuses a runtime folder others may enter
        std::string ini = "[core]\nidle-time=0\n[shell]\npanel-position=none\nanimation=none\n"
                          "startup-animation=none\nclose-animation=none\n[input-method]\npath=\n";
        for (auto& o : outputs) {
            ini += "[output]\nname=" + o.name + "\nmode=" + std::to_string(o.width) + "x" + std::to_string(o.height) + "\n";
            if (!o.app_ids.empty()) ini += "app-ids=" + o.app_ids + "\n";
        }
        write(dir_.path() / "weston.ini", ini);
        std::vector<std::string> argv = {"weston", "--debug", "--socket=" + socket_name, "--config=" + (dir_.path() / "weston.ini").string(),
                                         "--log=" + log().string(),
                                         shell == Shell::kiosk ? "--shell=kiosk-shell.so" : "--shell=desktop-shell.so"};
        std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", dir_.path().string()}};
        if (outputs.size() == 1) {
            argv.push_back("--backend=headless-backend.so");
        } else {
            // weston 10's headless back end has one output; its X11 back end has as many as asked for.
            x_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "3000x1200x24", "-nolisten", "tcp"},
                       std::map<std::string, std::string>{}, dir_.path() / "xvfb.log");
            std::string number = x_->read(10s, true);
            if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.path() / "xvfb.log"));
            env["DISPLAY"] = ":" + number.substr(0, number.find('\n'));
            for (auto a : {"--backend=x11-backend.so", "--use-pixman", "--no-input"}) argv.push_back(a);
            argv.push_back("--output-count=" + std::to_string(outputs.size()));
        }
        weston_.emplace(argv, env, dir_.path() / "weston.stderr");
        // weston listens once its outputs and shell are set up.
        for (auto until = std::chrono::steady_clock::now() + 15s; !fs::exists(socket());) {
            if (!weston_->running() || std::chrono::steady_clock::now() > until)
                throw std::runtime_error("weston did not start:\n" + read_file(log()) + read_file(dir_.path() / "weston.stderr"));
            std::this_thread::sleep_for(20ms);
        }
    }

    const std::string socket_name = "wayland-qpos";
    fs::path socket() const { return dir_.path() / socket_name; }
    // What a client of this compositor needs in its environment.
    std::map<std::string, std::string> client_env() const {
        return {{"XDG_RUNTIME_DIR", dir_.path().string()}, {"WAYLAND_DISPLAY", socket_name}};
    }
    fs::path log() const { return dir_.path() / "weston.log"; }

    std::string scene_graph() {
        Child tool({"weston-debug", "scene-graph"}, client_env(), dir_.path() / "debug.log");
        return tool.read(5s);
    }

    // The view of the top-level window with this title, once the compositor shows one.
    std::optional<View> view(const std::string& title) {
        std::istringstream in(scene_graph());
        const std::string mark = "top-level window '" + title + "' of ";
        std::optional<View> found;
        for (std::string line; std::getline(in, line);) {
            if (line.find("View ") != std::string::npos) {
                if (found) break;
                if (line.find(mark) != std::string::npos) found.emplace();
                continue;
            }
            if (!found) continue;
            std::smatch m;
            static const std::regex position(R"(position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
            static const std::regex output(R"(\d+ \(([^)]+)\))");
            if (line.find("position:") != std::string::npos && std::regex_search(line, m, position)) {
                found->x = std::stoi(m[1]);
                found->y = std::stoi(m[2]);
                found->right = std::stoi(m[3]);
                found->bottom = std::stoi(m[4]);
            } else if (line.find("outputs:") != std::string::npos) {
                for (std::sregex_iterator it(line.begin(), line.end(), output), end; it != end; ++it)
                    found->outputs.push_back((*it)[1]);
            }
        }
        return found;
    }

    template <class Pred>
    std::optional<View> view_when(const std::string& title, Pred good) {
        return first_good([&] { return view(title); }, good);
    }

private:
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    TempDir dir_;
    std::optional<Child> x_;
    std::optional<Child> weston_;
};

std::string describe(const std::optional<View>& v) {
    if (!v) return "no view";
    std::string out = "(" + std::to_string(v->x) + "," + std::to_string(v->y) + ")-(" + std::to_string(v->right) + "," +
                      std::to_string(v->bottom) + ") on";
    for (auto& o : v->outputs) out += " " + o;
    return out;
}

// An output's place in the compositor's layout.
struct Area {
    std::string output;
    int x, y, width, height;
};

bool covers(const std::optional<View>& v, const Area& a) {
    return v && v->outputs == std::vector<std::string>{a.output} && v->x == a.x && v->y == a.y &&
           v->right == a.x + a.width && v->bottom == a.y + a.height;
}

// The window comes to fill that output (fully and alone), as the compositor shows it.
::testing::AssertionResult fills(Compositor& server, const std::string& title, const Area& a) {
    auto v = server.view_when(title, [&](auto& seen) { return covers(seen, a); });
    if (covers(v, a)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << title << ": " << describe(v) << ", not " << a.output;
}

// The real till on that compositor, driven through its test probe; commands go
// through the page's own bridge.
class Till {
public:
    explicit Till(Compositor& server) : host_(environment(server), till_path) {
        for (auto until = std::chrono::steady_clock::now() + 30s;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            auto line = host_.next_line(left);
            if (!line) throw std::runtime_error("the till's main window was not shown");
            auto j = Json::parse(*line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "shown" && j.value("window", "") == "main") break;
        }
        wait_for_page("main");
    }

    // Closed the way a user closes it, so its web processes end with it
    // before the compositor goes.
    ~Till() {
        try {
            host_.send_raw(R"({"id":0,"close":true,"user":true,"window":"main"})");
            for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
                siginfo_t info{};
                // Left for the host's destructor to reap.
                if (::waitid(P_PID, host_.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == host_.pid()) break;
                host_.next_line(50ms);
            }
        } catch (const std::exception&) {
            // Already gone; the host's own destructor reaps it.
        }
    }

    Json probe(Json request) {
        long long id = next_id_++;
        Json line = Json::object();
        line["id"] = id;
        for (auto& [k, v] : request.items()) line[k] = v;
        host_.send_raw(line.dump());
        return host_.reply(id, 30s);
    }

    Json eval(const std::string& body, const std::string& window = "main") {
        return probe({{"eval", body}, {"window", window}});
    }

    // {"ok": reply} or {"err": failure}, with the keys in the order the host wrote them.
    Json call(const std::string& command, const Json& args = Json::object()) {
        std::string body = "try { return JSON.stringify({ ok: await window.__QUILLMERE_IPC__.post(" + Json(command).dump() +
                           ", " + args.dump() + ") }); } catch (e) { return JSON.stringify({ err: e }); }";
        auto answer = eval(body);
        if (!answer.contains("ok") || !answer["ok"].is_string()) return answer;
        return Json::parse(answer["ok"].get<std::string>());
    }

    std::string reply(const std::string& command, const Json& args = Json::object()) {
        auto r = call(command, args);
        return r.contains("ok") ? r["ok"].dump() : "failed: " + r.dump();
    }

    Json state(const std::string& window) { return probe({{"state", true}, {"window", window}})["ok"]; }

    void wait_for_page(const std::string& window) {
        for (auto until = std::chrono::steady_clock::now() + 20s;; std::this_thread::sleep_for(50ms)) {
            auto r = eval("return [location.href, document.readyState].join(' ')", window);
            if (r.value("ok", Json("")) == "qpos://app/index.html complete") return;
            if (std::chrono::steady_clock::now() > until) throw std::runtime_error("page of " + window + " not loaded: " + r.dump());
        }
    }

    template <class Pred>
    Json state_when(const std::string& window, Pred good) {
        return first_good([&] { return state(window); }, good);
    }

private:
    std::map<std::string, std::string> environment(const Compositor& server) {
        auto env = server.client_env();
        env.insert({{"GDK_BACKEND", "wayland"}, {"DISPLAY", "<unset>"}, {"QPOS_TEST_PROBE", "1"},
                    {"XDG_CACHE_HOME", cache_.path().string()}});
        return env;
    }

    TempDir cache_;
    HeadlessHost host_;
    long long next_id_ = 1;
};

Json error(std::string_view code, std::string_view message) { return Json({{"code", code}, {"message", message}}); }

#define REQUIRE_TILL()                                                                                    \
    if (!fs::exists(till_path)) GTEST_SKIP() << "this build has no windowed till (" << till_path << ")"

const Area screen0{"screen0", 0, 0, 1600, 900}, screen1{"screen1", 1600, 0, 1024, 768};

TEST(DisplayOnCompositor, TwoOutputsTheDisplayTakesTheOneWithoutTheTill) {
    REQUIRE_TILL();
    Compositor server({{"screen0", 1600, 900, ""}, {"screen1", 1024, 768, ""}}, Shell::desktop);
    Till till(server);
    ASSERT_TRUE(fills(server, "Quillmere POS", screen0));

    EXPECT_EQ(till.reply("display_monitors"), R"([{"name":"screen0","width":1600,"height":900,"primary":false},)"
                                              R"({"name":"screen1","width":1024,"height":768,"primary":false}])");
    EXPECT_EQ(till.call("display_push", {{"payload", "{}"}})["err"], error("DISPLAY_CLOSED", "the customer display is not open"));

    EXPECT_EQ(till.reply("display_open", {{"monitor", nullptr}}),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"screen1","width":1024,"height":768,"already_open":false})");
    EXPECT_TRUE(fills(server, display_title, screen1));
    EXPECT_EQ(till.state_when("customer-display", [](auto& s) { return s.value("fullscreen", false); })["fullscreen"], true);
    EXPECT_TRUE(fills(server, "Quillmere POS", screen0)) << "the till's window stays where it was";

    // A push reaches the display window's page once it listens.
    till.wait_for_page("customer-display");
    auto listening = till.eval("const ipc = window.__QUILLMERE_IPC__; window.__got = [];"
                               "await ipc.post('plugin:event|listen', { event: 'display:update' });"
                               "ipc.receive = (m) => window.__got.push(m); return null;",
                               "customer-display");
    EXPECT_FALSE(listening.contains("err")) << listening.dump();
    const std::string state = R"({"mode":"idle","storeName":"Cửa hàng","lines":[],"total":0})";
    EXPECT_EQ(till.reply("display_push", {{"payload", state}}), "null");
    Json got;
    for (int i = 0; i < 100 && got.empty(); ++i, std::this_thread::sleep_for(50ms))
        got = Json::parse(till.eval("return JSON.stringify(window.__got)", "customer-display")["ok"].get<std::string>());
    EXPECT_EQ(got.dump(), Json::array({{{"event", "display:update"}, {"payload", state}}}).dump());

    EXPECT_EQ(till.reply("display_open", {{"monitor", "screen0"}}),
              R"({"monitors":2,"placed_on":"unknown","monitor_name":null,"width":1024,"height":768,"already_open":true})");
    EXPECT_EQ(till.reply("display_close"), "true");
    auto gone = server.view_when(display_title, [](auto& v) { return !v; });
    EXPECT_FALSE(gone) << describe(gone);
    EXPECT_EQ(till.state("customer-display")["exists"], false);
    EXPECT_EQ(till.reply("display_close"), "false");
    EXPECT_EQ(till.call("display_push", {{"payload", "{}"}})["err"], error("DISPLAY_CLOSED", "the customer display is not open"));

    // Named, the cashier's own monitor takes the display, and the reply still says secondary.
    EXPECT_EQ(till.reply("display_open", {{"monitor", "screen0"}}),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"screen0","width":1600,"height":900,"already_open":false})");
    EXPECT_TRUE(fills(server, display_title, screen0));
    EXPECT_EQ(till.reply("display_close"), "true");

    // A name that matches no monitor falls back to the automatic choice.
    EXPECT_EQ(till.reply("display_open", {{"monitor", "HDMI-9"}}),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"screen1","width":1024,"height":768,"already_open":false})");
    EXPECT_TRUE(fills(server, display_title, screen1));
}

TEST(DisplayOnCompositor, WithNoPrimaryTheMonitorHoldingTheTillIsTheCashiers) {
    REQUIRE_TILL();
    // The kiosk shell keeps the till on the second output, so "the first listed"
    // and "the one holding the till" differ.
    Compositor server({{"screen0", 1600, 900, ""}, {"screen1", 1024, 768, "com.quillmere.pos"}}, Shell::kiosk);
    Till till(server);
    ASSERT_TRUE(fills(server, "Quillmere POS", screen1));

    EXPECT_EQ(till.reply("display_open", {{"monitor", nullptr}}),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"screen0","width":1600,"height":900,"already_open":false})");
    // Where the window finally goes is this shell's rule (it keeps an application
    // on its output); the till asked for full screen.
    EXPECT_EQ(till.state_when("customer-display", [](auto& s) { return s.value("fullscreen", false); })["fullscreen"], true);
    EXPECT_EQ(till.reply("display_close"), "true");
}

TEST(DisplayOnCompositor, OneOutputGetsAWindowNotTheWholeScreen) {
    REQUIRE_TILL();
    Compositor server({{"headless", 1280, 800, ""}}, Shell::desktop);
    Till till(server);
    EXPECT_EQ(till.reply("display_monitors"), R"([{"name":"headless","width":1280,"height":800,"primary":false}])");
    EXPECT_EQ(till.reply("display_open", {{"monitor", nullptr}}),
              R"({"monitors":1,"placed_on":"primary","monitor_name":null,"width":520,"height":720,"already_open":false})");
    auto shown = server.view_when(display_title, [](auto& v) { return v.has_value(); });
    ASSERT_TRUE(shown) << "the display window is on screen";
    EXPECT_EQ(shown->outputs, std::vector<std::string>{"headless"});
    const Area whole{"headless", 0, 0, 1280, 800};
    EXPECT_FALSE(covers(shown, whole)) << describe(shown);
    auto s = till.state("customer-display");
    EXPECT_EQ(Json::array({s["width"], s["height"], s["fullscreen"]}).dump(), "[520,720,false]");
    EXPECT_TRUE(fills(server, "Quillmere POS", whole));
    EXPECT_EQ(till.reply("display_close"), "true");
}

}  // namespace
}  // namespace qpos::test
