#include "platform/memory.hpp"

#include <malloc.h>

namespace qpos {

namespace {
constexpr int mapped_from = 1 << 20;
}

void return_large_blocks() {
    // Left to itself the allocator raises the size it maps blocks from to the largest block freed, up
    // to 32 MiB: every answer after the first big one then stays in the heap of its worker thread, each
    // thread keeping its own, and the host grows with the number of workers that ever took one.
    mallopt(M_MMAP_THRESHOLD, mapped_from);
}

}  // namespace qpos
