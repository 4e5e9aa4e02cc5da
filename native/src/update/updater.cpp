/*
 * Asks the update server for a newer version and fetches its package to disk. Updater::create
 * checks the settings once and fills an Updater with the endpoint, key, running version and HTTP
 * client that check and download share. check collects the manifest in memory and has
 * read_manifest turn it into an offer; download streams the offered package into a pending file
 * and returns it only after verify_package accepts it. Both transfers go through fetch, where a
 * LimitedSink judges status and size as the answer arrives.
 */
#include "update/updater.hpp"

#include <algorithm>
#include <cstdlib>

#include "http/client.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"
#include "platform/files.hpp"
#include "vault/vault.hpp"

namespace qpos::update {

namespace {

constexpr auto manifest_timeout = std::chrono::seconds(30);
constexpr auto package_timeout = std::chrono::minutes(30);
constexpr auto package_silence = std::chrono::seconds(60);
constexpr std::uint64_t manifest_limit = 64 * 1024;
constexpr std::uint64_t package_limit = 512ull * 1024 * 1024;

// Under the code of the step the transfer was for.
CommandError transfer_error(std::string_view code, http::TransferFailure failure) {
    // A CommandError keeps its message but takes on `code`. Otherwise the failure must be a
    // ClientFailure: std::get throws on any further alternative, so one added to the variant needs
    // its own branch.
    if (auto* e = std::get_if<CommandError>(&failure)) return new_command_error(code, e->message);
    return new_command_error(code, std::get<http::ClientFailure>(failure).text);
}

// Only a 200 counts, and no more than `limit` bytes of it: a larger announced
// length is refused before anything is taken.
class LimitedSink : public http::BodySink {
public:
    // The sink keeps a view of `code` and the bare `progress` pointer, so both must outlive it. A
    // null `progress` means nobody is told.
    LimitedSink(std::string_view code, std::string what, std::uint64_t limit, const ProgressSink* progress)
        : code_(code), what_(std::move(what)), limit_(limit), progress_(progress) {}

    Result<void> on_head(const http::ResponseHead& head) override {
        if (head.status != 200)
            return fail(code_, "the update server answered " + std::to_string(head.status) + " for the " + what_);
        // The length may be absent; then on_piece alone enforces the limit.
        total_ = head.content_length;
        if (total_ && *total_ > limit_) return too_large();
        return started(total_);
    }
    Result<bool> on_piece(std::string_view piece) override {
        // Tested before the piece is kept, so no byte past the limit is stored, whatever length
        // was announced. With a limit of 65536 and 65000 bytes received, a piece of 1000 is
        // refused whole.
        if (received_ + piece.size() > limit_) return too_large();
        TRY(keep(piece));
        received_ += piece.size();
        // Reports the size of this piece, not the running sum, and only after it was kept.
        if (progress_ && *progress_) (*progress_)(piece.size(), total_);
        return true;
    }

protected:
    // Called from on_head once the status and the announced length have passed; keep follows for
    // each piece within the limit.
    virtual Result<void> started(std::optional<std::uint64_t> total) = 0;
    virtual Result<void> keep(std::string_view piece) = 0;
    std::string_view code_;
    std::string what_;

private:
    // Returns the bare error so that on_head and on_piece, whose results differ in type, can both
    // pass it on. The shift turns bytes into KiB: package_limit reads as 524288 KiB.
    std::unexpected<CommandError> too_large() const {
        return fail(code_, "the " + what_ + " is larger than " + std::to_string(limit_ >> 10) + " KiB");
    }

    std::uint64_t limit_;
    const ProgressSink* progress_;
    std::optional<std::uint64_t> total_;
    std::uint64_t received_ = 0;
};

class TextSink final : public LimitedSink {
public:
    using LimitedSink::LimitedSink;
    // Moves the text out, so it is meant to be called once, after the transfer has succeeded.
    std::string take() { return std::move(body_); }

private:
    Result<void> started(std::optional<std::uint64_t> total) override {
        // on_head has already held the total against the limit, so an announced length cannot make
        // this reserve more than that.
        if (total) body_.reserve(static_cast<std::size_t>(*total));
        return {};
    }
    Result<void> keep(std::string_view piece) override {
        body_.append(piece);
        return {};
    }
    std::string body_;
};

class FileSink final : public LimitedSink {
public:
    // The descriptor is borrowed: the sink does not close it, and its owner must stay alive during
    // the transfer.
    FileSink(int fd, std::string_view code, std::string what, std::uint64_t limit, const ProgressSink* progress)
        : LimitedSink(code, std::move(what), limit, progress), fd_(fd) {}

private:
    Result<void> started(std::optional<std::uint64_t>) override { return {}; }
    Result<void> keep(std::string_view piece) override {
        if (auto written = platform::write_all(fd_, piece); !written)
            return fail(code_, "could not keep the " + what_ + ": " + written.error().text);
        return {};
    }
    int fd_;
};

// `code` is the failure code of the step the answer is for.
Result<void> fetch(const std::shared_ptr<http::HttpClient>& client, std::string_view code, std::string_view url,
                   const std::string& what, LimitedSink& sink, std::chrono::milliseconds timeout,
                   std::optional<std::chrono::milliseconds> silence = std::nullopt) {
    auto parsed = http::parse_url(url);
    if (!parsed) return fail(code, "the " + what + " address is not valid: " + parsed.error());
    http::PreparedRequest request;
    request.method = "GET";
    request.url = std::move(*parsed);
    request.timeout = timeout;
    request.client = client;
    if (auto r = client->perform(request, sink, silence); !r) return std::unexpected(transfer_error(code, std::move(r.error())));
    return {};
}

// A text field that may be absent or null; another type is a broken manifest.
Result<std::optional<std::string>> optional_text(const nlohmann::json& m, const char* key) {
    auto it = m.find(key);
    // Absent and null look the same to the caller. An empty string is still a value, so
    // read_manifest tests for it separately where it matters.
    if (it == m.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(update_check_failed_code, "the update manifest's " + std::string(key) + " is not a text");
    return it->get<std::string>();
}

}  // namespace

bool loopback_http_allowed() {
#ifdef QPOS_TEST_BUILD
    return true;
#else
    return false;
#endif
}

bool acceptable_url(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed) return false;
    // Plain http passes only in a test build and only for a local host. The endpoint and the
    // package address are both held to this rule.
    return parsed->scheme == "https" || (parsed->scheme == "http" && loopback_http_allowed() && is_local_host(parsed->host));
}

std::string url_file_name(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed) return {};
    const auto& path = parsed->path;
    // For "/dl/pos.tar.gz" the last slash is at 3 and the name starts at 4. Without a slash, npos
    // + 1 wraps to 0 and the whole path is the name; a path ending in a slash gives an empty one.
    return path.substr(path.rfind('/') + 1);
}

UpdaterSettings updater_settings(const AppConfig& config) {
    UpdaterSettings s;
    // Only the first endpoint is used; further ones are ignored.
    if (!config.updater.endpoints.empty()) s.endpoint = config.updater.endpoints.front();
    s.public_key = config.updater.public_key;
#ifdef QPOS_TEST_BUILD
    if (const char* e = std::getenv("QPOS_TEST_UPDATE_ENDPOINT")) s.endpoint = e;
    if (const char* k = std::getenv("QPOS_TEST_UPDATE_PUBKEY")) s.public_key = k;
#endif
    return s;
}

// A known total is reported in steps of one percent, an unknown one every 256 KiB. The floor of 1
// matters for totals under 100 bytes, where the division gives 0 and even an empty piece would
// count as a step.
ProgressMeter::ProgressMeter(std::optional<std::uint64_t> total)
    : total_(total), step_(total ? std::max<std::uint64_t>(*total / 100, 1) : 262144) {}

bool ProgressMeter::add(std::uint64_t piece) {
    received_ += piece;
    // Lets the end be reported even when the last piece is short of a step, but once only. With a
    // total of 1000 the step is 10: after a report at 995, 5 more bytes still report, and an empty
    // piece after that does not.
    bool reached = total_ && received_ >= *total_ && reported_ < *total_;
    if (!reached && received_ - reported_ < step_) return false;
    reported_ = received_;
    return true;
}

Result<std::optional<OfferedUpdate>> read_manifest(std::string_view body, const Version& current) {
    // Parsing without exceptions gives a discarded value for broken JSON, which is not an object
    // either, so both cases end in the same error.
    auto m = nlohmann::json::parse(body, nullptr, false);
    if (!m.is_object()) return fail(update_check_failed_code, "the update manifest is not a JSON object");
    std::optional<std::string> fields[5];
    const char* names[5] = {"version", "notes", "pub_date", "url", "signature"};
    // All five types are checked before the versions are compared, so a number in "url" fails the
    // check even when there is nothing newer. The order of `names` must match the structured
    // binding below.
    for (int i = 0; i < 5; ++i) {
        fields[i] = TRY(optional_text(m, names[i]));
    }
    auto& [version_text, notes, date, url, signature] = fields;
    if (!version_text || version_text->empty()) return fail(update_check_failed_code, "the update manifest names no version");
    auto version = parse_version(*version_text);
    if (!version) return fail(update_check_failed_code, "the update manifest's version " + *version_text + " is not a version number");
    // An equal or older version is a successful answer with no offer. The date and address are not
    // looked at in that case.
    if (compare_versions(*version, current) <= 0) return std::optional<OfferedUpdate>();

    OfferedUpdate offer;
    // Kept as the manifest wrote it, since verify_package compares this text with the signed
    // version character by character.
    offer.version = *version_text;
    offer.notes = notes;
    if (date) {
        offer.date = format_release_date(*date);
        if (!offer.date) return fail(update_check_failed_code, "the update manifest's release date " + *date + " is not an RFC 3339 time");
    }
    if (!url || url->empty()) return fail(update_check_failed_code, "the update manifest names no package address");
    if (!acceptable_url(*url)) return fail(update_check_failed_code, "the package address " + *url + " is not an https address");
    offer.url = *url;
    // A missing signature does not fail the check; the empty text is refused by parse_signature
    // when the download starts.
    offer.signature = signature.value_or("");
    return offer;
}

Result<Updater> Updater::create(const AppConfig& config) {
    auto settings = updater_settings(config);
    if (settings.endpoint.empty()) return fail(update_not_configured_code, "no update endpoint is configured");
    if (!acceptable_url(settings.endpoint))
        return fail(update_not_configured_code, "the update endpoint " + settings.endpoint + " is not an https address");
    // The key is parsed here although only download uses it, so a till with an unusable key has no
    // Updater and cannot check for versions either.
    auto key = TRY(parse_public_key(settings.public_key));
    auto current = parse_version(config.version);
    if (!current) return fail(update_not_configured_code, "the running version " + config.version + " is not a version number");
    auto client = http::HttpClient::create(http::user_agent_for(config.product_name, config.version));
    if (!client) return fail(update_not_configured_code, client.error());
    Updater u;
    u.endpoint_ = settings.endpoint;
    u.key_ = key;
    u.current_ = std::move(*current);
    u.client_ = std::move(*client);
    return u;
}

Result<std::optional<OfferedUpdate>> Updater::check() const {
    const std::string what = "update manifest";
    TextSink sink(update_check_failed_code, what, manifest_limit, nullptr);
    TRY(fetch(client_, update_check_failed_code, endpoint_, what, sink, manifest_timeout));
    return read_manifest(sink.take(), current_);
}

Result<DownloadedPackage> Updater::download(const OfferedUpdate& update, const ProgressSink& progress,
                                            const std::filesystem::path& folder) const {
    // Nothing to check a package against: not worth fetching.
    auto signature = TRY(parse_signature(update.signature));
    const std::string what = "update package";
    // Only this till's own name goes on disk, whatever the address names.
    DownloadedPackage package(
        TRY(with_code(update_install_failed_code, platform::PendingFile::create(folder / "package.tar.gz"),
                      "could not keep the update package: ")));
    // The sink writes through the descriptor `package` owns; `package` is declared first and so
    // outlives it.
    FileSink sink(package.fd(), update_install_failed_code, what, package_limit, &progress);
    TRY(fetch(client_, update_install_failed_code, update.url, what, sink, package_timeout, package_silence));
    // Reads the package back from disk rather than trusting the stream. The name to match comes
    // from the address, because the local file is called package.tar.gz for every version.
    TRY(verify_package(key_, signature, package.path(), update.version, url_file_name(update.url)));
    return package;
}

}  // namespace qpos::update
