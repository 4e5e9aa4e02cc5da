#include "platform/threads.hpp"

#include <cstddef>

#include <signal.h>
#include <sys/mman.h>

namespace qpos {

namespace {

constexpr std::size_t alternate_stack_size = 64 * 1024;

// Freed when its thread ends; the kernel must stop using it first.
struct OwnSignalStack {
    void* memory = nullptr;
    ~OwnSignalStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, alternate_stack_size);
    }
};

}  // namespace

void use_own_signal_stack() {
    thread_local OwnSignalStack own;
    if (own.memory) return;
    // Room to report a stack overflow; a sanitizer may already have given the thread one.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    void* memory = ::mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = memory;
    mine.ss_size = alternate_stack_size;
    if (::sigaltstack(&mine, nullptr) != 0) {
        ::munmap(memory, alternate_stack_size);
        return;
    }
    own.memory = memory;
}

}  // namespace qpos
