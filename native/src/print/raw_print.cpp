#include <chrono>

#include "platform/spooler.hpp"
#include "platform/tcp.hpp"
#include "print/base64.hpp"
#include "print/commands.hpp"
#include "serial/com_port.hpp"

namespace qpos {

Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return fail(PRINT_BAD_PAYLOAD, "not base64: " + bytes.error());
    if (bytes->empty()) return fail(PRINT_BAD_PAYLOAD, "nothing to print");
    if (bytes->size() > max_print_bytes)
        return fail(PRINT_BAD_PAYLOAD, std::to_string(bytes->size()) + " bytes is more than a receipt can be");
    return std::move(*bytes);
}

namespace {

// A device that stops taking bytes for this long fails the job.
constexpr std::chrono::milliseconds write_stall{10000};

Result<void> spool(const SpoolerTarget& t, std::span<const std::uint8_t> bytes) {
    auto printed = platform::print_raw_job(t.printer, print_job_title, bytes);
    if (printed) return {};
    switch (printed.error()) {
        case platform::SpoolFault::not_found: return fail(PRINT_UNREACHABLE, "printer " + t.printer + " not found");
        case platform::SpoolFault::start_job: return fail(PRINT_SPOOLER, "StartDocPrinter failed");
        case platform::SpoolFault::start_document: return fail(PRINT_SPOOLER, "StartPagePrinter failed");
        case platform::SpoolFault::write: break;
    }
    return fail(PRINT_WRITE_FAILED, "wrote 0 of " + std::to_string(bytes.size()) + " bytes");
}

Result<void> send_tcp(const TcpTarget& t, std::span<const std::uint8_t> bytes) {
    std::string where = t.host + ":" + std::to_string(t.port);
    auto address = platform::resolve_first_address(t.host, t.port);
    if (!address) {
        if (address.error().no_address) return fail(PRINT_UNREACHABLE, where + " has no address");
        return fail(PRINT_UNREACHABLE, where + ": " + address.error().text);
    }
    auto socket = platform::connect_with_timeout(*address, std::chrono::seconds(3));
    if (!socket) return fail(PRINT_UNREACHABLE, address->text() + ": " + os_error_text(socket.error()));
    platform::set_send_timeout(socket->get(), write_stall);
    if (auto sent = platform::send_all(socket->get(), bytes); !sent) return fail(PRINT_WRITE_FAILED, sent.error());
    platform::shutdown_sending(socket->get());
    return {};
}

Result<void> send_serial(const platform::SerialPortMap& ports, const SerialTarget& t, std::span<const std::uint8_t> bytes) {
    auto number = com_port_number(t.port);
    if (!number) return fail(PRINT_BAD_TARGET, com_port_refusal(t.port));
    auto path = ports.device_path(*number);
    auto port = platform::open_serial_port(path, platform::PortAccess::write);
    if (!port) return fail(PRINT_UNREACHABLE, path.string() + ": " + os_error_text(port.error().error));
    if (auto written = platform::write_port(port->fd(), bytes, write_stall); !written)
        return fail(PRINT_WRITE_FAILED, os_error_text(written.error()));
    if (auto drained = platform::drain_port(port->fd(), write_stall); !drained)
        return fail(PRINT_WRITE_FAILED, os_error_text(drained.error()));
    return {};
}

}  // namespace

Result<void> send_raw_print_job(const platform::SerialPortMap& ports, const Target& target,
                                std::span<const std::uint8_t> bytes) {
    if (auto* s = std::get_if<SpoolerTarget>(&target)) return spool(*s, bytes);
    if (auto* t = std::get_if<TcpTarget>(&target)) return send_tcp(*t, bytes);
    return send_serial(ports, std::get<SerialTarget>(target), bytes);
}

}  // namespace qpos
