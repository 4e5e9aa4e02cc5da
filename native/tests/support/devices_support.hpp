#pragma once
// Real device endpoints for the device tests: a private CUPS scheduler with
// raw queues, TCP peers on 127.0.0.1, and pseudo-terminals as serial ports.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace qpos::test {

// Polls `done` until it holds or `timeout` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (std::size_t left = bytes.size() - i) {
        std::uint32_t v = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A raw queue of the private scheduler.
struct Queue {
    std::string name;
    std::string device_uri;  // see PrivateCups::capture_uri
    bool stopped = false;
    bool accepting = true;
};

// cupsd from its own folder (config, ServerBin with our capture backend,
// spool, logs and socket), started and ended by the test. Runs as root with a
// private config; cupsd drops to lp only for filters, which raw queues never run.
class PrivateCups {
public:
    explicit PrivateCups(const std::vector<Queue>& queues) {
        auto root = dir_.path();
        ::chmod(root.c_str(), 0755);
        for (auto sub : {"conf", "bin/backend", "spool", "cache", "state", "log", "out"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", root / "bin/daemon");
        std::filesystem::create_directory_symlink("/usr/lib/cups/filter", root / "bin/filter");
        write(root / "bin/backend/qposcap", capture_backend, 0700);
        write(root / "conf/cups-files.conf",
              "ServerRoot " + (root / "conf").string() + "\nServerBin " + (root / "bin").string() +
                  "\nDataDir /usr/share/cups\nRequestRoot " + (root / "spool").string() + "\nCacheDir " +
                  (root / "cache").string() + "\nStateDir " + (root / "state").string() + "\nTempDir " +
                  (root / "spool").string() + "\nAccessLog " + (root / "log/access_log").string() + "\nErrorLog " +
                  (root / "log/error_log").string() + "\nPageLog " + (root / "log/page_log").string() +
                  "\nFileDevice No\nSystemGroup root\n",
              0644);
        write(root / "conf/cupsd.conf",
              "Listen " + socket() +
                  "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\nErrorPolicy abort-job\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
              0644);
        std::string printers;
        for (auto& q : queues)
            printers += "<Printer " + q.name + ">\nDeviceURI " + q.device_uri + "\nState " + (q.stopped ? "Stopped" : "Idle") +
                        "\nAccepting " + (q.accepting ? "Yes" : "No") + "\n</Printer>\n";
        write(root / "conf/printers.conf", printers, 0600);
        start();
    }
    ~PrivateCups() { stop(); }

    std::string socket() const { return (dir_.path() / "cups.sock").string(); }
    std::filesystem::path out(const std::string& file) const { return dir_.path() / "out" / file; }
    // A device that stores each job in `file`; with `paper_out` it first reports media-empty-error.
    std::string capture_uri(const std::string& file, bool paper_out = false) const {
        return "qposcap:" + out(file).string() + (paper_out ? "?paper-out" : "");
    }

    void start() {
        std::string conf = (dir_.path() / "conf/cupsd.conf").string();
        std::string files = (dir_.path() / "conf/cups-files.conf").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        if (!eventually([&] { return answers(); })) throw std::runtime_error("private cupsd did not start");
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::filesystem::remove(socket());
    }

private:
    static constexpr const char* capture_backend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct qposcap "Unknown" "capture"'; exit 0; fi
uri=${DEVICE_URI#qposcap:}
out=${uri%%\?*}
case "$uri" in *\?paper-out) echo "STATE: +media-empty-error" >&2;; esac
if [ -n "$6" ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
mv "$out.part" "$out"
)";

    static void write(const std::filesystem::path& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }

    bool answers() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket().c_str());
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    TempDir dir_;
    pid_t pid_ = -1;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
inline int loopback_listener(int backlog, std::uint16_t& port, sockaddr_in& addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("listener failed");
    port = ntohs(addr.sin_port);
    return fd;
}

// A TCP peer on 127.0.0.1 with an ephemeral port. It takes connections one at
// a time and keeps what each sent; with an `answer` it replies once it has
// `answer_after` bytes, otherwise it stays silent.
class TcpPeer {
public:
    explicit TcpPeer(std::string answer = {}, std::size_t answer_after = 9)
        : answer_(std::move(answer)), answer_after_(answer_after) {
        sockaddr_in addr{};
        listen_fd_ = loopback_listener(16, port_, addr);
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpPeer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    std::uint16_t port() const { return port_; }
    // What each finished connection sent, in order.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    bool wait_readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && !p[1].revents;
    }

    void serve() {
        while (wait_readable(listen_fd_)) {
            int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string got;
            bool answered = false;
            char buf[65536];
            while (wait_readable(conn)) {
                ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                if (!answer_.empty() && !answered && got.size() >= answer_after_) {
                    (void)!::write(conn, answer_.data(), answer_.size());
                    answered = true;
                }
            }
            ::close(conn);
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(got));
        }
    }

    std::string answer_;
    std::size_t answer_after_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

// A listener that never accepts, its backlog already full: connecting to it
// hangs until the caller's time-out.
class FullBacklog {
public:
    FullBacklog() {
        sockaddr_in addr{};
        listen_fd_ = loopback_listener(0, port_, addr);
        for (int i = 0; i < 2; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FullBacklog() {
        for (int fd : fillers_) ::close(fd);
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A pseudo-terminal pair: the till opens the slave as its serial port, the
// test plays the device on the master.
class PtyDevice {
public:
    PtyDevice() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        path_ = name;
    }
    ~PtyDevice() { close(); }

    const std::filesystem::path& path() const { return path_; }

    // Names this device as `com` ("COM5") in the map folder.
    void link_as(const std::filesystem::path& folder, const std::string& com) const {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(path_, folder / com);
    }

    void send(std::string_view bytes) const {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
            if (n > 0) off += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Everything the till wrote within `wait`.
    std::string receive(std::chrono::milliseconds wait) const {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + wait;
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Reads until `size` bytes arrived or `wait` passed.
    std::string receive_exactly(std::size_t size, std::chrono::milliseconds wait) const {
        std::string out;
        char buf[65536];
        eventually(
            [&] {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) out.append(buf, static_cast<std::size_t>(n));
                return out.size() >= size;
            },
            wait);
        return out;
    }

    // The device goes away: the till's side hangs up.
    void close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::filesystem::path path_;
};

// Channel messages the host sent on `channel` so far.
inline std::vector<Json> channel_messages(HeadlessHost& host, long long channel) {
    // Waiting briefly for a reply that never comes keeps every line that did arrive.
    try {
        (void)host.reply_text(-1, std::chrono::milliseconds(20));
    } catch (const std::runtime_error&) {
    }
    std::vector<Json> out;
    for (auto& line : host.other_lines())
        if (line.contains("channel") && line["channel"] == channel) out.push_back(line["message"]);
    return out;
}

// Waits until the channel carries a `closed` message and returns all its messages.
inline std::vector<Json> messages_until_closed(HeadlessHost& host, long long channel,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<Json> got;
    eventually(
        [&] {
            got = channel_messages(host, channel);
            return !got.empty() && got.back()["kind"] == "closed";
        },
        timeout);
    return got;
}

}  // namespace qpos::test
