#include "scale/commands.hpp"

#include <algorithm>
#include <array>

#include "serial/args.hpp"
#include "serial/com_port.hpp"
#include "serial/line_reader.hpp"

namespace qpos {

Result<LineCodes> check_serial_settings(const SerialSettings& s) {
    static constexpr std::array<std::uint32_t, 8> speeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (std::find(speeds.begin(), speeds.end(), s.baud) == speeds.end())
        return fail(SCALE_BAD_SETTINGS, std::to_string(s.baud) + " is not a speed this app offers");
    if (s.data_bits != 7 && s.data_bits != 8) return fail(SCALE_BAD_SETTINGS, std::to_string(s.data_bits) + " data bits");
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
    if (first == std::string_view::npos) return std::optional<std::string>();
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (text.size() > 8 || !printable) return fail(SCALE_BAD_REQUEST, "the request is 1 to 8 printable characters");
    return std::optional<std::string>(std::string(text) + "\r\n");
}

std::chrono::milliseconds poll_interval(std::optional<std::uint64_t> interval_ms) {
    if (!interval_ms) return std::chrono::milliseconds(300);
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(*interval_ms, 100, 5000));
}

Result<platform::SerialPort> open_scale_port(const platform::SerialPortMap& map, std::string_view port,
                                             const SerialSettings& settings) {
    auto codes = TRY(check_serial_settings(settings));
    auto number = com_port_number(port);
    if (!number) return fail(SCALE_BAD_PORT, com_port_refusal(port));
    auto path = map.device_path(*number);
    platform::LineSettings line{settings.baud, settings.data_bits, settings.parity.front(), settings.stop_bits};
    return open_reader_port(scale_reader_slot(), path, platform::PortAccess::read_write, SCALE_UNREACHABLE,
                            [&](const platform::SerialPort& opened) -> Result<void> {
        auto set = platform::set_line_settings(opened, line);
        if (set) return {};
        if (set.error().call == "tcgetattr")
            return fail(SCALE_UNREACHABLE, path.string() + " is not a serial port that can be configured");
        return fail(SCALE_UNREACHABLE, path.string() + ": the port refused " + std::to_string(codes.baud) + " baud " +
                                           std::to_string(codes.byte_size) + "-" + std::to_string(codes.parity_code) +
                                           "-" + std::to_string(codes.stop_code) + ": " + set.error().text);
    });
}

namespace {

std::expected<SerialSettings, Failure> decode_settings(const Args& args) {
    auto value = args.value("settings");
    if (!value) return std::unexpected(value.error());
    auto invalid = [&](std::string why) { return std::unexpected(args.invalid("settings", why)); };
    if (!value->is_object()) return invalid("invalid type: " + json_value_text(*value) + ", expected struct SerialSettings");
    SerialSettings out;
    auto number = [&](const char* key, std::uint64_t max, std::string_view type) -> std::expected<std::uint64_t, Failure> {
        auto it = value->find(key);
        if (it == value->end()) return invalid(std::string("missing field `") + key + "`");
        auto v = unsigned_value(*it, max, type);
        if (!v) return invalid(v.error());
        return *v;
    };
    auto baud = number("baud", 0xffffffffu, "u32");
    if (!baud) return std::unexpected(baud.error());
    auto data_bits = number("data_bits", 0xff, "u8");
    if (!data_bits) return std::unexpected(data_bits.error());
    auto parity = value->find("parity");
    if (parity == value->end()) return invalid("missing field `parity`");
    if (!parity->is_string()) return invalid("invalid type: " + json_value_text(*parity) + ", expected a string");
    auto stop_bits = number("stop_bits", 0xff, "u8");
    if (!stop_bits) return std::unexpected(stop_bits.error());
    out.baud = static_cast<std::uint32_t>(*baud);
    out.data_bits = static_cast<std::uint8_t>(*data_bits);
    out.parity = parity->get<std::string>();
    out.stop_bits = static_cast<std::uint8_t>(*stop_bits);
    return out;
}

std::expected<std::optional<std::uint64_t>, Failure> decode_interval(const Args& args, const Call& call) {
    if (!call.args.is_object() || !call.args.contains("intervalMs") || call.args["intervalMs"].is_null())
        return std::optional<std::uint64_t>();
    auto v = unsigned_value(call.args["intervalMs"], UINT64_MAX, "u64");
    if (!v) return std::unexpected(args.invalid("intervalMs", v.error()));
    return std::optional<std::uint64_t>(*v);
}

Outcome scale_serial_start(App& app, const Call& call) {
    Args args(call);
    auto port = args.text("port");
    if (!port) return std::unexpected(port.error());
    auto settings = decode_settings(args);
    if (!settings) return std::unexpected(settings.error());
    auto request = args.optional_text("request");
    if (!request) return std::unexpected(request.error());
    auto interval = decode_interval(args, call);
    if (!interval) return std::unexpected(interval.error());
    auto channel = args.channel("onEvent");
    if (!channel) return std::unexpected(channel.error());

    auto poll = poll_request_bytes(*request);
    if (!poll) return std::unexpected(command_failure(poll.error()));
    auto map = serial_port_map(app);
    auto opened = run_device_job(SCALE_INTERNAL, [&] { return open_scale_port(map, *port, *settings); });
    if (!opened) return std::unexpected(command_failure(opened.error()));
    std::optional<PollRequest> writer;
    if (*poll) writer = PollRequest{**poll, poll_interval(*interval)};
    return to_outcome(start_serial_reader(scale_reader_slot(), std::move(*opened), *channel, std::move(writer), SCALE_INTERNAL));
}

Outcome scale_serial_stop(App&, const Call&) {
    scale_reader_slot().stop();
    return Json(nullptr);
}

}  // namespace

void register_scale_commands(App& app) {
    app.add_command({"scale_serial_start", Runs::task, scale_serial_start});
    app.add_command({"scale_serial_stop", Runs::task, scale_serial_stop});
}

}  // namespace qpos
