#pragma once
// The one failure shape of every native command, and the result type built on it.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/system_error.hpp"

namespace qpos {

// Wire values keep insertion order (replies fix their key order); a reply that
// must be sorted by key inserts its keys sorted.
using Json = nlohmann::ordered_json;

struct CommandError {
    std::string_view code;  // always a fixed text that outlives the error
    std::string message;
};

template <class T>
using Result = std::expected<T, CommandError>;

inline CommandError new_command_error(std::string_view code, std::string_view message) {
    return CommandError{code, std::string(message)};
}

inline std::unexpected<CommandError> fail(std::string_view code, std::string_view message) {
    return std::unexpected(new_command_error(code, message));
}

// A failure of the OS under an area's code: `context` and the system's text.
template <class T>
Result<T> with_code(std::string_view code, platform::SystemResult<T> r, std::string_view context = {}) {
    if (!r) return fail(code, std::string(context) + r.error().text);
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

// {"code": ..., "message": ...} with code first. Dumped with the replace handler
// so an invalid byte in an OS text can never turn a failure into an exception.
Json error_to_json(const CommandError& error);

// Serialises JSON for the wire; invalid UTF-8 becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);

}  // namespace qpos

// Early return on failure: `auto x = TRY(expr);`
#define TRY(expr)                                                    \
    ({                                                               \
        auto&& try_result__ = (expr);                                \
        if (!try_result__) return std::unexpected(std::move(try_result__).error()); \
        std::move(try_result__).value();                             \
    })
