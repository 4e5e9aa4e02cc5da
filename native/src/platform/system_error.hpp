#pragma once
// The one failure of a call into the OS: which call, its error number and the
// system's text for it.
#include <expected>
#include <string>
#include <string_view>

namespace qpos::platform {

// "<text> (os error N)", the one form system error texts take.
std::string os_error_text(int error);

struct SystemError {
    std::string_view call;  // the failing call ("open", "flock", "getaddrinfo"); a fixed text
    int error = 0;          // its errno; 0 where the system answers in its own terms
    std::string text;       // the system's text, "No such file or directory (os error 2)"
};

// `call` failed with errno `error`.
SystemError system_error(std::string_view call, int error);
// `call` failed with the errno it left.
SystemError last_system_error(std::string_view call);

template <class T>
using SystemResult = std::expected<T, SystemError>;

}  // namespace qpos::platform
