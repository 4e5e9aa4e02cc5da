// A server's reply bytes, served over a real loopback connection to the two
// HTTP commands' readers: the head, the passed-back headers, the whole body
// and the body cut into lines.
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "http/exchange.hpp"

using namespace qpos;

namespace {

// Serves the current fuzz input as the raw reply to each loopback connection, one connection at a
// time. The detached thread keeps using this object, so an instance must not be a local of a
// single run.
class ReplyServer {
public:
    ReplyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still zero, so bind lets the kernel pick a free one and getsockname
        // writes it back into addr. Parallel fuzz processes therefore do not compete for a fixed
        // port.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    void set_reply(std::string_view reply) {
        std::lock_guard lock(mutex_);
        reply_ = reply;
    }

private:
    void serve() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The whole request head first, so closing never resets the connection.
            std::string request;
            char buf[4096];
            // Searches everything gathered so far, because the blank line that ends the head may
            // be split across two reads.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            std::string reply;
            {
                // Copied under the lock and sent after releasing it, so a slow client never makes
                // set_reply wait for the sending to finish.
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            for (std::size_t at = 0; at < reply.size();) {
                // A send may take only part of the reply, hence the offset. The client may hang up
                // early on a malformed reply; MSG_NOSIGNAL makes that an error return instead of a
                // SIGPIPE that would end the process.
                auto n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

// Shared by both commands' results. Only listed header names may come back, and their values are
// limited to tab and printable ASCII; a byte from 0x80 up fails whether char is signed or not.
void check_head(const Json& out) {
    FUZZ_CHECK(out["status"].is_number_integer());
    for (const auto& [name, value] : out["headers"].items()) {
        FUZZ_CHECK(std::ranges::find(http::passed_back_headers, name) != http::passed_back_headers.end());
        for (char c : value.get<std::string>()) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7E));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReplyServer server;
    static auto client = *http::HttpClient::create("Quillmere-POS/1.0.5");
    if (size == 0) return 0;
    // The low bit of the first byte chooses the reader and the remaining bytes are the reply: 0x01
    // goes to the line stream, 0x02 to the whole-body request.
    bool stream = data[0] & 1;
    server.set_reply(fuzz::text_of(data + 1, size - 1));

    http::PreparedRequest request;
    request.method = "GET";
    request.url = *http::parse_url("http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/sync/pull");
    request.timeout = std::chrono::milliseconds(3000);
    request.client = client;

    if (!stream) {
        auto out = http::exchange_request(request);
        if (out) {
            check_head(*out);
            FUZZ_CHECK(fuzz::valid_utf8((*out)["body"].get<std::string>()));
        } else {
            FUZZ_CHECK(out.error().code.starts_with("HTTP_"));
        }
        return 0;
    }
    fuzz::KeptChannel lines;
    auto out = http::exchange_stream_lines(request, lines, std::chrono::milliseconds(2000));
    if (!out) {
        FUZZ_CHECK(out.error().code.starts_with("HTTP_"));
        return 0;
    }
    check_head(*out);
    // Counts the lines that really reached the channel, to compare with the total the command
    // reports: batches of 3 and 2 lines must come with a total of 5.
    std::uint64_t count = 0;
    for (const auto& batch : lines.messages) {
        FUZZ_CHECK(batch.is_array() && !batch.empty() && batch.size() <= http::batch_lines);
        for (const auto& line : batch) {
            auto text = line.get<std::string>();
            FUZZ_CHECK(!text.empty() && text.find('\n') == std::string::npos && fuzz::valid_utf8(text));
            ++count;
        }
    }
    FUZZ_CHECK((*out)["lines"].get<std::uint64_t>() == count);
    return 0;
}
