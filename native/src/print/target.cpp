#include "print/target.hpp"

#include "serial/args.hpp"

namespace qpos {

std::expected<Target, Failure> decode_target(const Args& args, std::string_view name) {
    auto value = args.value(name);
    if (!value) return std::unexpected(value.error());
    auto invalid = [&](std::string why) { return std::unexpected(args.invalid(name, why)); };
    if (!value->is_object()) return invalid("invalid type: " + json_value_text(*value) + ", expected internally tagged enum Target");
    auto text = [&](const char* key) -> std::expected<std::string, Failure> {
        auto it = value->find(key);
        if (it == value->end()) return invalid(std::string("missing field `") + key + "`");
        if (!it->is_string()) return invalid("invalid type: " + json_value_text(*it) + ", expected a string");
        return it->get<std::string>();
    };
    auto kind = value->find("kind");
    if (kind == value->end()) return invalid("missing field `kind`");
    if (!kind->is_string()) return invalid("invalid type: " + json_value_text(*kind) + ", expected variant identifier");
    const auto& tag = kind->get_ref<const std::string&>();
    if (tag == "spooler") {
        auto printer = text("printer");
        if (!printer) return std::unexpected(printer.error());
        return SpoolerTarget{std::move(*printer)};
    }
    if (tag == "tcp") {
        auto host = text("host");
        if (!host) return std::unexpected(host.error());
        auto port = value->find("port");
        if (port == value->end()) return invalid("missing field `port`");
        auto number = unsigned_value(*port, 65535, "u16");
        if (!number) return invalid(number.error());
        return TcpTarget{std::move(*host), static_cast<std::uint16_t>(*number)};
    }
    if (tag == "serial") {
        auto port = text("port");
        if (!port) return std::unexpected(port.error());
        return SerialTarget{std::move(*port)};
    }
    return invalid("unknown variant `" + tag + "`, expected one of `spooler`, `tcp`, `serial`");
}

}  // namespace qpos
