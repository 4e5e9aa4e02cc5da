#pragma once
// Test builds only. With QPOS_TEST_PROBE=1 in the environment the till reads
// JSON lines on standard input (run a script in a page, take a snapshot, read a
// window's state, drive windows, events and channels) and answers on standard
// output, where it also reports each window it shows.
#ifdef QPOS_TEST_BUILD

#include <chrono>

#include "app/app.hpp"
#include "shell/gtk_shell.hpp"

namespace qpos::shell {

// `started`: when main() began; shown windows report the milliseconds since.
void start_test_probe(App& app, GtkShell& shell, std::chrono::steady_clock::time_point started);

}  // namespace qpos::shell

#endif
