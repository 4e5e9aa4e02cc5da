// Page log messages on their way into the log file: one line, no control
// characters, valid UTF-8, long tokens hidden.
#include "core/logger.hpp"
#include "fuzz_support.hpp"

using namespace qpos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto cleaned = clean_log_message(text);
    FUZZ_CHECK(fuzz::valid_utf8(cleaned));
    for (unsigned char c : cleaned) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c != 0x7F));
    auto redacted = redact_tokens(cleaned);
    FUZZ_CHECK(fuzz::valid_utf8(redacted));
    std::size_t run = 0;
    for (char c : redacted) {
        bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/' || c == '=' || c == '_';
        run = token ? run + 1 : 0;
        FUZZ_CHECK(run < 32 || redacted.find("[redacted]") != std::string::npos);
    }
    auto cut = truncate_chars(redacted, size % 64);
    FUZZ_CHECK(fuzz::valid_utf8(cut));
    return 0;
}
