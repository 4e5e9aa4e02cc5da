// Serial line framing: whatever the port sends and however the reads cut it,
// the same lines come out, each 1 to 128 printable ASCII characters.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "serial/line_reader.hpp"

using namespace qpos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto cut_seed = in.ConsumeIntegral<std::uint32_t>();
    auto bytes = in.ConsumeRemainingBytes<std::uint8_t>();

    LineSplitter whole;
    auto expected = whole.feed(bytes);
    for (const auto& line : expected) {
        FUZZ_CHECK(!line.empty() && line.size() <= LineSplitter::max_line);
        for (char c : line) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }

    LineSplitter pieces;
    std::vector<std::string> got;
    std::size_t at = 0;
    std::uint32_t state = cut_seed | 1;
    while (at < bytes.size()) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        std::size_t n = std::min<std::size_t>(bytes.size() - at, state % 9);
        auto lines = pieces.feed(std::span(bytes).subspan(at, n));
        got.insert(got.end(), lines.begin(), lines.end());
        at += n;
    }
    FUZZ_CHECK(got == expected);
    return 0;
}
