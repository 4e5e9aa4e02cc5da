/*
 * Starts and stops the scanner's line reader at the page's request. A start checks the port name,
 * opens the device on the blocking pool and hands it to a reader thread that sends lines to the
 * page's channel. A stop empties the slot that a start fills, so it does nothing when no reader is
 * there.
 */
#include "scanner/commands.hpp"

#include "serial/com_port.hpp"
#include "serial/line_reader.hpp"

namespace qpos {

Result<platform::SerialPort> open_scanner_port(const platform::SerialPortMap& map, std::string_view port) {
    auto number = com_port_number(port);
    if (!number) return fail(SCANNER_BAD_PORT, com_port_refusal(port));
    return open_reader_port(scanner_reader_slot(), map.device_path(*number), platform::PortAccess::read,
                            SCANNER_UNREACHABLE);
}

namespace {

Outcome scanner_serial_start(App& app, const Call& call) {
    Args args(call);
    auto port = TRY(args.text("port"));
    auto channel = TRY(args.channel("onEvent"));
    auto map = serial_port_map(app);
    auto opened = TRY(run_device_job(SCANNER_INTERNAL, [&] { return open_scanner_port(map, port); }));
    // The port was opened for reading only, so no poll request goes with it.
    TRY(start_serial_reader(scanner_reader_slot(), std::move(opened), channel, std::nullopt, SCANNER_INTERNAL));
    return nullptr;
}

Outcome scanner_serial_stop(App&, const Call&) {
    scanner_reader_slot().stop();
    return Json(nullptr);
}

}  // namespace

void register_scanner_commands(App& app) {
    app.add_command({"scanner_serial_start", Runs::task, scanner_serial_start});
    app.add_command({"scanner_serial_stop", Runs::task, scanner_serial_stop});
}

}  // namespace qpos
