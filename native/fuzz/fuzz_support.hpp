#pragma once
// What every fuzz target shares: the input as text, a property check that
// stops the run with the failing input, and a channel that keeps its messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/command.hpp"

namespace qpos::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property that must hold for every input; a breach is reported as a crash.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

// Well-formed UTF-8, as the page must receive it.
inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// A folder of the run's own on tmpfs, removed when the run ends (a crash leaves it to look at).
inline std::filesystem::path scratch_folder(std::string_view name) {
    struct Folders {
        std::vector<std::filesystem::path> paths;
        ~Folders() {
            std::error_code ec;
            for (const auto& p : paths) std::filesystem::remove_all(p, ec);
        }
    };
    static Folders folders;
    std::string pattern = "/dev/shm/" + std::string(name) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return folders.paths.emplace_back(pattern);
}

class KeptChannel final : public Channel {
public:
    bool send(const Json& message) override {
        messages.push_back(message);
        return true;
    }
    std::vector<Json> messages;
};

}  // namespace qpos::fuzz
