/*
 * Finds out how a printer is doing and reduces it to a state word plus a detail text.
 * probe_print_target picks a probe by target type. Spooler and TCP probes pass what they read to a
 * classifier, while a serial port can only be tested by opening it. Failures become a state such
 * as UNREACHABLE, so callers get a status in each case.
 */
#include <array>
#include <chrono>
#include <cstdio>

#include "platform/spooler.hpp"
#include "platform/tcp.hpp"
#include "print/commands.hpp"
#include "serial/com_port.hpp"

namespace qpos {

// Several bits can be set at once, so the order of the tests decides: 0x90 is paper out plus
// offline and gives PAPER_OUT, the cause the cashier can act on. Paused and printing are not
// tested, so 0x401 is READY.
PrinterStatus classify_spooler_status(std::uint32_t word) {
    namespace s = platform::printer_status;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", word);
    std::string detail = std::string("spooler status ") + hex;
    if (word & (s::paper_jam | s::paper_out)) return {"PAPER_OUT", detail};
    if (word & s::door_open) return {"COVER_OPEN", detail};
    if (word & (s::offline | s::not_available)) return {"OFFLINE", detail};
    if (word & (s::error | s::user_intervention)) return {"ERROR", detail};
    return {"READY", detail};
}

PrinterStatus classify_status_bytes(std::span<const std::uint8_t> answer) {
    // Guards the three fixed reads below; a short or empty answer still shows that something is
    // connected.
    if (answer.size() < 3)
        return {"REACHABLE", "the printer answered " + std::to_string(answer.size()) + " of 3 status bytes"};
    auto hex = [](const char* format, std::uint8_t b) {
        char out[8];
        std::snprintf(out, sizeof out, format, b);
        return std::string(out);
    };
    bool escpos = true;
    // Bits 1 and 4 must be set and bits 0 and 7 clear in all three bytes. 0x16 masks to 0x12 and
    // passes; 0x48, the letter H, masks to 0 and fails.
    for (std::size_t i = 0; i < 3; ++i) escpos = escpos && (answer[i] & 0x93) == 0x12;
    if (!escpos)
        return {"REACHABLE", "something answered on this port, but not like an ESC/POS printer: [" + hex("%02x", answer[0]) +
                                 ", " + hex("%02x", answer[1]) + ", " + hex("%02x", answer[2]) + "]"};
    // Numbered after the last byte of each request in status_request, hence 1, 2 and 4.
    std::uint8_t s1 = answer[0], s2 = answer[1], s4 = answer[2];
    std::string detail = "status bytes " + hex("0x%02x", s1) + " " + hex("0x%02x", s2) + " " + hex("0x%02x", s4);
    // Specific causes are tested before the general offline bit. The answer 0x1a 0x16 0x12 has
    // both the offline and the cover bit set and gives COVER_OPEN.
    if ((s4 & 0x60) || (s2 & 0x20)) return {"PAPER_OUT", detail};
    if (s2 & 0x04) return {"COVER_OPEN", detail};
    if (s2 & 0x40) return {"ERROR", detail};
    if (s1 & 0x08) return {"OFFLINE", detail};
    if (s4 & 0x0C) return {"READY", detail + " (paper is nearly out)"};
    return {"READY", detail};
}

namespace {

PrinterStatus probe_spooler(const SpoolerTarget& t) {
    auto word = platform::printer_status_word(t.printer);
    if (!word) return {"UNREACHABLE", "printer " + t.printer + " not found"};
    return classify_spooler_status(*word);
}

PrinterStatus probe_tcp(const TcpTarget& t) {
    auto resolved = platform::resolve_first_address(t.host, t.port);
    // A failed lookup and an empty one read the same here; the resolver's own text is left out.
    if (!resolved || !*resolved) return {"UNREACHABLE", t.host + ":" + std::to_string(t.port) + " has no address"};
    const auto& address = **resolved;
    auto socket = platform::connect_with_timeout(address, std::chrono::seconds(2));
    if (!socket) return {"UNREACHABLE", address.text() + ": " + socket.error().text};
    platform::set_send_timeout(socket->get(), std::chrono::milliseconds(2000));
    platform::set_receive_timeout(socket->get(), std::chrono::milliseconds(400));
    // The connection was already made, so a refused request lowers the answer to REACHABLE, not
    // UNREACHABLE.
    if (!platform::send_all(socket->get(), status_request))
        return {"REACHABLE", "connected, but the printer did not accept the status request"};
    std::array<std::uint8_t, 3> answer{};
    std::size_t got = platform::receive_up_to(socket->get(), answer);
    platform::shutdown_both(socket->get());
    // Only the bytes received are passed on, so the array's zero filling is never taken for an
    // answer.
    return classify_status_bytes(std::span(answer).first(got));
}

PrinterStatus probe_serial(const platform::SerialPortMap& ports, const SerialTarget& t) {
    auto number = com_port_number(t.port);
    // A bad port name is a state here, whereas send_serial fails with PRINT_BAD_TARGET for it.
    if (!number) return {"UNREACHABLE", com_port_refusal(t.port)};
    auto path = ports.device_path(*number);
    // Opening is the whole test; no bytes are written, so a probe can't print anything.
    auto port = platform::open_serial_port(path, platform::PortAccess::write);
    if (!port) return {"UNREACHABLE", path.string() + ": " + port.error().text};
    return {"REACHABLE", path.string() + " opened; a serial printer reports nothing here"};
}

}  // namespace

PrinterStatus probe_print_target(const platform::SerialPortMap& ports, const Target& target) {
    if (auto* s = std::get_if<SpoolerTarget>(&target)) return probe_spooler(*s);
    if (auto* t = std::get_if<TcpTarget>(&target)) return probe_tcp(*t);
    return probe_serial(ports, std::get<SerialTarget>(target));
}

}  // namespace qpos
