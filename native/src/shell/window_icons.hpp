#pragma once
// The bundle's window icons (PNG files of native/icons), compiled in.
#include <span>

namespace qpos::shell {

// Smallest first: 32 × 32, 128 × 128 and the 128 × 128 image at double resolution.
std::span<const std::span<const unsigned char>> window_icon_pngs();

}  // namespace qpos::shell
