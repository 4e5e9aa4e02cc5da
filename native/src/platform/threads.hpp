#pragma once
// Threads the host starts, each able to report a stack overflow of its own.
#include <functional>
#include <thread>

namespace qpos {

// Gives the calling thread an alternate signal stack of its own for as long as
// it runs, so that a stack overflow on it is still reported. Once per thread.
void use_own_signal_stack();

// Every thread the host starts starts through here.
template <class F, class... Args>
std::thread start_thread(F&& body, Args&&... args) {
    return std::thread(
        [](auto run, auto... with) {
            use_own_signal_stack();
            std::invoke(std::move(run), std::move(with)...);
        },
        std::forward<F>(body), std::forward<Args>(args)...);
}

}  // namespace qpos
