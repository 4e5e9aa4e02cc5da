#pragma once
// COM port names, the port list, and the blocking jobs every device command runs.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/pools.hpp"
#include "core/app.hpp"
#include "platform/serial_port.hpp"

namespace qpos {

// COM1 … COM256 or com1 … com256, digits written canonically; the port number.
std::optional<unsigned> com_port_number(std::string_view name);

// "<name> is not a COM port name"
std::string com_port_refusal(std::string_view name);

// The map of this till: links in <data folder>/serial, else the detected ports.
platform::SerialPortMap serial_port_map(const App& app);

// Sort key of a port name: the number after the leading non-digits, else 65535.
std::uint16_t port_number_key(std::string_view name);

struct SerialPortEntry {
    std::string port;
    std::string device;
};

// Keeps valid COM names, sorted stably by number, a repeated name dropped.
std::vector<SerialPortEntry> order_serial_ports(std::vector<SerialPortEntry> entries);

std::vector<SerialPortEntry> list_serial_ports_blocking(const platform::SerialPortMap& map);

// Runs `job` on the blocking pool; a job that ends without a result fails with
// `internal_code` and the reason.
template <class F>
auto run_device_job(std::string_view internal_code, F job) -> decltype(job()) {
    try {
        return blocking_pool().run(std::move(job));
    } catch (const std::exception& e) {
        return std::unexpected(new_command_error(internal_code, e.what()));
    }
}

}  // namespace qpos
