// GCC's edge coverage fed to libFuzzer's engine. Debian's clang 14 cannot
// compile this code base (its C++23 library features), so the fuzz build uses
// GCC's -fsanitize-coverage=trace-pc,trace-cmp; the comparison callbacks share
// libFuzzer's names, and the per-edge callback lands in libFuzzer's extra
// counters (the link wraps libFuzzer's own, which only refuses trace-pc).
#include <cstddef>
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t qpos_edge_counters[1 << 16];

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__wrap___sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    auto& counter = qpos_edge_counters[(pc ^ (pc >> 16)) & ((1 << 16) - 1)];
    counter = static_cast<std::uint8_t>(counter + 1);
}

// libFuzzer has no floating-point comparisons to learn from.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
