// Test-only: fails on purpose in the way its first argument names, with or
// without the crash hook, so tests can compare how the process ends.
//   crash-trigger [--no-hook] MODE [LOGS_FOLDER]
#undef NDEBUG
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>

#include "app/crash.hpp"
#include "bridge/pools.hpp"

namespace {

// Looks like a device token; the report must not show it.
constexpr const char* secret_message = "sync failed for token Zm9vYmFyYmF6cXV4cXV1eHF1dXpxdXV4MTIzNDU2Nzg5";

// Never reached, but the compiler cannot know that.
volatile long overflow_limit = 1L << 40;

[[gnu::noinline]] long overflow(long depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > overflow_limit) return 0;
    return overflow(depth + 1) + frame[0];
}

void on_thread(const char* name, void (*body)()) {
    std::thread worker([name, body] {
        if (name) pthread_setname_np(pthread_self(), name);
        body();
    });
    worker.join();
}

int fail(std::string_view mode) {
    if (mode == "throw") throw std::runtime_error(secret_message);
    if (mode == "throw-int") throw 42;
    if (mode == "terminate") std::terminate();
    if (mode == "throw-named-thread") on_thread("pos-worker", [] { throw std::runtime_error("worker gave up"); });
    if (mode == "abort-thread") on_thread(nullptr, [] { std::abort(); });
    if (mode == "assert") {
        volatile int drawers = 0;
        assert(drawers == 1);
    }
    if (mode == "segv") {
        // A page with no access: a real fault that no sanitizer check stops first.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    }
    if (mode == "overflow") return static_cast<int>(overflow(0));
    if (mode == "overflow-worker") {
        qpos::task_pool().post([] { (void)overflow(0); });
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "trap") __builtin_trap();
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool hook = true;
    if (arg < argc && std::string_view(argv[arg]) == "--no-hook") hook = false, ++arg;
    if (arg >= argc) return 2;
    std::string_view mode = argv[arg++];
    if (hook) qpos::install_crash_hook();
    if (hook && arg < argc) {
        qpos::set_crash_settings(argv[arg], "1.0.5");
        qpos::set_crash_settings("ignored-logs", "9.9.9");  // the first settings stay
    }
    return fail(mode);
}
