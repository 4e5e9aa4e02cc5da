/*
 * Decodes minisign public keys and signatures and checks a package file against them with
 * OpenSSL's Ed25519. Both texts arrive as whole files wrapped in base64; they are unwrapped, split
 * into lines, and their binary lines are decoded to an exact length before fixed offsets are
 * copied out. verify_package then goes from the key id to the file's signature, then to the signed
 * comment, and reads the version and file name only once that comment is proven. Trouble with the
 * public key is reported as update_not_configured_code, trouble with the signature or the package
 * as update_install_failed_code.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "platform/files.hpp"
#include "print/base64.hpp"
#include "update/updater.hpp"

namespace qpos::update {

namespace {

// The deleters let unique_ptr release the OpenSSL handles on every return path, the early failures
// included.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
// The trailing space belongs to the prefix: what follows it is the exact text the global signature
// covers.
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a small text file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // A final line end adds no empty last line: "a\nb\n" and "a\nb" both give two lines. The
    // parsers' line counts depend on that. An empty line in the middle does count.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact length is what lets the callers copy from fixed offsets without further range checks.
Result<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t expected, std::string_view what,
                                         std::string_view code) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != expected) return fail(code, "the " + std::string(what) + " is not in the minisign layout");
    return std::move(*bytes);
}

Result<std::string> decode_file(std::string_view base64_file, std::string_view what, std::string_view code) {
    auto bytes = decode_base64(base64_file);
    if (!bytes) return fail(code, "the " + std::string(what) + " is not base64 text");
    return std::string(bytes->begin(), bytes->end());
}

// True only for a match; a key or context that cannot be made counts as a mismatch. The digest
// argument stays null because Ed25519 does its own hashing and OpenSSL accepts no other digest for
// it.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t, 64> signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // A negative result means an error and would be true as a bool, hence the comparison with 1.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Read in pieces: the package never has to be held whole.
Result<std::string> blake2b512_of_file(const std::filesystem::path& path) {
    auto fd = TRY(with_code(update_install_failed_code, platform::open_file(path, platform::OpenFor::reading),
                            "could not read the update package: "));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail(update_install_failed_code, "the package could not be hashed");
    // 256 KiB at a time: a 100 MiB package takes 400 reads when each one fills the buffer.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto n = TRY(with_code(update_install_failed_code, platform::read_some(fd.get(), buffer),
                               "could not read the update package: "));
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1)
            return fail(update_install_failed_code, "the package could not be hashed");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 64)
        return fail(update_install_failed_code, "the package could not be hashed");
    // The raw 64 bytes, not hex, are the signed message. The length is passed along because a
    // digest may contain zero bytes.
    return std::string(reinterpret_cast<char*>(digest), length);
}

// The older signature form signs the file itself, which Ed25519 takes in one piece.
Result<std::string> whole_file(const std::filesystem::path& path) {
    auto fd = TRY(with_code(update_install_failed_code, platform::open_file(path, platform::OpenFor::reading),
                            "could not read the update package: "));
    return with_code(update_install_failed_code, platform::read_to_end(fd.get()), "could not read the update package: ");
}

// "version:1.0.6 file:pos.tar.gz" -> the value of one key; fields are separated by tabs or spaces.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
    // Looking for "file" in "version:1.0.6 file:pos.tar.gz", the first 13 characters do not match,
    // they and the space are dropped, and the rest yields "pos.tar.gz". Two separators in a row
    // give an empty field, which is skipped. The first matching field wins.
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        auto field = comment.substr(0, end);
        // The size test comes first so that field[key.size()] exists. The colon test keeps
        // "versions:2" from answering for "version".
        if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':')
            return field.substr(key.size() + 1);
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    if (base64_file.empty()) return fail(update_not_configured_code, "no update public key is configured");
    auto lines = lines_of(TRY(decode_file(base64_file, "update public key", update_not_configured_code)));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail(update_not_configured_code, "the update public key is not in the minisign layout");
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key itself, which gives the
    // offsets 2 and 10 below.
    auto raw = TRY(decode(lines[1], 42, "update public key", update_not_configured_code));
    if (raw[0] != 'E' || raw[1] != 'd') return fail(update_not_configured_code, "the update public key is not an Ed25519 key");
    PublicKey key;
    std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw.begin() + 10, 32, key.key.begin());
    return key;
}

Result<PackageSignature> parse_signature(std::string_view base64_file) {
    if (base64_file.empty()) return fail(update_install_failed_code, "the update carries no signature");
    auto lines = lines_of(TRY(decode_file(base64_file, "package signature", update_install_failed_code)));
    // The count is tested first, so lines[0] and lines[2] are only touched when all four lines
    // exist.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail(update_install_failed_code, "the package signature is not in the minisign layout");
    // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature over the package.
    auto raw = TRY(decode(lines[1], 74, "package signature", update_install_failed_code));
    auto global = TRY(decode(lines[3], 64, "package signature", update_install_failed_code));
    PackageSignature sig;
    if (raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd'))
        return fail(update_install_failed_code, "the package signature uses an unknown algorithm");
    // With 'D' the signature covers the BLAKE2b-512 hash of the package, with 'd' the package
    // bytes themselves; verify_package picks the message by this flag.
    sig.prehashed = raw[1] == 'D';
    std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = lines[2].substr(trusted_prefix.size());
    std::copy_n(global.begin(), 64, sig.global_signature.begin());
    return sig;
}

Result<void> verify_package(const PublicKey& key, const PackageSignature& signature,
                            const std::filesystem::path& package, std::string_view version, std::string_view file_name) {
    // Comparing ids costs nothing and gives a clearer message before a large file is read. A
    // matching id proves nothing by itself; the signatures below do.
    if (signature.key_id != key.key_id) return fail(update_install_failed_code, "the package was signed with another key");
    auto message = TRY(signature.prehashed ? blake2b512_of_file(package) : whole_file(package));
    if (!ed25519_verify(key, signature.signature, message))
        return fail(update_install_failed_code, "the package signature does not match the update key");
    // The trusted comment is signed together with the file's signature.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature, signed_comment))
        return fail(update_install_failed_code, "the signed comment of the package does not match the update key");

    auto signed_version = comment_field(signature.trusted_comment, "version");
    if (!signed_version) return fail(update_install_failed_code, "the package signature names no version");
    // The texts must be equal, not just the versions they stand for: "1.0.6" and "v1.0.6" differ
    // here. This stops a correctly signed older package from being passed off as a newer version.
    if (*signed_version != version)
        return fail(update_install_failed_code, "the package is signed as version " + std::string(*signed_version) + ", not " + std::string(version));
    auto signed_file = comment_field(signature.trusted_comment, "file");
    if (!signed_file || *signed_file != file_name)
        return fail(update_install_failed_code, "the package signature is not for the file " + std::string(file_name));
    return {};
}

}  // namespace qpos::update
