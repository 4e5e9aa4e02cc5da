#pragma once
// The loop under every "write all of it": interrupted calls retried, short
// writes continued, a call that takes nothing is a failure.
#include <cerrno>
#include <cstddef>

#include <sys/types.h>

#include "platform/system_error.hpp"

namespace qpos::platform {

// `put(data, size)` is one write(2)-like call named `call`.
template <class Put>
SystemResult<void> put_all(std::string_view call, const char* data, std::size_t size, Put put) {
    std::size_t off = 0;
    while (off < size) {
        ssize_t n = put(data + off, size - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error(call));
        }
        if (n == 0) return std::unexpected(SystemError{call, 0, "failed to write whole buffer"});
        off += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace qpos::platform
