#include "bridge/error.hpp"

namespace qpos {

Json error_to_json(const CommandError& error) {
    Json out = Json::object();
    out["code"] = std::string(error.code);
    out["message"] = error.message;
    return out;
}

namespace {

// How long a string is once written: quotes, and the escapes of the characters that need one.
std::size_t quoted_size(const std::string& text) {
    std::size_t size = text.size() + 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') size += 1;
        else if (c < 0x20) size += 5;
    }
    return size;
}

// The dumped size of a value; numbers and invalid bytes (replaced) may take a little more.
std::size_t dumped_size(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return quoted_size(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::size_t size = 2;
            for (const auto& item : value) size += dumped_size(item) + 1;
            return size;
        }
        case Json::value_t::object: {
            std::size_t size = 2;
            for (const auto& [key, item] : value.items()) size += quoted_size(key) + dumped_size(item) + 2;
            return size;
        }
        default: return 24;
    }
}

}  // namespace

// A reply can carry a whole answer of many megabytes: written into a text grown as it goes, it would
// take up to twice its size, and three times while it moves, beside the value it is written from.
std::string dump_json(const Json& value) {
    std::string text;
    text.reserve(dumped_size(value) + 64);
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return text;
}

}  // namespace qpos
