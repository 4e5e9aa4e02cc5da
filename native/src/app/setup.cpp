#include "app/setup.hpp"

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <pthread.h>

#include "app/commands.hpp"
#include "app/crash.hpp"
#include "bridge/pools.hpp"
#include "core/data_folder.hpp"
#include "core/logger.hpp"
#include "db/database.hpp"
#include "platform/threads.hpp"

namespace qpos {

namespace {

// A test run may move the fallback, so it can tell which of the two showed the window whatever the
// machine's speed.
std::chrono::milliseconds fallback_show_delay() {
#ifdef QPOS_TEST_BUILD
    if (const char* text = std::getenv("QPOS_TEST_SHOW_FALLBACK_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
    }
#endif
    return std::chrono::seconds(3);
}

void setup_before_database(App& app) {
    // 1. crash hook
    install_crash_hook();

    // 2. fallback show: the thread only sleeps, the window work runs on the main thread
    if (auto main = app.shell.window("main")) {
        try {
            start_thread([&app, main, delay = fallback_show_delay()] {
                std::this_thread::sleep_for(delay);
                app.shell.run_on_main([main] { show_main_window(*main); });
            }).detach();
        } catch (const std::system_error&) {
            std::fprintf(stderr, "failed to spawn thread\n");
            std::abort();
        }
    }

    // 3. crash-report settings
    if (auto folder = data_folder(app.config)) set_crash_settings(*folder / "logs", app.config.version);

    // 4. log file
    std::shared_ptr<FileLogger> logger;
    if (auto folder = data_folder(app.config)) logger = std::make_shared<FileLogger>(*folder / "logs");

    // 5. start line
    if (logger) (void)logger->write_log_line("info", app.config.product_name + " " + app.config.version + " starting");

    // 6-7. the database follows; its area logs the outcome through this logger
    if (logger) app.manage(logger);
}

}  // namespace

void setup_app(App& app) {
    setup_before_database(app);
    open_database(app);
}

void setup_app_then(App& app, std::function<void()> opened) {
    setup_before_database(app);
    // The credential store blocks on D-Bus, which the main thread must not do.
    blocking_pool().post([&app, opened = std::move(opened)]() mutable {
        auto database = open_database_at_start(app);
        app.shell.run_on_main([&app, database = std::move(database), opened = std::move(opened)]() mutable {
            keep_opened_database(app, std::move(database));
            opened();
        });
    });
}

AppConfig build_config_on_large_stack() {
    struct Slot {
        AppConfig config;
        bool ok = false;
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8388608);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* s = static_cast<Slot*>(p);
        use_own_signal_stack();
        try {
            s->config = build_app_config();
            s->ok = true;
        } catch (...) {
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &slot) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!slot.ok) {
        std::fprintf(stderr, "creating the built-in configuration panicked\n");
        std::exit(101);
    }
    return std::move(slot.config);
}

}  // namespace qpos
