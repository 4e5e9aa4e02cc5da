#include "bridge/error.hpp"

namespace qpos {

Json error_to_json(const CommandError& error) {
    Json out = Json::object();
    out["code"] = std::string(error.code);
    out["message"] = error.message;
    return out;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qpos
