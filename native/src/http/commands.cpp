/*
 * Connects the two HTTP commands to one HttpProxy held as application state. A command decodes its
 * arguments, has the proxy check and complete the request, then hands the network work to the
 * blocking pool; a bad argument or a refused request returns before the pool is involved.
 * Registration stores the proxy first, because both commands look it up when they run.
 */
#include "http/commands.hpp"

#include "bridge/pools.hpp"
#include "http/exchange.hpp"
#include "vault/vault.hpp"

namespace qpos {

namespace {

std::expected<http::HttpRequest, Failure> request_arg(const Args& args) {
    auto value = TRY(args.value("request"));
    auto request = http::decode_http_request(value);
    if (!request) return std::unexpected(args.invalid("request", request.error()));
    return std::move(*request);
}

// A missing argument means text; other spellings, including upper case, are refused.
std::expected<http::BodyEncoding, Failure> body_encoding_arg(const Args& args) {
    auto given = TRY(args.optional_text("bodyEncoding"));
    if (!given || *given == "text") return http::BodyEncoding::text;
    if (*given == "base64") return http::BodyEncoding::base64;
    return std::unexpected(args.invalid("bodyEncoding", "expected \"text\" or \"base64\""));
}

Outcome http_request(App& app, const Call& call) {
    Args args(call);
    auto request = TRY(request_arg(args));
    auto encoding = TRY(body_encoding_arg(args));
    auto prepared = TRY(app.state<http::HttpProxy>()->build_proxy_request(request, http::request_timeouts));
    // The lambda borrows `prepared` and `encoding` from this frame, so run() must finish it before
    // returning.
    return blocking_pool().run([&] { return http::exchange_request(prepared, encoding); });
}

Outcome http_stream_lines(App& app, const Call& call) {
    Args args(call);
    auto request = TRY(request_arg(args));
    auto lines = TRY(args.channel("onLines"));
    auto prepared = TRY(app.state<http::HttpProxy>()->build_proxy_request(request, http::stream_timeouts));
    return blocking_pool().run([&] { return http::exchange_stream_lines(prepared, *lines); });
}

}  // namespace

void register_http_commands(App& app) {
    // The secret store is looked up at each read, not here; `app` is borrowed and must outlive the
    // proxy.
    app.manage(std::make_shared<http::HttpProxy>(
        http::user_agent_for(app.config.product_name, app.config.version),
        [&app](std::string_view name) { return read_named_secret(secret_store(app), name); }));
    app.add_command({"http_request", Runs::task, http_request});
    app.add_command({"http_stream_lines", Runs::task, http_stream_lines});
}

}  // namespace qpos
