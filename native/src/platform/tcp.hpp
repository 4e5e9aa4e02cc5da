#pragma once
// TCP for network printers: one resolved address, bounded connect, send and
// receive.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qpos::platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // "127.0.0.1:9100", "[::1]:9100"
    std::string text() const;
};

// The first address the system resolver gives for (host, port); the others are
// never tried. nullopt when the resolver answers with none; a failure of
// "getaddrinfo" carries the resolver's own text.
SystemResult<std::optional<SocketAddress>> resolve_first_address(std::string_view host, std::uint16_t port);

// A connected stream socket; ETIMEDOUT when `timeout` passed.
SystemResult<UniqueFd> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);

// Failures to set either are ignored: the socket then simply blocks longer.
void set_send_timeout(int fd, std::chrono::milliseconds timeout);
void set_receive_timeout(int fd, std::chrono::milliseconds timeout);

// Sends every byte, like `write_all`.
SystemResult<void> send_all(int fd, std::span<const std::uint8_t> bytes);

// Receives until `buffer` is full, the peer closes, a receive fails or times out; the count received.
std::size_t receive_up_to(int fd, std::span<std::uint8_t> buffer);

void shutdown_sending(int fd);
void shutdown_both(int fd);

// A peer that goes away must fail a write, not end the process.
void ignore_sigpipe();

}  // namespace qpos::platform
