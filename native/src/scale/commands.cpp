/*
 * Starts and stops the reader of the scale's serial port. A start decodes the arguments, checks
 * the poll request, opens and configures the port in a device job, and hands it to
 * start_serial_reader. Opening, starting and stopping share one scale_reader_slot(), which is how
 * a stop finds the reader of an earlier start. Settings and request are checked before the port is
 * opened.
 */
#include "scale/commands.hpp"

#include <algorithm>
#include <array>

#include "serial/com_port.hpp"
#include "serial/line_reader.hpp"

namespace qpos {

// Reports the first setting that is out of range. Passing also proves that parity is exactly one
// letter, which open_scale_port relies on. 9600 baud, 7 bits, "E" and 1 stop bit become the codes
// 9600, 7, 2 and 0.
Result<LineCodes> check_serial_settings(const SerialSettings& s) {
    static constexpr std::array<std::uint32_t, 8> speeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (std::find(speeds.begin(), speeds.end(), s.baud) == speeds.end())
        return fail(SCALE_BAD_SETTINGS, std::to_string(s.baud) + " is not a speed this app offers");
    if (s.data_bits != 7 && s.data_bits != 8) return fail(SCALE_BAD_SETTINGS, std::to_string(s.data_bits) + " data bits");
    // Case matters: "e" or "Even" gives -1 and is refused.
    int parity = s.parity == "N" ? 0 : s.parity == "O" ? 1 : s.parity == "E" ? 2 : -1;
    if (parity < 0) return fail(SCALE_BAD_SETTINGS, "parity " + s.parity);
    if (s.stop_bits != 1 && s.stop_bits != 2) return fail(SCALE_BAD_SETTINGS, std::to_string(s.stop_bits) + " stop bits");
    return LineCodes{s.baud, s.data_bits, parity, s.stop_bits == 2 ? 2 : 0};
}

Result<std::optional<std::string>> poll_request_bytes(const std::optional<std::string>& request) {
    if (!request) return std::optional<std::string>();
    constexpr std::string_view space = " \t\n\r\f\v";
    std::string_view text = *request;
    auto first = text.find_first_not_of(space);
    // A request of nothing but white space means no polling, the same as none given.
    if (first == std::string_view::npos) return std::optional<std::string>();
    // A non-space character was found above, so the search from the end succeeds too: " W \n"
    // becomes "W".
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    // The length is taken after trimming and without the CR LF added below. Inner spaces are
    // allowed, since 0x20 counts as printable.
    if (text.size() > 8 || !printable) return fail(SCALE_BAD_REQUEST, "the request is 1 to 8 printable characters");
    return std::optional<std::string>(std::string(text) + "\r\n");
}

std::chrono::milliseconds poll_interval(std::optional<std::uint64_t> interval_ms) {
    if (!interval_ms) return std::chrono::milliseconds(300);
    // 0 and 50 become 100, and 9000 becomes 5000. Clamping before the conversion also keeps a huge
    // unsigned value from overflowing the signed milliseconds.
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(*interval_ms, 100, 5000));
}

Result<platform::SerialPort> open_scale_port(const platform::SerialPortMap& map, std::string_view port,
                                             const SerialSettings& settings) {
    // Comes first so that bad settings are refused without opening the port.
    auto codes = TRY(check_serial_settings(settings));
    auto number = com_port_number(port);
    if (!number) return fail(SCALE_BAD_PORT, com_port_refusal(port));
    auto path = map.device_path(*number);
    // The line is set from the settings themselves; the codes serve only the refusal message.
    // front() needs a parity that isn't empty, which the check above ensures.
    platform::LineSettings line{settings.baud, settings.data_bits, settings.parity.front(), settings.stop_bits};
    return open_reader_port(scale_reader_slot(), path, platform::PortAccess::read_write, SCALE_UNREACHABLE,
                            [&](const platform::SerialPort& opened) -> Result<void> {
        auto set = platform::set_line_settings(opened, line);
        if (set) return {};
        // Failing to read the current settings is told apart from refusing new ones. A refusal
        // shows the codes, so 7 bits, even parity and one stop bit read as "9600 baud 7-2-0".
        if (set.error().call == "tcgetattr")
            return fail(SCALE_UNREACHABLE, path.string() + " is not a serial port that can be configured");
        return fail(SCALE_UNREACHABLE, path.string() + ": the port refused " + std::to_string(codes.baud) + " baud " +
                                           std::to_string(codes.byte_size) + "-" + std::to_string(codes.parity_code) +
                                           "-" + std::to_string(codes.stop_code) + ": " + set.error().text);
    });
}

namespace {

std::expected<SerialSettings, Failure> decode_settings(const Args& args) {
    auto fields = TRY(args.object("settings", "struct SerialSettings", json_value_text));
    SerialSettings out;
    // The limits passed here and below match the field types, so the casts lose nothing. Whether
    // the values suit the scale is left to check_serial_settings.
    out.baud = static_cast<std::uint32_t>(TRY(fields.unsigned_number("baud", 0xffffffffu, "u32")));
    out.data_bits = static_cast<std::uint8_t>(TRY(fields.unsigned_number("data_bits", 0xff, "u8")));
    const Json& parity = TRY(fields.required("parity"));
    // Only the type is checked here; get<std::string>() below would throw on anything else.
    if (!parity.is_string()) return std::unexpected(fields.wrong_type(parity, "a string"));
    out.stop_bits = static_cast<std::uint8_t>(TRY(fields.unsigned_number("stop_bits", 0xff, "u8")));
    out.parity = parity.get<std::string>();
    return out;
}

Outcome scale_serial_start(App& app, const Call& call) {
    Args args(call);
    auto port = TRY(args.text("port"));
    auto settings = TRY(decode_settings(args));
    auto request = TRY(args.optional_text("request"));
    auto interval = TRY(args.optional_unsigned("intervalMs", UINT64_MAX, "u64"));
    // The last argument is decoded before any work starts, so a malformed call can't leave a port
    // open.
    auto channel = TRY(args.channel("onEvent"));

    auto poll = TRY(poll_request_bytes(request));
    auto map = serial_port_map(app);
    auto opened = TRY(run_device_job(SCALE_INTERNAL, [&] { return open_scale_port(map, port, settings); }));
    std::optional<PollRequest> writer;
    // Without a request there is no writer, and the interval is ignored.
    if (poll) writer = PollRequest{*poll, poll_interval(interval)};
    // The open port is moved into the reader, so this handler must not use it afterwards.
    TRY(start_serial_reader(scale_reader_slot(), std::move(opened), channel, std::move(writer), SCALE_INTERNAL));
    return nullptr;
}

Outcome scale_serial_stop(App&, const Call&) {
    // Acts on the shared slot and takes no arguments, so it stops whichever reader the slot holds.
    scale_reader_slot().stop();
    return Json(nullptr);
}

}  // namespace

void register_scale_commands(App& app) {
    app.add_command({"scale_serial_start", Runs::task, scale_serial_start});
    app.add_command({"scale_serial_stop", Runs::task, scale_serial_stop});
}

}  // namespace qpos
