/*
 * Checks a print payload and carries it to one of three kinds of device. send_raw_print_job picks
 * the sender from the target's type, and each sender turns platform failures into the print codes.
 * For TCP and serial, failing to reach the device is PRINT_UNREACHABLE and failing after that is
 * PRINT_WRITE_FAILED, so the code tells whether bytes may already have gone out.
 */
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
    // Empty text decodes without a fault, so it has to be refused here.
    if (bytes->empty()) return fail(PRINT_BAD_PAYLOAD, "nothing to print");
    // The limit applies to decoded bytes and is inclusive: 4194304 pass, 4194305 do not.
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
    // The failing step alone picks the code and message; the spooler's own text is not passed on.
    // A step not matched below, write_document among them, counts as a failed write.
    auto step = printed.error().call;
    if (step == platform::spool_step::find_printer) return fail(PRINT_UNREACHABLE, "printer " + t.printer + " not found");
    if (step == platform::spool_step::create_job) return fail(PRINT_SPOOLER, "StartDocPrinter failed");
    if (step == platform::spool_step::start_document) return fail(PRINT_SPOOLER, "StartPagePrinter failed");
    return fail(PRINT_WRITE_FAILED, "wrote 0 of " + std::to_string(bytes.size()) + " bytes");
}

Result<void> send_tcp(const TcpTarget& t, std::span<const std::uint8_t> bytes) {
    std::string where = t.host + ":" + std::to_string(t.port);
    auto address = TRY(with_code(PRINT_UNREACHABLE, platform::resolve_first_address(t.host, t.port), where + ": "));
    // The resolver can succeed and still give no address, which is a case apart from its failure
    // above.
    if (!address) return fail(PRINT_UNREACHABLE, where + " has no address");
    // From here the message names the resolved address, not the host as it was given.
    auto socket = TRY(with_code(PRINT_UNREACHABLE, platform::connect_with_timeout(*address, std::chrono::seconds(3)),
                                address->text() + ": "));
    // Must come before sending, or a stalled printer could hold the job for longer than
    // write_stall.
    platform::set_send_timeout(socket.get(), write_stall);
    TRY(with_code(PRINT_WRITE_FAILED, platform::send_all(socket.get(), bytes)));
    // Reached only once every byte was sent; it ends the stream before the socket closes on
    // return.
    platform::shutdown_sending(socket.get());
    return {};
}

Result<void> send_serial(const platform::SerialPortMap& ports, const SerialTarget& t, std::span<const std::uint8_t> bytes) {
    auto number = com_port_number(t.port);
    if (!number) return fail(PRINT_BAD_TARGET, com_port_refusal(t.port));
    auto path = ports.device_path(*number);
    auto port = TRY(with_code(PRINT_UNREACHABLE, platform::open_serial_port(path, platform::PortAccess::write), path.string() + ": "));
    TRY(with_code(PRINT_WRITE_FAILED, platform::write_port(port.fd(), bytes, write_stall)));
    // A write that succeeded is not enough: the job counts as done only when draining succeeds
    // too, within its own stall limit.
    return with_code(PRINT_WRITE_FAILED, platform::drain_port(port.fd(), write_stall));
}

}  // namespace

Result<void> send_raw_print_job(const platform::SerialPortMap& ports, const Target& target,
                                std::span<const std::uint8_t> bytes) {
    if (auto* s = std::get_if<SpoolerTarget>(&target)) return spool(*s, bytes);
    if (auto* t = std::get_if<TcpTarget>(&target)) return send_tcp(*t, bytes);
    // The last alternative is taken without a test, and std::get throws if it is another. A new
    // kind of target needs its own branch above.
    return send_serial(ports, std::get<SerialTarget>(target), bytes);
}

}  // namespace qpos
