// The till: the command core carried by GTK windows with WebKitGTK views.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include <gtk/gtk.h>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "platform/memory.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_transport.hpp"
#include "shell/test_probe.hpp"

#ifdef QPOS_WEB_VOICE_LIBRARY
namespace {

// The web view's processes load the same libraries as this one; the loader finds the
// voice's many references into itself at once when it comes first there too. Kept
// after a preload already asked for, and named once across a restart by an update.
void preload_in_web_processes(const char* library) {
    if (::access(library, R_OK) != 0) return;
    std::string list;
    if (const char* current = std::getenv("LD_PRELOAD")) list = current;
    for (std::string_view rest = list; !rest.empty();) {
        const auto end = rest.find_first_of(": ");
        if (rest.substr(0, end) == library) return;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    list = list.empty() ? std::string(library) : list + ":" + library;
    setenv("LD_PRELOAD", list.c_str(), 1);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef QPOS_TEST_BUILD
    const auto started = std::chrono::steady_clock::now();
#endif
    qpos::return_large_blocks();
    // Before any thread starts: the environment is set only here.
#ifdef QPOS_WEB_VOICE_LIBRARY
    preload_in_web_processes(QPOS_WEB_VOICE_LIBRARY);
#endif
    // The run's invoke key: only the page scripts built from it ever see it.
    auto key = qpos::shell::new_invoke_key();
    if (!key) {
        std::fprintf(stderr, "error while running Quillmere POS: no invoke key: %s\n", key.error().message.c_str());
        std::abort();
    }

    QPOS_TRACE_STEP("main");
    qpos::install_app_config(qpos::build_config_on_large_stack());
    const auto& config = qpos::app_config();
    QPOS_TRACE_STEP("configuration built");

    // The web views draw without the GPU (their settings say so), so GTK need
    // not load and probe a GL driver while it starts. (WebKit's own switch for
    // that, which would also quiet its warning, makes the web view slower to make.)
#ifdef QPOS_TEST_BUILD
    if (!qpos::shell::test_rendering_with_gl())
#endif
        g_setenv("GDK_GL", "disable", FALSE);
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Quillmere POS: cannot open the display\n");
        return 1;
    }
    QPOS_TRACE_STEP("GTK initialised");

    qpos::shell::GtkShell shell(config, std::move(*key));
    QPOS_TRACE_STEP("web context made");
    qpos::App app(config, shell);
    qpos::register_all_commands(app);
    shell.attach(app);

    for (const auto& window : config.windows) shell.create_configured_window(window);
    QPOS_TRACE_STEP("windows and web views made, page requested");

    // Set-up runs first on the loop; calls that the page makes meanwhile wait
    // for it, while the page itself loads as the database opens.
    shell.run_on_main([&] {
        QPOS_TRACE_STEP("set-up begins");
        qpos::setup_app_then(app, [&] {
            QPOS_TRACE_STEP("database open, calls answered");
            shell.open_for_calls();
        });
    });
#ifdef QPOS_TEST_BUILD
    qpos::shell::start_test_probe(app, shell, started);
#endif
    shell.run();
    // Pools and readers may still hold threads; nothing is torn down at exit.
    std::fflush(stdout);
    std::_Exit(0);
}
