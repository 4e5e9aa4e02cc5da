/*
 * Turns errno values into SystemError records, so that ENOENT reads "No such file or directory (os
 * error 2)" beside the failed call's name.
 */
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace qpos::platform {

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

SystemError system_error(std::string_view call, int error) { return SystemError{call, error, os_error_text(error)}; }

SystemError last_system_error(std::string_view call) { return system_error(call, errno); }

}  // namespace qpos::platform
