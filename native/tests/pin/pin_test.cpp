/*
 * Checks PIN verification against bcrypt hashes, first by calling check_pin directly and then
 * through the host's pin_verify command. The direct tests separate three outcomes: an error with a
 * code and message, a match, and a plain mismatch. Most hashes are edits of one 60-character
 * fixture, so each case differs from a working hash in a known place.
 */
#include <gtest/gtest.h>

#include <memory>

#include <crypt.h>

#include "pin/commands.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;

// bcrypt of "123456" at cost 4, made with crypt_r.
const std::string fixture = "$2b$04$abcdefghijklmnopqrstuuFwMibPVIyV1/Vdxb3PVZCmM4bYxIada";
constexpr std::string_view not_bcrypt = "the stored hash is not a bcrypt hash";
constexpr std::string_view unreadable = "the stored hash could not be read";

// Overwrites characters 1 and 2, the version after the first "$". The hash is taken by value, so
// the shared fixture stays unchanged.
std::string with_version(std::string hash, std::string_view version) { return hash.replace(1, 2, version); }

std::string fresh_hash(const char* pin, int cost) {
    // crypt_r needs its work area zeroed before first use, which make_unique does. The returned
    // pointer leads into that area, so the conversion to std::string has to copy the text before
    // the area is freed.
    auto data = std::make_unique<crypt_data>();
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(::crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt), nullptr);
    return ::crypt_r(pin, salt, data.get());
}

// Two kinds of hash error are told apart. A wrong length (59 or 61) or a broken "$2b$" frame is
// not bcrypt at all; a 60-character hash with the right frame but an unknown version, a refused
// cost or a bad character could not be read. Costs 03, 16, 31 and 32 are refused, while the other
// tests use 4 and 5.
TEST(PinCheck, FormatAndHashFailures) {
    struct Case {
        std::string pin, hash;
        std::string_view code, message;
    } cases[] = {
        {"12345", fixture, pin_format_code, "a PIN is 6 digits"},
        {"1234567", fixture, pin_format_code, "a PIN is 6 digits"},
        {"12a456", fixture, pin_format_code, "a PIN is 6 digits"},
        {"", fixture, pin_format_code, "a PIN is 6 digits"},
        {"١٢٣٤٥٦", fixture, pin_format_code, "a PIN is 6 digits"},  // digits, but not ASCII
        {"12345", "not a hash", pin_format_code, "a PIN is 6 digits"},  // before the hash is looked at
        {"123456", fixture.substr(0, 59), pin_bad_hash_code, not_bcrypt},
        {"123456", fixture + "a", pin_bad_hash_code, not_bcrypt},
        {"123456", "$1" + fixture.substr(2), pin_bad_hash_code, not_bcrypt},
        {"123456", "$2b_" + fixture.substr(4), pin_bad_hash_code, not_bcrypt},
        {"123456", with_version(fixture, "2z"), pin_bad_hash_code, unreadable},
        {"123456", "$2b$03" + fixture.substr(6), pin_bad_hash_code, unreadable},
        {"123456", "$2b$32" + fixture.substr(6), pin_bad_hash_code, unreadable},
        {"123456", "$2b$4x" + fixture.substr(6), pin_bad_hash_code, unreadable},
        {"123456", "$2b$4$a" + fixture.substr(7), pin_bad_hash_code, unreadable},  // one cost digit, 54 after it
        {"123456", "$2b$04$abcdefghij!lmnopqrstuu" + fixture.substr(29), pin_bad_hash_code, unreadable},
        {"123456", fixture.substr(0, 40) + "$" + fixture.substr(41), pin_bad_hash_code, unreadable},
        // Costs the server could send that would hold a pool thread for hours.
        {"123456", "$2b$16" + fixture.substr(6), pin_bad_hash_code, unreadable},
        {"123456", "$2b$31" + fixture.substr(6), pin_bad_hash_code, unreadable},
    };
    for (auto& c : cases) {
        auto r = check_pin(c.pin, c.hash);
        ASSERT_FALSE(r) << c.pin << " " << c.hash;
        EXPECT_EQ(r.error().code, c.code) << c.hash;
        EXPECT_EQ(r.error().message, c.message) << c.hash;
    }
}

// The bcrypt versions differ in how they treat non-ASCII bytes or very long passwords, so for six
// ASCII digits all four give the same digest.
TEST(PinCheck, MatchesEveryVersionOfTheSameHash) {
    for (auto version : {"2a", "2b", "2x", "2y"}) {
        EXPECT_EQ(check_pin("123456", with_version(fixture, version)), true) << version;
        EXPECT_EQ(check_pin("123457", with_version(fixture, version)), false) << version;
    }
    std::string tampered = fixture;
    // Index 50 lies in the digest, which follows the 29 characters of prefix and salt. The choice
    // of letter guarantees a change, and the result is a mismatch, not an error.
    tampered[50] = tampered[50] == 'a' ? 'b' : 'a';
    EXPECT_EQ(check_pin("123456", tampered), false);

    auto made = fresh_hash("000000", 5);
    EXPECT_EQ(check_pin("000000", made), true) << made;
    EXPECT_EQ(check_pin("000001", made), false) << made;
}

TEST(PinCheck, ThroughTheHost) {
    HeadlessHost host;
    auto right = host.send("pin_verify", {{"pin", "123456"}, {"hash", fixture}});
    // Sent before the first reply is read, so each answer must be found by its own request.
    auto wrong = host.send("pin_verify", {{"pin", "654321"}, {"hash", with_version(fixture, "2y")}});
    auto r = host.reply(right)["ok"];
    EXPECT_EQ(r["ok"], true);
    ASSERT_TRUE(r["elapsed_ms"].is_number_integer());
    EXPECT_GE(r["elapsed_ms"].get<long long>(), 0);
    // Sorting by name would put "elapsed_ms" first, so this fixes the order in which the reply is
    // written.
    EXPECT_EQ(std::string(r.begin().key()), "ok");
    EXPECT_EQ(host.reply(wrong)["ok"]["ok"], false);

    EXPECT_EQ(host.call("pin_verify", {{"pin", "12345"}, {"hash", fixture}})["err"],
              Json::parse(R"({"code":"PIN_FORMAT","message":"a PIN is 6 digits"})"));
    EXPECT_EQ(host.call("pin_verify", {{"pin", "123456"}, {"hash", "$2b$31" + fixture.substr(6)}})["err"],
              Json::parse(R"({"code":"PIN_BAD_HASH","message":"the stored hash could not be read"})"));
    // Faults in the arguments come back as plain text, unlike the code and message objects above.
    EXPECT_EQ(host.call("pin_verify", {{"pin", "123456"}})["err"], "command pin_verify missing required key hash");
    EXPECT_TRUE(host.call("pin_verify", {{"pin", 123456}, {"hash", fixture}})["err"].is_string());
}

}  // namespace
}  // namespace qpos
