// Bench, not a test (disabled; scripts/bench.d/socket.sh runs it): a sync socket
// frame at the 16 MiB limit, of sibling objects and of deep nesting, read as the
// run reads it (depth counted over the bytes, then parsed, or refused) beside the
// same frame parsed with no limit; and the callback parse the count replaced.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "socket/protocol.hpp"

namespace qpos::socket {
namespace {

constexpr std::size_t frame_bytes = 16 << 20;
const std::string packet_head = "42/v1/sync,";
const std::string event_head = packet_head + R"(["sync:changed",)";

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs: the first also pays for the memory the process takes from the system.
template <class F>
double timed(F&& f) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

std::string siblings(std::size_t bytes) {
    std::string frame = event_head + R"({"rows":[)";
    while (frame.size() + 6 < bytes) frame += "{},";
    return frame + "{}]}]";
}

std::string nested(std::size_t bytes) {
    std::size_t levels = (bytes - event_head.size() - 1) / 2;
    return event_head + std::string(levels, '[') + std::string(levels, ']') + "]";
}

// What parse_or did before: the depth watched by a callback of the DOM parser.
Json callback_parse(std::string_view text) {
    bool too_deep = false;
    auto watch = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= max_json_depth) too_deep = true;
        return !too_deep;
    };
    return Json::parse(text.begin(), text.end(), watch, false);
}

TEST(DISABLED_SocketFrameBench, SiblingsAndDeepNestingAtTheFrameLimit) {
    struct Frame {
        const char* what;
        std::string text;
    } frames[] = {{"{} siblings", siblings(frame_bytes)}, {"deep nesting", nested(frame_bytes)}};
    for (auto& f : frames) {
        std::string_view payload = std::string_view(f.text).substr(packet_head.size());
        std::size_t kind = 0;
        double ours = timed([&] { kind = read_text_message(f.text).index(); });
        bool parsed = false;
        double plain = timed([&] { parsed = !Json::parse(payload.begin(), payload.end(), nullptr, false).is_discarded(); });
        std::printf("socket frame of %5.1f MiB, %-12s: %s in %9.3f ms; parsed with no limit: %9.1f ms (%s)\n",
                    static_cast<double>(f.text.size()) / (1 << 20), f.what, kind == 6 ? "read   " : "refused", ours, plain,
                    parsed ? "built" : "failed");
    }
    // The callback parse grows with the square of the siblings: shown on small frames only.
    for (std::size_t bytes : {64 << 10, 256 << 10}) {
        auto text = siblings(bytes);
        std::string_view payload = std::string_view(text).substr(packet_head.size());
        double ours = timed([&] { (void)read_text_message(text); });
        double callback = timed([&] { (void)callback_parse(payload); });
        std::printf("socket frame of %5.0f KiB, {} siblings : read    in %9.3f ms; the callback parse it replaced: %9.1f ms\n",
                    static_cast<double>(text.size()) / 1024, ours, callback);
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace qpos::socket
