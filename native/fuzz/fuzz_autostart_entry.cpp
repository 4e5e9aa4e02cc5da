// The session's autostart entry as the till reads it back: any file there may
// have been edited by hand or by another program.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/autostart.hpp"
#include "app/setup.hpp"
#include "config/app_config.hpp"
#include "fuzz_support.hpp"

using namespace qpos;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path entry = [] {
        const fs::path folder = fuzz::scratch_folder("qpos-fuzz-autostart");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        install_app_config(build_config_on_large_stack());
        fs::create_directories(folder / "autostart");
        return folder / "autostart" / (app_config().identifier + ".desktop");
    }();
    auto text = fuzz::text_of(data, size);
    {
        std::ofstream out(entry, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto started = read_autostart(app_config());
    if (!started) FUZZ_CHECK(started.error().code.starts_with("AUTOSTART_"));

    // Any program path is written so that it reads back as itself.
    auto program = desktop_exec_program(desktop_exec_value(text));
    FUZZ_CHECK(program && *program == text);
    (void)desktop_exec_program(text);
    return 0;
}
