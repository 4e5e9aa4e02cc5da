#pragma once
// A D-Bus session of a test's own with an unlocked gnome-keyring in it. Tests
// that create, delete or replace entries use one, so the keyring the other
// tests share never changes under them.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/secret_store.hpp"
#include "support/test_support.hpp"

namespace qpos::test {

class PrivateKeyring {
public:
    PrivateKeyring() {
        home_ = dir_.path() / "home";
        run_ = dir_.path() / "run";
        ::mkdir(home_.c_str(), 0700);
        ::mkdir(run_.c_str(), 0700);
        address_ = "unix:path=" + (run_ / "bus").string();
        // No service folders: nothing may be started on demand behind the test's back.
        auto config = dir_.path() / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, nullptr);
        wait_until([&] { return std::filesystem::exists(run_ / "bus"); }, "the private D-Bus session did not start");
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "qpos-test");
        wait_until([&] { return in_child([&] { return secrets_owned(); }); }, "the private keyring did not start");
    }

    ~PrivateKeyring() {
        for (int pid : {keyring_pid_, bus_pid_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // The environment a headless host needs to use this keyring.
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", run_.string()}};
    }

    std::optional<std::string> read(const std::string& name) {
        std::optional<std::string> out;
        bool ok = in_child([&] {
            auto v = store()->read(name);
            if (!v) return false;
            write_back(v->value_or(""));
            return v->has_value();
        }, &out);
        return ok ? out : std::nullopt;
    }
    bool write(const std::string& name, const std::string& value) {
        return in_child([&] { return store()->write(name, value).has_value(); });
    }
    bool remove(const std::string& name) {
        return in_child([&] { return store()->remove(name).has_value(); });
    }

private:
    std::shared_ptr<SecretStore> store() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return make_system_secret_store("com.quillmere.pos");
    }

    static bool secrets_owned() {
        GError* error = nullptr;
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!c) return false;
        GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        gboolean owned = FALSE;
        if (r) g_variant_get(r, "(b)", &owned);
        return owned;
    }

    // The Secret Service client binds itself to one bus for the life of a
    // process, so every use of it happens in a short-lived child.
    bool in_child(const std::function<bool()>& fn, std::optional<std::string>* text = nullptr) {
        int p[2];
        if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
        int pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            child_fd_ = p[1];
            ::_exit(fn() ? 0 : 1);
        }
        ::close(p[1]);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(p[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (text && ok) *text = got;
        return ok;
    }

    void write_back(const std::string& text) {
        for (std::size_t off = 0; off < text.size();) {
            ssize_t n = ::write(child_fd_, text.data() + off, text.size() - off);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    int spawn(const std::vector<std::string>& argv, const char* input) {
        int in[2];
        if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
        int pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        if (input) (void)::write(in[1], input, std::char_traits<char>::length(input));
        ::close(in[1]);
        return pid;
    }

    static void wait_until(const std::function<bool()>& ready, const char* what) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TempDir dir_;
    std::filesystem::path home_, run_;
    std::string address_;
    int bus_pid_ = -1, keyring_pid_ = -1;
    int child_fd_ = -1;
};

}  // namespace qpos::test
