// Addresses the page asks the host to reach.
#include "fuzz_support.hpp"
#include "http/url.hpp"
#include "http/utf8.hpp"

using namespace qpos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    if (auto url = http::parse_url(text)) {
        FUZZ_CHECK(!url->scheme.empty() && url->path.starts_with('/'));
        FUZZ_CHECK(url->effective_port() >= 0 && url->effective_port() <= 65535);
        // The text kept in the parsed address must itself parse to the same origin, so a check on
        // one form also holds for the other.
        auto again = http::parse_url(url->text);
        FUZZ_CHECK(again && again->origin() == url->origin());
    }
    auto lossy = http::decode_utf8_lossy(text);
    FUZZ_CHECK(fuzz::valid_utf8(lossy));
    // Replacement is for malformed input only; well-formed text must come back byte for byte.
    if (fuzz::valid_utf8(text)) FUZZ_CHECK(lossy == text);
    return 0;
}
