/*
 * Appends one timing line for each noted command to the file the environment names.
 */
#include "core/host_times.hpp"

#ifdef QPOS_TEST_BUILD

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qpos {

double host_epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void note_host_time(std::string_view command, double arrived_ms, double reached_ms, std::size_t size) {
    // Read once, on the first call; later changes to the variable have no effect.
    static const char* path = std::getenv("QPOS_TEST_HOST_TIMES");
    if (!path || !*path) return;
    // Taken before the lock, so waiting for another thread's line is not counted.
    double done_ms = host_epoch_ms();
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %.3f %.3f %zu %.3f\n", std::string(command).c_str(), reached_ms, done_ms, size, arrived_ms);
        std::fclose(f);
    }
}

}  // namespace qpos

#endif
