#pragma once
// Peers for the sync socket's tests, all on 127.0.0.1 with ports of their own:
// the real socket.io server (a Node child), a WebSocket server whose frames a
// test writes itself, and a channel that keeps what the run sends the page.
#include <utility>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/command.hpp"
#include "socket/test_tls.hpp"

namespace qpos::test {

using SocketJson = nlohmann::ordered_json;

inline std::filesystem::path test_tls_dir(const char* which) { return std::filesystem::path(QPOS_SOCKET_TEST_TLS_DIR) / which; }

// The till's side of `onEvent`: keeps every message; can refuse them all.
class KeptChannel : public Channel {
public:
    explicit KeptChannel(bool accepts = true) : accepts_(accepts) {}
    bool send(const SocketJson& message) override {
        std::lock_guard lock(mutex_);
        if (!accepts_) return false;
        messages_.push_back(message);
        cv_.notify_all();
        return true;
    }
    std::vector<SocketJson> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Waits until `count` messages have come.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool accepts_;
    std::vector<SocketJson> messages_;
};

// The socket.io server of sio_peer.mjs, talked to by JSON lines.
class SocketIoPeer {
public:
    explicit SocketIoPeer(std::vector<std::string> options = {}) {
        std::string script = (std::filesystem::path(__FILE__).parent_path() / "sio_peer.mjs").string();
        std::vector<std::string> argv = {"node", script};
        argv.insert(argv.end(), options.begin(), options.end());
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execvp("node", args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        auto ready = wait_for([](const SocketJson& line) { return line.contains("port"); });
        if (!ready) throw std::runtime_error("the socket.io peer did not start");
        port_ = (*ready)["port"].get<int>();
    }
    SocketIoPeer(const SocketIoPeer&) = delete;
    SocketIoPeer& operator=(const SocketIoPeer&) = delete;
    ~SocketIoPeer() {
        ::close(in_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }

    int port() const { return port_; }

    // Sends one command and waits until the peer has carried it out.
    void command(const SocketJson& value) {
        std::string text = value.dump() + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("peer write failed");
        if (!wait_for([](const SocketJson& line) { return line.contains("done"); }))
            throw std::runtime_error("the socket.io peer did not answer");
    }

    // The first report (seen before or arriving now) that `match` accepts; it is used up.
    std::optional<SocketJson> wait_for(const std::function<bool(const SocketJson&)>& match,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (match(*it)) {
                    auto found = *it;
                    lines_.erase(it);
                    return found;
                }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_more(left)) return std::nullopt;
        }
    }

    // Reports seen so far, without waiting.
    std::vector<SocketJson> reports(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
        while (read_more(settle)) {
        }
        return lines_;
    }

private:
    bool read_more(std::chrono::milliseconds timeout) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(SocketJson::parse(partial_.substr(0, nl)));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    int pid_ = -1, in_ = -1, out_ = -1, port_ = 0;
    std::string partial_;
    std::vector<SocketJson> lines_;
};

// A WebSocket server that plays one connection by the test's script. The
// script's frames and what the till sent are the test's to check.
class ScriptedSocketPeer {
public:
    using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Script = std::function<void(Ws&, ScriptedSocketPeer&)>;

    explicit ScriptedSocketPeer(Script script)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), script_(std::move(script)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSocketPeer() {
        // A test that never connected still ends the accept.
        boost::system::error_code ignored;
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket poke(io);
        poke.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ignored);
        poke.close(ignored);
        thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Reads the till's next text message; empty when the connection ended.
    std::string read(Ws& ws) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec) return {};
        auto text = boost::beast::buffers_to_string(buffer.data());
        keep(text);
        return text;
    }
    // False once the till has gone.
    bool write(Ws& ws, const std::string& text) {
        boost::system::error_code ec;
        ws.text(true);
        ws.write(boost::asio::buffer(text), ec);
        return !ec;
    }
    // Reads until the till closes, keeping what it sent.
    void drain(Ws& ws) {
        while (!read(ws).empty()) {
        }
    }

    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void keep(std::string text) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(text));
    }
    // The upgrade request's headers, as the till sent them.
    std::vector<std::pair<std::string, std::string>> request_headers() {
        std::lock_guard lock(mutex_);
        return headers_;
    }
    std::string request_target() {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    void serve() {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        Ws ws(std::move(socket));
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::read(ws.next_layer(), buffer, request, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex_);
            target_ = std::string(request.target());
            for (const auto& field : request) headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        ws.accept(request, ec);
        if (ec) return;
        script_(ws, *this);
        ws.close(boost::beast::websocket::close_code::normal, ec);
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Script script_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string target_;
};

}  // namespace qpos::test
