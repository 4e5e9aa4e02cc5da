#pragma once
// Test builds only. With QPOS_TEST_HOST_TIMES naming a file, commands that benchmarks time note one
// line each: the command, when it reached the host and when it was done (ms since the epoch, the
// clock the page's own timings use), and its size (statements or bytes).
#ifdef QPOS_TEST_BUILD

#include <cstddef>
#include <string_view>

namespace qpos {

double host_epoch_ms();
void note_host_time(std::string_view command, double reached_ms, std::size_t size);

}  // namespace qpos

#define QPOS_HOST_TIME_START(var) const double var = ::qpos::host_epoch_ms()
#define QPOS_HOST_TIME_NOTE(command, var, size) ::qpos::note_host_time(command, var, size)
#else
#define QPOS_HOST_TIME_START(var) ((void)0)
#define QPOS_HOST_TIME_NOTE(command, var, size) ((void)0)
#endif
