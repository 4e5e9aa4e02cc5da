// Bench, not a test (disabled; scripts/bench.d/call.sh runs it): a page call
// carrying a long array of objects inside its args, read as the carriers read
// it beside the same text parsed plainly, and the callback parse on small ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command.hpp"

namespace qpos {
namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs (the first also pays for the memory the process takes
// from the system), or of fewer when one run takes seconds.
template <class F>
double timed(F&& f) {
    double best = 1e300, spent = 0;
    for (int run = 0; run < 3 && spent < 3000; ++run) {
        auto start = std::chrono::steady_clock::now();
        f();
        double ms = ms_since(start);
        best = std::min(best, ms);
        spent += ms;
    }
    return best;
}

const std::string call_head = R"({"id":41,"key":"k","cmd":"db_transaction","args":{"statements":[)";

std::string call_of(std::size_t bytes, const std::string& item) {
    std::string text = call_head;
    while (text.size() + item.size() + 4 < bytes) text += item + ",";
    return text + item + "]}}";
}

struct Shape {
    const char* what;
    std::string item;
};
const Shape shapes[] = {
    {"{} objects", "{}"},
    {"statements", R"j({"sql":"INSERT INTO label_queue(plu, copies) VALUES (?1, ?2)","params":["00123",2]})j"},
};

// Sizes in KiB from QPOS_CALL_BENCH_KIB ("256 4096" when unset).
std::vector<std::size_t> sizes_kib(const char* fallback) {
    const char* set = std::getenv("QPOS_CALL_BENCH_KIB");
    std::istringstream in(set && *set ? set : fallback);
    std::vector<std::size_t> out;
    for (std::size_t kib; in >> kib;) out.push_back(kib);
    return out;
}

TEST(DISABLED_CallMessageBench, ALongArrayOfObjectsInsideArgs) {
    for (const auto& shape : shapes) {
        for (std::size_t kib : sizes_kib("256 4096")) {
            std::string text = call_of(kib << 10, shape.item);
            bool read = false, parsed = false;
            double ours = timed([&] {
                RepeatedKeys repeated;
                read = !parse_call_message(text, repeated).is_discarded();
            });
            double plain = timed([&] { parsed = !Json::parse(text, nullptr, false).is_discarded(); });
            std::printf("page call of %6.0f KiB, %-10s: %s in %9.1f ms; parsed plainly: %9.1f ms (%s)\n",
                        static_cast<double>(text.size()) / 1024, shape.what, read ? "read   " : "refused", ours, plain,
                        parsed ? "built" : "failed");
        }
    }
    // A parse with a callback, even one that keeps everything, rescans a container
    // after each object closed inside it: shown on small calls only.
    for (std::size_t kib : {64, 256}) {
        std::string text = call_of(kib << 10, "{}");
        auto keep = [](int, Json::parse_event_t, Json&) { return true; };
        double ours = timed([&] {
            RepeatedKeys repeated;
            (void)parse_call_message(text, repeated);
        });
        double callback = timed([&] { (void)Json::parse(text, keep, false).is_discarded(); });
        std::printf("page call of %6.0f KiB, {} objects: read    in %9.1f ms; a callback parse: %9.1f ms\n",
                    static_cast<double>(text.size()) / 1024, ours, callback);
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace qpos
