#pragma once
#include <string>
#include <string_view>

namespace qpos::http {

// Answer bytes as text: each maximal invalid UTF-8 subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The same, taking the bytes: well-formed text, as answers nearly always are, is kept without a copy.
std::string decode_utf8_lossy(std::string&& bytes);

}  // namespace qpos::http
