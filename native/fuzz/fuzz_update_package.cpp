// Unpacking an update package (a tar, gzipped or not) into an installation:
// whatever it holds, nothing lands outside the installation folder, a refused
// package leaves nothing behind and `current` moves only to a whole version.
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "update/install.hpp"

using namespace qpos;
namespace fs = std::filesystem;

namespace {

// Every path under `folder`, links not followed.
std::set<fs::path> listing(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // tmpfs: the installer syncs what it writes.
    static const fs::path base = fuzz::scratch_folder("qpos-fuzz-package");
    const fs::path root = base / "install", outside = base / "outside", package = base / "package.tar.gz";
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::create_directories(root / "app-1.0.5");
    fs::create_directories(outside);
    {
        std::ofstream exe(root / "app-1.0.5" / "quillmere-pos");
        exe << "old";
    }
    fs::create_directory_symlink("app-1.0.5", root / "current");
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto before_outside = listing(outside);

    update::Installation at{root, root / "app-1.0.5", "quillmere-pos"};
    auto installed = update::install_package(at, package, "9.9.9");

    FUZZ_CHECK(listing(outside) == before_outside);
    for (const auto& entry : fs::directory_iterator(base)) {
        auto name = entry.path().filename().string();
        FUZZ_CHECK(name == "install" || name == "outside" || name == "package.tar.gz");
    }
    auto current = fs::read_symlink(root / "current");
    if (installed) {
        FUZZ_CHECK(current == "app-9.9.9");
        struct stat st {};
        FUZZ_CHECK(::stat((root / "app-9.9.9" / "quillmere-pos").c_str(), &st) == 0 && S_ISREG(st.st_mode));
        // Every link inside the new version resolves inside it.
        for (const auto& path : listing(root / "app-9.9.9")) {
            std::error_code ec;
            auto real = fs::weakly_canonical(path, ec);
            if (ec) continue;
            auto rel = real.lexically_relative(fs::weakly_canonical(root / "app-9.9.9"));
            FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
        }
    } else {
        FUZZ_CHECK(installed.error().code == update_install_failed_code);
        FUZZ_CHECK(current == "app-1.0.5");
        for (const auto& entry : fs::directory_iterator(root)) {
            auto name = entry.path().filename().string();
            FUZZ_CHECK(name == "app-1.0.5" || name == "current");
        }
    }
    return 0;
}
