/*
 * Builds a Target from a call's argument object by reading its "kind" first and then only the
 * fields that kind needs. Kinds are matched exactly, and an unknown one fails with the accepted
 * names.
 */
#include "print/target.hpp"

namespace qpos {

std::expected<Target, Failure> decode_target(const Args& args, std::string_view name) {
    auto fields = TRY(args.object(name, "internally tagged enum Target", json_value_text));
    const Json& kind = TRY(fields.required("kind"));
    // Checked before get_ref, which throws when the value is not a string.
    if (!kind.is_string()) return std::unexpected(fields.wrong_type(kind, "variant identifier"));
    const auto& tag = kind.get_ref<const std::string&>();
    if (tag == "spooler") return SpoolerTarget{TRY(fields.text("printer"))};
    if (tag == "tcp") {
        auto host = TRY(fields.text("host"));
        // The upper limit makes the narrowing to 16 bits below lossless.
        auto port = TRY(fields.unsigned_number("port", 65535, "u16"));
        return TcpTarget{std::move(host), static_cast<std::uint16_t>(port)};
    }
    if (tag == "serial") return SerialTarget{TRY(fields.text("port"))};
    return std::unexpected(fields.invalid("unknown variant `" + tag + "`, expected one of `spooler`, `tcp`, `serial`"));
}

}  // namespace qpos
