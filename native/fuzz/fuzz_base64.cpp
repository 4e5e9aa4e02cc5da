// The strict base64 decoder: whatever it accepts is the one canonical text of
// its bytes, so encoding them again gives the input back.
#include <openssl/evp.h>

#include "fuzz_support.hpp"
#include "print/base64.hpp"

using namespace qpos;

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto decoded = decode_base64(text);
    if (decoded) {
        FUZZ_CHECK(encode(*decoded) == text);
    } else {
        FUZZ_CHECK(!decoded.error().empty());
    }
    // And every byte string survives the trip the other way.
    std::vector<std::uint8_t> bytes(data, data + size);
    auto back = decode_base64(encode(bytes));
    FUZZ_CHECK(back && *back == bytes);
    return 0;
}
