// What the update server sends: the manifest, the versions in it, the release
// date, the signature file, and the package address.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "update/updater.hpp"

using namespace qpos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto whole = fuzz::text_of(data, size);
    static const update::Version current = *update::parse_version("1.0.5");
    // Two layers: the result tells whether the manifest could be read, the optional inside whether
    // it offers anything. An offer must be strictly newer than 1.0.5, and a readable manifest
    // without an offer needs no check.
    if (auto offered = update::read_manifest(whole, current); offered && *offered) {
        auto v = update::parse_version((*offered)->version);
        FUZZ_CHECK(v && update::compare_versions(*v, current) > 0);
        if ((*offered)->date) FUZZ_CHECK(fuzz::valid_utf8(*(*offered)->date));
    } else if (!offered) {
        FUZZ_CHECK(offered.error().code == update_check_failed_code);
    }

    // Reads the same bytes again from the start, now split into two version candidates and a
    // remainder.
    FuzzedDataProvider in(data, size);
    auto a_text = in.ConsumeRandomLengthString(64);
    auto b_text = in.ConsumeRandomLengthString(64);
    auto rest = in.ConsumeRemainingBytesAsString();
    auto a = update::parse_version(a_text), b = update::parse_version(b_text);
    if (a) FUZZ_CHECK(update::compare_versions(*a, *a) == 0);
    // Swapping the operands must flip the sign: if 1.0.5 against 1.1.0 is negative, 1.1.0 against
    // 1.0.5 has to be positive.
    if (a && b) FUZZ_CHECK((update::compare_versions(*a, *b) < 0) == (update::compare_versions(*b, *a) > 0));
    (void)update::format_release_date(a_text);
    (void)update::parse_signature(rest);
    (void)update::parse_public_key(rest);
    (void)update::acceptable_url(rest);
    auto name = update::url_file_name(rest);
    // A slash or a bare parent reference would let a path built from this name leave its folder.
    FUZZ_CHECK(name.find('/') == std::string::npos && name != ".." );
    return 0;
}
