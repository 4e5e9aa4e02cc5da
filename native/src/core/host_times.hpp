#pragma once
// Test builds only. With QPOS_TEST_HOST_TIMES naming a file, commands that benchmarks time note one
// line each: the command, when its worker took it up and when it was done (ms since the epoch, the
// clock the page's own timings use), its size (statements or bytes), and when the window's thread
// took it from the web view.
#ifdef QPOS_TEST_BUILD

#include <cstddef>
#include <string_view>

namespace qpos {

double host_epoch_ms();
void note_host_time(std::string_view command, double arrived_ms, double reached_ms, std::size_t size);

}  // namespace qpos

#define QPOS_HOST_TIME_START(var) const double var = ::qpos::host_epoch_ms()
#define QPOS_HOST_TIME_NOTE(call, command, var, size) ::qpos::note_host_time(command, (call).arrived_ms, var, size)
#else
#define QPOS_HOST_TIME_START(var) ((void)0)
#define QPOS_HOST_TIME_NOTE(call, command, var, size) ((void)0)
#endif
