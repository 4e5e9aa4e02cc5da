#pragma once
// The page's side of the bridge as the web view carries it: the app scheme, the
// script injected at document start, and the checks on each message.
#include <expected>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace qpos::shell {

// Pages live at qpos://app/<path>; the scheme is registered as secure.
inline constexpr std::string_view app_scheme = "qpos";
inline constexpr std::string_view app_host = "app";
// window.webkit.messageHandlers.<name>
inline constexpr std::string_view message_handler_name = "qpos";

inline constexpr std::string_view SHELL_RANDOM = "SHELL_RANDOM";

std::string app_uri(std::string_view page);
bool is_app_uri(std::string_view uri);

// 16 bytes from the system random generator, as 32 hex digits.
Result<std::string> new_invoke_key();

// Defines window.__QUILLMERE_IPC__ with the label; the key stays in its closure
// and never inside an object the page could see.
std::string page_script(std::string_view label, std::string_view key);

struct PageCall {
    std::string command;
    Json args;
    RepeatedKeys repeated;
};

// Decodes {"key", "cmd", "args"}; a wrong or missing key refuses the message.
// Failures are what the page receives: a plain text, but a coded failure for a
// call with the right key whose text cannot be read.
std::expected<PageCall, Failure> read_page_message(std::string_view text, std::string_view key);

// {"ok": value} or {"err": failure}, the text the injected script parses.
std::string reply_text(Outcome outcome);

// One message for the page, {channel, message} or {event, payload}, as the JSON
// text `deliver_body` parses. The body never changes, so the engine compiles it
// once; a script text per message would be compiled (and kept) per message.
std::string deliver_text(const Json& message);
// An async function body of one argument, `message`: it returns what the page's
// handler returned, so the carrier can wait until the page has taken it.
inline constexpr const char* deliver_body = "return window.__QUILLMERE_IPC__.deliver(JSON.parse(message));";
Json channel_message(long long id, const Json& message);
Json event_message(std::string_view event, const Json& payload);

}  // namespace qpos::shell
