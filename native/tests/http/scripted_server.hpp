/*
 * Accepts real socket connections on the loopback address and gives each its own thread, which
 * parses requests, records them and passes each to the test's handler with a Connection to answer
 * on. One connection can carry several requests, so bytes read past the end of one stay buffered
 * for the next. The accept thread, the connection threads and the test share the request and
 * descriptor lists under one mutex. Destruction ends the accept thread first, then wakes and joins
 * the connection threads.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 whose answers a test writes byte by byte:
// pauses, cut connections and odd headers included. Each server has its own port.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qpos::test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;

    // Stored names are lower-cased, so `name` must be lower case to match. A header sent twice
    // gives 2, which header() does not show.
    int count(std::string_view name) const {
        int n = 0;
        for (const auto& h : headers) n += h.first == name;
        return n;
    }
    // Returns the first match. An absent header and one with an empty value both give an empty
    // string; count() tells them apart.
    std::string header(std::string_view name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return {};
    }
};

// Borrows the descriptor and the stop flag. serve() does the real closing, so close() only sets a
// flag and the handler can still send after calling it.
class Connection {
public:
    explicit Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // One call may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL
            // makes a write to a closed peer return an error instead of raising SIGPIPE, which
            // would end the test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Sleeps in short steps so a finished test never waits for a long pause.
    void pause(std::chrono::milliseconds how_long) {
        auto until = std::chrono::steady_clock::now() + how_long;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The connection ends once the handler returns.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    bool closed_ = false;
};

// Content-Length is appended from the real body size, after the caller's headers. A 200 with no
// headers and body "hi" ends in "Content-Length: 2", a blank line and "hi". To send a wrong
// length, write the bytes through Connection::send().
inline std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

class ScriptedServer {
public:
    using Handler = std::function<void(const SeenRequest&, Connection&)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
        addr.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once the members the thread uses are set.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptedServer() {
        // Set before anything is woken, so pauses end early and serve loops stop after their
        // current request.
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        // Once this thread has ended, nothing adds to open_fds_ or workers_, so the loops below
        // reach each remaining connection.
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            // Wakes threads blocked in recv(). The lock must be released before the joins, because
            // serve() takes it on its way out and would otherwise deadlock.
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
    }

    int port() const { return port_; }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    std::string origin(std::string_view host = "127.0.0.1") const { return url("", host); }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Counts accepted sockets, not requests: two requests over one kept-open connection leave it
    // at 1.
    int connections() const { return connections_; }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            // Held until the thread is stored, so serve() cannot remove the descriptor before it
            // has been listed.
            std::lock_guard lock(mutex_);
            ++connections_;
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string buffer;
        Connection conn(fd, stopping_);
        while (!stopping_ && !conn.closed()) {
            SeenRequest request;
            if (!read_request(fd, buffer, request)) break;
            {
                // Recorded before the handler answers, so a test that has its response also finds
                // the request in requests().
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
            }
            // Runs without the lock, so a handler may call requests(). Handlers of different
            // connections can overlap, so state they share needs its own guard.
            handler_(request, conn);
        }
        // Closing and erasing share one lock; otherwise the destructor could shut down a number
        // already reused for another descriptor.
        std::lock_guard lock(mutex_);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::erase(open_fds_, fd);
    }

    static std::string lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    bool fill(int fd, std::string& buffer) {
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool read_request(int fd, std::string& buffer, SeenRequest& out) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(fd, buffer)) return false;
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a". Searching from both ends keeps a target that itself contains spaces whole.
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        out.method = first.substr(0, sp1);
        out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        while (line_end != std::string::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            // The last header has no line break left, since the head was cut before the blank
            // line; npos then takes the rest and ends the loop.
            std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            out.headers.emplace_back(lower(line.substr(0, colon)), value);
            if (out.headers.back().first == "content-length") content_length = std::stoul(value);
        }
        while (buffer.size() < content_length)
            if (!fill(fd, buffer)) return false;
        out.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);
        return true;
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<SeenRequest> seen_;
    std::atomic<int> connections_{0};
};

}  // namespace qpos::test
