#pragma once
// Test builds only. With QPOS_TEST_PROBE=1 in the environment the till reads
// JSON lines on standard input (run a script in a page, take a snapshot, read a
// window's state, drive windows, events and channels) and answers on standard
// output, where it also reports each window it shows.
#ifdef QPOS_TEST_BUILD

#include <chrono>
#include <string_view>

#include "core/app.hpp"
#include "shell/gtk_shell.hpp"

namespace qpos::shell {

// `started`: when main() began; shown windows report the milliseconds since.
void start_test_probe(App& app, GtkShell& shell, std::chrono::steady_clock::time_point started);

// A step of the start, with its time since main() began; the probe's `trace`
// request answers the steps so far, so a benchmark can show where a start goes.
void trace_step(std::string_view step);

// With QPOS_TEST_RENDERING=gl the web views composite with GL, WebKit's own
// default, so a benchmark can set that path beside the till's software frames.
bool test_rendering_with_gl();

// With QPOS_TEST_DRAW_LOG set, each draw of a web view (its area and time) and each page call
// arriving are written to that file, on the wall clock in ms, to see what a frame repaints.
void watch_draws(GtkWidget* view, const std::string& label);
void note_page_call(const std::string& label, const std::string& command);
// With QPOS_TEST_CALL_LOG set, each page call's window, command and arguments, one line each, so a
// benchmark can make a page's bridge traffic again without the page.
void log_page_call(const std::string& label, const std::string& command, const Json& args);

}  // namespace qpos::shell

#define QPOS_TRACE_STEP(step) ::qpos::shell::trace_step(step)
#else
#define QPOS_TRACE_STEP(step) ((void)0)
#endif
