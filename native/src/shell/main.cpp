// The till: the command core carried by GTK windows with WebKitGTK views.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_transport.hpp"
#ifdef QPOS_TEST_BUILD
#include "shell/test_probe.hpp"
#endif

int main(int argc, char** argv) {
#ifdef QPOS_TEST_BUILD
    const auto started = std::chrono::steady_clock::now();
#endif
    // The run's invoke key: only the page scripts built from it ever see it.
    auto key = qpos::shell::new_invoke_key();
    if (!key) {
        std::fprintf(stderr, "error while running Quillmere POS: no invoke key: %s\n", key.error().message.c_str());
        std::abort();
    }

    qpos::install_app_config(qpos::build_config_on_large_stack());
    const auto& config = qpos::app_config();

    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Quillmere POS: cannot open the display\n");
        return 1;
    }

    qpos::shell::GtkShell shell(config, std::move(*key));
    qpos::App app(config, shell);
    qpos::register_all_commands(app);
    shell.attach(app);

    for (const auto& window : config.windows) shell.create_configured_window(window);

    // Set-up runs first on the loop; calls that the page makes meanwhile wait for it.
    shell.run_on_main([&] {
        qpos::setup_app(app);
        shell.open_for_calls();
    });
#ifdef QPOS_TEST_BUILD
    qpos::shell::start_test_probe(app, shell, started);
#endif
    shell.run();
    // Pools and readers may still hold threads; nothing is torn down at exit.
    std::fflush(stdout);
    std::_Exit(0);
}
