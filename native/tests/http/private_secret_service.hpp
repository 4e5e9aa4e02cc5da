/*
 * Runs dbus-daemon and gnome-keyring-daemon as child processes inside a temporary folder and stops
 * them on destruction. The order is fixed: the keyring needs a bus to register on, and the
 * constructor returns only once its name is taken there. The bus address ties the parts together,
 * going into the configuration, the children's environment, the readiness probe and `env()`. The
 * object must outlive the hosts that use it.
 */
#pragma once
// A D-Bus session of its own with an unlocked keyring, so a test can pair the
// till without touching the entries other tests use at the same time.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace qpos::test {

class PrivateSecretService {
public:
    PrivateSecretService() {
        home_ = dir_.path() / "home";
        run_ = dir_.path() / "run";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(run_);
        // A runtime directory has to be accessible to its owner alone.
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
        std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
        bus_ = "unix:path=" + (run_ / "bus").string();
        // No service folders: nothing may be started on demand behind the test's back.
        auto config = dir_.path() / "bus.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon reads it. The policy lets the keyring claim its name.
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << bus_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        // Without `--nofork` the daemon would detach and the stored pid would not be the one to
        // stop.
        bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, {});
        wait_for([&] { return std::filesystem::exists(run_ / "bus"); });
        // With `--unlock` the keyring password is read from standard input, up to the end of the
        // pipe.
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "qpos-test");
        wait_for([&] { return secrets_registered(); });
    }

    // A copy would stop the same two processes again.
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    ~PrivateSecretService() {
        // The keyring goes before the bus it is connected to, and both are reaped before `dir_` is
        // destroyed.
        for (int pid : {keyring_pid_, bus_pid_}) {
            // A pid of -1 means not started; passed to `kill` it would signal every process the
            // user may signal.
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The environment a headless host needs to use this keyring.
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_}, {"HOME", home_.string()}, {"XDG_RUNTIME_DIR", run_.string()}};
    }

private:
    // The children get these four variables only, so the caller's own session bus and home stay
    // out of reach.
    std::vector<std::string> environment() const {
        std::vector<std::string> out = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home_.string(),
                                        "XDG_RUNTIME_DIR=" + run_.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_};
        return out;
    }

    // Starts a program with this session's environment; `input` goes to its standard input.
    int spawn(std::vector<std::string> argv, std::optional<std::string> input) {
        int in[2];
        // Close-on-exec matters: a child holding the write end would never see its input end.
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        auto env = environment();
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            // If the exec fails, the child leaves with 127, which shows up here only as a timeout
            // in `wait_for`.
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        if (input) (void)!::write(in[1], input->data(), input->size());
        ::close(in[1]);
        return pid;
    }

    // Asks the bus whether the secrets name has an owner. A failed probe counts as not yet.
    bool secrets_registered() {
        std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus_ +
                              "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return false;
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
        return out.find("boolean true") != std::string::npos;
    }

    template <class F>
    static void wait_for(F ready) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the private keyring did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir dir_;
    std::filesystem::path home_, run_;
    std::string bus_;
    int bus_pid_ = -1;
    int keyring_pid_ = -1;
};

}  // namespace qpos::test
