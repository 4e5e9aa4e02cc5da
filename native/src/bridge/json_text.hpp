#pragma once
// JSON texts from outside, looked at in one pass over their bytes before (or
// instead of) a parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace qpos {

// Whether objects and arrays open more than `limit` levels inside one another
// anywhere in the text, strings aside. Linear, so a parse can be refused before
// it builds anything.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// JSON lets a text escape half of a surrogate pair ("\ud800"), as a page's
// JSON.stringify writes any string it holds; the parser refuses such an
// escape. Answers the text with each of them written as U+FFFD, or nothing
// when every surrogate escape is paired.
std::optional<std::string> replaced_lone_surrogates(std::string_view text);

// What could be read of a text that does not parse: the scalar members of its
// top-level object met before the fault (or before it nests past `limit`), and
// the fault in words.
struct UnreadText {
    Json members = Json::object();
    std::string fault;
};
UnreadText read_unreadable(std::string_view text, std::size_t limit);

// A page's own call that the host cannot read: its data, not the carrier, is at
// fault, so it is answered with a code like a command's failure.
inline constexpr std::string_view err_unreadable_call = "BRIDGE_UNREADABLE";

// A carrier's message as `parse_call_message` reads it, lone surrogate escapes
// replaced first. A message that does not parse is discarded and `unread` gets
// what could be read of it.
Json parse_carried_call(std::string_view text, RepeatedKeys& repeated, UnreadText& unread);
CommandError unreadable_call(const UnreadText& unread);

}  // namespace qpos
