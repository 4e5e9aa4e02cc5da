/*
 * Checks that a JSON value is a whole number within a limit and words the refusal, which names
 * both what was found and what was expected.
 */
#include "serial/args.hpp"

namespace qpos {

std::string json_value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return "string " + dump_json(value);
        case Json::value_t::number_float: return "floating point `" + dump_json(value) + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump_json(value) + "`";
        case Json::value_t::boolean: return "boolean `" + dump_json(value) + "`";
        case Json::value_t::null: return "null";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return std::string(value.type_name());
    }
}

std::expected<std::uint64_t, std::string> unsigned_value(const Json& value, std::uint64_t max, std::string_view type) {
    std::string expected = ", expected " + std::string(type);
    // With a max of 65535, 70000 and -1 are refused as an invalid value, but 9100.5 and the text
    // "9100" as an invalid type.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= max) return v;
        return std::unexpected("invalid value: " + json_value_text(value) + expected);
    }
    // This test is also true for unsigned numbers, so it must follow the branch above.
    if (value.is_number_integer()) return std::unexpected("invalid value: " + json_value_text(value) + expected);
    return std::unexpected("invalid type: " + json_value_text(value) + expected);
}

}  // namespace qpos
