#pragma once
// How the host's heap treats large blocks.

namespace qpos {

// Large blocks (a server's answer, the reply that carries it) go back to the system when freed,
// instead of staying in the heap of the thread that held them. Once, before the work starts.
void return_large_blocks();

}  // namespace qpos
