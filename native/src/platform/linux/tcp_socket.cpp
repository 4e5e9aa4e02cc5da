/*
 * Resolves a host name, connects within a time limit and moves bytes over the TCP socket.
 * connect_with_timeout takes an address such as resolve_first_address returns and hands back a
 * blocking socket, so callers set the send and receive time-outs before they rely on bounded
 * calls. send_all reports why it failed, while receive_up_to returns only the number of bytes it
 * got.
 */
#include "platform/tcp.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include "platform/linux/write_loop.hpp"

namespace qpos::platform {

std::string SocketAddress::text() const {
    char host[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

namespace {
// Resolver codes are not errno values, so the error number is 0 and the text comes from
// gai_strerror.
std::unexpected<SystemError> resolver_failure(int rc) {
    return std::unexpected(SystemError{"getaddrinfo", 0, ::gai_strerror(rc)});
}
}  // namespace

SystemResult<std::optional<SocketAddress>> resolve_first_address(std::string_view host, std::uint16_t port) {
    // A NUL would silently cut the name short before the resolver sees it.
    if (host.find('\0') != std::string_view::npos) return resolver_failure(EAI_NONAME);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string name(host);
    int rc = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return std::unexpected(last_system_error("getaddrinfo"));
        // The name exists but has no address, which is an empty success and not an error.
        if (rc == EAI_NODATA) return std::nullopt;
        return resolver_failure(rc);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, ::freeaddrinfo);
    // Only the first entry is used. The length test keeps the copy below within storage, and the
    // copy is needed because owner frees the list on return.
    if (!list || !list->ai_addr || list->ai_addrlen > sizeof(sockaddr_storage)) return std::nullopt;
    SocketAddress out;
    std::memcpy(&out.storage, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
    return out;
}

SystemResult<UniqueFd> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be bounded
    // by poll.
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(last_system_error("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(last_system_error("connect"));
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The rest is worked out again each round, so signals cannot stretch the limit: of 300
            // ms, a signal after 120 leaves a poll of 180.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(system_error("connect", ETIMEDOUT));
            pollfd p{fd.get(), POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(last_system_error("poll"));
            if (r == 0) return std::unexpected(system_error("connect", ETIMEDOUT));
            break;
        }
        // Writable only says that the attempt has ended. A refused connection is reported that way
        // too, and SO_ERROR tells the two apart.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(last_system_error("getsockopt"));
        if (err != 0) return std::unexpected(system_error("connect", err));
    }
    // Blocking from here on; the send and receive time-outs bound each call.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {
// Splits 2500 ms into 2 s and 500000 µs. A timeout of 0 means no limit to the kernel, not an
// immediate return.
void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}
}  // namespace

void set_send_timeout(int fd, std::chrono::milliseconds timeout) { set_timeout(fd, SO_SNDTIMEO, timeout); }
void set_receive_timeout(int fd, std::chrono::milliseconds timeout) { set_timeout(fd, SO_RCVTIMEO, timeout); }

SystemResult<void> send_all(int fd, std::span<const std::uint8_t> bytes) {
    return put_all("send", reinterpret_cast<const char*>(bytes.data()), bytes.size(), [fd](const char* p, std::size_t n) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal. A buffer above INT_MAX
        // goes out in pieces, as put_all carries on after a short send.
        return ::send(fd, p, std::min<std::size_t>(n, INT_MAX), MSG_NOSIGNAL);
    });
}

std::size_t receive_up_to(int fd, std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, a time-out and an error all stop the loop, so a short count does not say
        // which it was.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The peer sees the end of the stream, while its answer can still be received.
void shutdown_sending(int fd) { (void)::shutdown(fd, SHUT_WR); }
// Also wakes a thread blocked in recv on this socket; the descriptor stays open for its owner to
// close.
void shutdown_both(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

// Applies to the whole process, so writes to closed pipes fail with EPIPE as well.
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace qpos::platform
