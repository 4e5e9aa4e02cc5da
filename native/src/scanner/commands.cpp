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
    auto port = args.text("port");
    if (!port) return std::unexpected(port.error());
    auto channel = args.channel("onEvent");
    if (!channel) return std::unexpected(channel.error());
    auto map = serial_port_map(app);
    auto opened = run_device_job(SCANNER_INTERNAL, [&] { return open_scanner_port(map, *port); });
    if (!opened) return std::unexpected(command_failure(opened.error()));
    return to_outcome(start_serial_reader(scanner_reader_slot(), std::move(*opened), *channel, std::nullopt, SCANNER_INTERNAL));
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
