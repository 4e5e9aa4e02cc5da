#include "shell/page_transport.hpp"

#include <openssl/crypto.h>

#include "bridge/json_text.hpp"
#include "platform/random.hpp"

namespace qpos::shell {

std::string app_uri(std::string_view page) {
    std::string uri = std::string(app_scheme) + "://" + std::string(app_host);
    if (!page.starts_with('/')) uri += '/';
    return uri + std::string(page);
}

bool is_app_uri(std::string_view uri) {
    const std::string root = std::string(app_scheme) + "://" + std::string(app_host);
    return uri == root || uri.starts_with(root + "/");
}

Result<std::string> new_invoke_key() {
    return with_code(SHELL_RANDOM, random_hex(16));
}

std::string page_script(std::string_view label, std::string_view key) {
    // The page may replace globals later; everything the bridge relies on is
    // captured before any page script runs.
    return "(() => {\n"
           "\"use strict\";\n"
           "const stringify = JSON.stringify, parse = JSON.parse;\n"
           // The message is joined as text: an object holding the key would be
           // handed to whatever toJSON the page put on Object.prototype.
           "const head = " + dump_json(Json("{\"key\":" + dump_json(Json(std::string(key))) + ",\"cmd\":")) + ";\n"
           "const wire = (value) => stringify(value) ?? \"null\";\n"
           "const label = " + dump_json(Json(std::string(label))) + ";\n"
           "const handler = window.webkit.messageHandlers." + std::string(message_handler_name) + ";\n"
           "const send = handler.postMessage.bind(handler);\n"
           "const rethrow = (e) => queueMicrotask(() => { throw e; });\n"
           "const queue = [];\n"
           "let receive = null;\n"
           "const flush = () => {\n"
           "  while (queue.length && typeof receive === \"function\") {\n"
           "    const msg = queue.shift();\n"
           "    try { receive(msg); } catch (e) { rethrow(e); }\n"
           "  }\n"
           "};\n"
           "const ipc = {};\n"
           "Object.defineProperties(ipc, {\n"
           "  label: { value: label, enumerable: true },\n"
           "  post: { enumerable: true, value: (cmd, args) =>\n"
           "    send(head + wire(cmd) + ',\"args\":' + wire(args === undefined ? {} : args) + '}').then((text) => {\n"
           "      const reply = parse(text);\n"
           "      if (\"err\" in reply) throw reply.err;\n"
           "      return reply.ok;\n"
           "    }) },\n"
           // What the receiver returns for a message handed over at once goes
           // back to the host, which waits for it before sending more.
           "  deliver: { enumerable: true, value: (msg) => {\n"
           "    if (queue.length || typeof receive !== \"function\") { queue.push(msg); flush(); return; }\n"
           "    try { return receive(msg); } catch (e) { rethrow(e); }\n"
           "  } },\n"
           "  receive: { enumerable: true, get: () => receive, set: (fn) => { receive = fn; flush(); } },\n"
           "});\n"
           "Object.defineProperty(window, \"__QUILLMERE_IPC__\", { value: Object.freeze(ipc) });\n"
           "})();\n";
}

namespace {

bool holds_key(const Json& message, std::string_view key) {
    auto k = message.find("key");
    return k != message.end() && k->is_string() && k->get_ref<const std::string&>().size() == key.size() &&
           CRYPTO_memcmp(k->get_ref<const std::string&>().data(), key.data(), key.size()) == 0;
}

}  // namespace

std::expected<PageCall, Failure> read_page_message(std::string_view text, std::string_view key) {
    RepeatedKeys repeated;
    UnreadText unread;
    auto msg = parse_carried_call(text, repeated, unread);
    if (!msg.is_object()) {
        // The script writes the key first, so a call of this page is known by it even when its arguments
        // cannot be read; anything else learns no more than before.
        if (msg.is_discarded() && holds_key(unread.members, key)) return std::unexpected(Failure(unreadable_call(unread)));
        return std::unexpected(bridge_failure("invalid message: not a JSON object"));
    }
    if (!holds_key(msg, key)) return std::unexpected(bridge_failure("invalid message: wrong invoke key"));
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return std::unexpected(bridge_failure("invalid message: no command name"));
    PageCall call{cmd->get<std::string>(), Json::object(), std::move(repeated)};
    if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) call.args = std::move(*args);
    return call;
}

std::string reply_text(Outcome outcome) {
    Json j = Json::object();
    if (outcome) j["ok"] = std::move(*outcome);
    else j["err"] = std::move(outcome.error().value);
    return dump_json(j);
}

Json channel_message(long long id, const Json& message) {
    Json j = Json::object();
    j["channel"] = id;
    j["message"] = message;
    return j;
}

Json event_message(std::string_view event, const Json& payload) {
    Json j = Json::object();
    j["event"] = event;
    j["payload"] = payload;
    return j;
}

std::string deliver_text(const Json& message) { return dump_json(message); }

}  // namespace qpos::shell
