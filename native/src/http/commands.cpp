#include "http/commands.hpp"

#include "bridge/pools.hpp"
#include "http/exchange.hpp"
#include "vault/vault.hpp"

namespace qpos {

namespace {

std::expected<http::HttpRequest, Failure> request_arg(const Args& args) {
    auto value = args.value("request");
    if (!value) return std::unexpected(value.error());
    auto request = http::decode_http_request(*value);
    if (!request) return std::unexpected(args.invalid("request", request.error()));
    return *request;
}

Outcome http_request(App& app, const Call& call) {
    Args args(call);
    auto request = request_arg(args);
    if (!request) return std::unexpected(request.error());
    auto prepared = app.state<http::HttpProxy>()->build_proxy_request(*request, http::request_timeouts);
    if (!prepared) return std::unexpected(command_failure(prepared.error()));
    return to_outcome(blocking_pool().run([&] { return http::exchange_request(*prepared); }));
}

Outcome http_stream_lines(App& app, const Call& call) {
    Args args(call);
    auto request = request_arg(args);
    if (!request) return std::unexpected(request.error());
    auto lines = args.channel("onLines");
    if (!lines) return std::unexpected(lines.error());
    auto prepared = app.state<http::HttpProxy>()->build_proxy_request(*request, http::stream_timeouts);
    if (!prepared) return std::unexpected(command_failure(prepared.error()));
    return to_outcome(blocking_pool().run([&] { return http::exchange_stream_lines(*prepared, **lines); }));
}

}  // namespace

void register_http_commands(App& app) {
    app.manage(std::make_shared<http::HttpProxy>(
        http::user_agent_for(app.config.product_name, app.config.version),
        [&app](std::string_view name) { return read_named_secret(secret_store(app), name); }));
    app.add_command({"http_request", Runs::task, http_request});
    app.add_command({"http_stream_lines", Runs::task, http_stream_lines});
}

}  // namespace qpos
