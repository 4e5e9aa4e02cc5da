/*
 * Connects the printing commands to the device code. The handlers decode what arguments they take
 * first, so a malformed call fails before a device is touched, then do the device work inside
 * run_device_job and shape the result as the command's answer. A TRY that meets a failure ends the
 * handler with it.
 */
#include "print/commands.hpp"

#include "core/host_times.hpp"
#include "platform/spooler.hpp"
#include "platform/tcp.hpp"
#include "serial/com_port.hpp"

namespace qpos {

namespace {

Outcome print_raw(App& app, const Call& call) {
    QPOS_HOST_TIME_START(reached_ms);
    Args args(call);
    // The target is decoded before the payload, so a call with both wrong reports the target.
    auto target = TRY(decode_target(args, "target"));
    auto bytes = TRY(decode_print_payload(TRY(args.text("dataBase64"))));
    auto ports = serial_port_map(app);
    // The lambda borrows the handler's locals by reference, so they must outlive the job.
    TRY(run_device_job(PRINT_INTERNAL, [&] { return send_raw_print_job(ports, target, bytes); }));
    QPOS_HOST_TIME_NOTE(call, "print_raw", reached_ms, bytes.size());
    // The answer is the size of the decoded payload, not a count the device reported.
    return Json(bytes.size());
}

Outcome print_status(App& app, const Call& call) {
    QPOS_HOST_TIME_START(reached_ms);
    auto target = TRY(decode_target(Args(call), "target"));
    auto ports = serial_port_map(app);
    // The probe puts an unreachable printer into the status itself, so a failure here can come
    // only from running the job.
    auto status = TRY(run_device_job(PRINT_INTERNAL, [&]() -> Result<PrinterStatus> { return probe_print_target(ports, target); }));
    QPOS_HOST_TIME_NOTE(call, "print_status", reached_ms, 0);
    Json out = Json::object();
    out["state"] = status.state;
    out["detail"] = status.detail;
    return out;
}

Outcome print_list_printers(App&, const Call&) {
    return run_device_job(PRINT_INTERNAL, []() -> Result<std::vector<std::string>> {
        auto found = platform::printer_names();
        // Only a spooler that can't be asked fails; an empty list of names is a normal answer.
        if (!found) return fail(PRINT_SPOOLER, "EnumPrinters failed");
        return std::move(*found);
    });
}

Outcome print_list_serial_ports(App& app, const Call&) {
    auto ports = serial_port_map(app);
    auto list = TRY(run_device_job(PRINT_INTERNAL, [&]() -> Result<std::vector<SerialPortEntry>> {
        return list_serial_ports_blocking(ports);
    }));
    // Created as an array so that no ports gives [] and not null.
    Json out = Json::array();
    for (auto& e : list) {
        Json entry = Json::object();
        entry["port"] = e.port;
        entry["device"] = e.device;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

void register_print_commands(App& app) {
    // Done before a command can run, so that a printer closing its connection shows up as a failed
    // send.
    platform::ignore_sigpipe();
    app.add_command({"print_raw", Runs::task, print_raw});
    app.add_command({"print_status", Runs::task, print_status});
    app.add_command({"print_list_printers", Runs::task, print_list_printers});
    app.add_command({"print_list_serial_ports", Runs::task, print_list_serial_ports});
}

}  // namespace qpos
