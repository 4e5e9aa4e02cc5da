#pragma once
// JSON texts from outside, looked at in one pass over their bytes before (or
// instead of) a parse.
#include <cstddef>
#include <string_view>

#include "bridge/command.hpp"

namespace qpos {

// Whether objects and arrays open more than `limit` levels inside one another
// anywhere in the text, strings aside. Linear, so a parse can be refused before
// it builds anything.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace qpos
