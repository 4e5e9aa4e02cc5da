/*
 * Provides the commands that look for an update and install it. Both begin with a fresh check on
 * the blocking pool, so an install acts on its own answer and not on one the page saw earlier. An
 * install then downloads with progress messages, unpacks the package and replaces the running
 * process, so it replies only when something went wrong.
 */
#include "update/commands.hpp"

#include <chrono>
#include <thread>

#include "bridge/pools.hpp"
#include "db/database.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"

namespace qpos {

namespace {

using update::Updater;

// A fresh updater and its answer: checked again each time, never remembered.
Result<std::pair<Updater, std::optional<update::OfferedUpdate>>> create_and_check(const App& app) {
    // The pool's lambda refers to this local updater, which is moved into the pair only after
    // run() has returned.
    auto updater = TRY(Updater::create(app.config));
    auto offered = TRY(blocking_pool().run([&] { return updater.check(); }));
    return std::pair{std::move(updater), std::move(offered)};
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Outcome update_check(App& app, const Call&) {
    auto [updater, offered] = TRY(create_and_check(app));
    Json out = Json::object();
    out["current"] = app.config.version;
    out["available"] = offered.has_value();
    out["version"] = offered ? Json(offered->version) : Json(nullptr);
    out["notes"] = offered ? or_null(offered->notes) : Json(nullptr);
    out["date"] = offered ? or_null(offered->date) : Json(nullptr);
    return out;
}

void send_progress(Channel& channel, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    Json message = Json::object();
    message["phase"] = "download";
    message["downloaded"] = downloaded;
    message["total"] = total ? Json(*total) : Json(nullptr);
    (void)channel.send(message);  // a page that stopped listening does not stop the install
}

// Nothing committed may wait in the write-ahead log when the process is replaced.
void checkpoint_if_open(const App& app) {
    // Best effort: without a database state or its lock there is nothing to do, and a failed
    // checkpoint does not hold up the install.
    auto state = database_state(app);
    if (!state) return;
    auto lock = (*state)->lock();
    if (lock) (void)checkpoint_database(*lock);
}

Outcome update_install(App& app, const Call& call) {
    auto channel = TRY(Args(call).channel("onProgress"));
    auto [updater, offered] = TRY(create_and_check(app));
    if (!offered) return fail(update_none_code, "already up to date");
    auto installation = TRY(update::find_running_installation());

    std::optional<update::ProgressMeter> meter;
    auto package = TRY(blocking_pool().run([&] {
        return updater.download(
            *offered,
            [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
                // Made with the first piece, when the total is first passed in. add() then decides
                // which pieces are reported.
                if (!meter) meter.emplace(total);
                if (meter->add(piece)) send_progress(*channel, meter->received(), total);
            },
            installation.root);
    }));

    Json install = Json::object();
    install["phase"] = "install";
    (void)channel->send(install);
    blocking_pool().run([] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
    // Done after the pause, so that writes committed during those 2.5 seconds are covered too.
    checkpoint_if_open(app);

    auto executable = TRY(update::install_package(installation, package.path(), offered->version));
    // Returns only if the new program could not be started. The running version's folder is still
    // there, so the link is pointed back at it and the next start uses it.
    std::string failure = update::restart_with(executable);
    update::switch_back(installation);
    return fail(update_install_failed_code, failure);
}

}  // namespace

void register_update_commands(App& app) {
    app.add_command({"update_check", Runs::task, update_check});
    app.add_command({"update_install", Runs::task, update_install});
}

}  // namespace qpos
