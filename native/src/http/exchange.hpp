#pragma once
// What the two HTTP commands do with a prepared request.
#include <chrono>
#include <cstdint>

#include "bridge/command.hpp"
#include "http/proxy.hpp"

namespace qpos::http {

inline constexpr std::string_view err_too_large = "HTTP_TOO_LARGE";
inline constexpr std::string_view err_line_too_long = "HTTP_LINE_TOO_LONG";
inline constexpr std::string_view err_stalled = "HTTP_STALLED";
inline constexpr std::string_view err_stream_cut = "HTTP_STREAM_CUT";
inline constexpr std::string_view err_sink = "HTTP_SINK";

inline constexpr TimeoutBounds request_timeouts{20'000, 120'000};
inline constexpr TimeoutBounds stream_timeouts{900'000, 3'600'000};

inline constexpr std::uint64_t request_body_limit = 16ull << 20;
inline constexpr std::uint64_t stream_body_limit = 512ull << 20;
inline constexpr std::size_t line_limit = 1 << 20;
inline constexpr std::size_t batch_lines = 500;
inline constexpr std::size_t batch_bytes = 1 << 20;
inline constexpr std::size_t error_body_limit = 65'536;
inline constexpr std::chrono::milliseconds stream_silence{30'000};

// How `body` carries the answer: UTF-8 text with bad sequences replaced, or
// base64 of the bytes as they came (images and other binary answers).
enum class BodyEncoding { text, base64 };

// The whole answer: `status`, `headers`, `body`, `elapsed_ms`.
Result<Json> exchange_request(const PreparedRequest& request, BodyEncoding encoding = BodyEncoding::text);

// The answer's lines in batches on `lines`; `silence` is the longest wait for
// the next piece of the body.
Result<Json> exchange_stream_lines(const PreparedRequest& request, Channel& lines,
                                   std::chrono::milliseconds silence = stream_silence);

}  // namespace qpos::http
