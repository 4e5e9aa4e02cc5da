#pragma once
// The updater: the manifest on the update server, version comparison, the
// package download with its progress, and the minisign-layout signature that
// binds the package to the offered version.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "config/app_config.hpp"
#include "platform/files.hpp"

namespace qpos {

// Settings or the running version unusable: nothing can be checked.
inline constexpr std::string_view update_not_configured_code = "UPDATE_NOT_CONFIGURED";
// The manifest could not be fetched or read.
inline constexpr std::string_view update_check_failed_code = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view update_none_code = "UPDATE_NONE";
// The package could not be fetched, verified, installed or started.
inline constexpr std::string_view update_install_failed_code = "UPDATE_INSTALL_FAILED";

namespace http {
class HttpClient;
}

}  // namespace qpos

namespace qpos::update {

// A semantic version: major.minor.patch, an optional pre-release, build metadata ignored.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
};
std::optional<Version> parse_version(std::string_view text);
// Precedence as semantic versioning orders it.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// RFC 3339 "2026-12-14T09:05:00Z" -> "2026-12-14 9:05:00.0 +00:00:00", keeping
// the written offset; nullopt when the text is not such a time.
std::optional<std::string> format_release_date(std::string_view rfc3339);

// When a `download` message is due: at every hundredth of a known size and when
// it is reached, at every 256 KiB of an unknown one.
class ProgressMeter {
public:
    explicit ProgressMeter(std::optional<std::uint64_t> total);
    // Counts a piece; true when a message is due now.
    bool add(std::uint64_t piece);
    std::uint64_t received() const { return received_; }
    std::optional<std::uint64_t> total() const { return total_; }

private:
    std::optional<std::uint64_t> total_;
    std::uint64_t step_;
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
};

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
// The configured key: base64 of the two-line minisign public-key file.
Result<PublicKey> parse_public_key(std::string_view base64_file);

struct PackageSignature {
    bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};
// The manifest's signature: base64 of the four-line .minisig file.
Result<PackageSignature> parse_signature(std::string_view base64_file);

// Checks the package against the key, then that the signed comment names this
// version and this file name: a validly signed older package never passes as new.
// The package is read from its file, in pieces where the signature allows.
Result<void> verify_package(const PublicKey& key, const PackageSignature& signature,
                            const std::filesystem::path& package, std::string_view version, std::string_view file_name);

struct UpdaterSettings {
    std::string endpoint;
    std::string public_key;
};
// The built-in settings; test builds take QPOS_TEST_UPDATE_ENDPOINT and
// QPOS_TEST_UPDATE_PUBKEY from the environment when they are set.
UpdaterSettings updater_settings(const AppConfig& config);

struct OfferedUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // already in the reply's form
    std::string url;
    std::string signature;  // empty when the manifest carries none
};

// The manifest: {"version", "notes"?, "pub_date"?, "url", "signature"}. Only a
// strictly newer version is offered.
Result<std::optional<OfferedUpdate>> read_manifest(std::string_view body, const Version& current);

// Receives the announced total and each piece's length.
using ProgressSink = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;

// A downloaded package: a file of its own beside the versions, removed when
// its owner goes.
class DownloadedPackage {
public:
    explicit DownloadedPackage(platform::PendingFile file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const { return file_.temp_path(); }
    int fd() const { return file_.fd(); }

private:
    platform::PendingFile file_;
};

class Updater {
public:
    // Fails when the settings lack an endpoint or a usable key.
    static Result<Updater> create(const AppConfig& config);

    Result<std::optional<OfferedUpdate>> check() const;
    // The package, written to a new file in `folder` and answered only once its
    // signature has been verified; the file goes with the answer.
    Result<DownloadedPackage> download(const OfferedUpdate& update, const ProgressSink& progress,
                                       const std::filesystem::path& folder) const;

private:
    Updater() = default;
    std::string endpoint_;
    PublicKey key_;
    Version current_;
    std::shared_ptr<http::HttpClient> client_;
};

// Whether plain http to a loopback address is accepted (test builds only).
bool loopback_http_allowed();
// https, or http to this machine where allowed.
bool acceptable_url(std::string_view url);
// The last segment of the URL's path.
std::string url_file_name(std::string_view url);

}  // namespace qpos::update
