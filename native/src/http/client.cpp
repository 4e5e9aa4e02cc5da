#include "http/client.hpp"

#include <cstdlib>

namespace qpos::http {

namespace {

// These deleters tie curl's C objects to unique_ptr, which does not call them for null, so a
// failed creation needs no cleanup.
struct EasyFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Caps the idle pairs that are kept, not the transfers running at once.
constexpr std::size_t pool_limit = 16;
// The code of a transfer ended because its answer could not be held.
constexpr std::string_view err_sink_failed = "HTTP_FAILED";
constexpr long read_buffer = 256 * 1024;

// Loopback never goes through a proxy: a proxy elsewhere would see the device
// credentials in clear. The user's own exceptions stay in force.
std::string no_proxy_list() {
    std::string loopback = "localhost,.localhost,127.0.0.0/8,::1";
    // The lower-case variable wins; an unset or empty one falls back to the upper-case name.
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    if (!env || !*env) return loopback;
    // curl reads the star as "every host" only when it is the whole value, so loopback is not
    // appended to it.
    if (std::string_view(env) == "*") return "*";
    return std::string(env) + "," + loopback;
}

std::expected<void, std::string> global_init() {
    // The static runs the initialisation once, even with several threads arriving together, and
    // later calls get the same result, a failure included.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return {};
}

// On failure curl leaves the old list intact and the pointer still owns it. On success the old
// pointer must be released before the reset, since curl returns the same head for a non-empty list
// and resetting directly would free it.
bool append(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

// Line endings are stripped too, so the blank line that closes a header block comes out empty.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, so the result does not depend on the process locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Accepts tab and 0x20 to 0x7E. Iterating as unsigned char makes bytes from 0x80 up compare as
// large numbers rather than negative ones.
bool passable_value(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// One transfer's view of the answer, shared with curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    ResponseHead head;
    // Both arrays run parallel to passed_back_headers. They are separate because a header may have
    // been seen and its value refused.
    std::array<bool, passed_back_headers.size()> seen{};
    std::array<std::optional<std::string>, passed_back_headers.size()> values;
    bool head_done = false;
    // Set by a failing sink or a caught exception; it outranks every other ending in
    // transfer_outcome.
    std::optional<CommandError> sink_error;
    // The sink had enough. curl may still report a write error for this, which transfer_outcome
    // then ignores.
    bool sink_stopped = false;
    // Meaningful only once head_done is set, when the silence window starts to count.
    std::chrono::steady_clock::time_point last_piece;

    void header_line(std::string_view line) {
        if (head_done) return;  // trailers
        if (line.starts_with("HTTP/")) {  // a new status line: an interim answer came before
            // Headers of an interim answer must not leak into the final one, so collection starts
            // again.
            seen = {};
            values = {};
            return;
        }
        if (trim_ows(line).empty()) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // An interim status such as 100 ends its block here without reaching the sink;
            // head_done stays false and the next status line starts over.
            if (status < 200) return;
            head.status = status;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (values[i]) head.headers[std::string(passed_back_headers[i])] = std::move(*values[i]);
            // Starts at -1 because curl reports an unknown length that way; content_length is then
            // left unset.
            curl_off_t length = -1;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                head.content_length = static_cast<std::uint64_t>(length);
            head_done = true;
            // Starts the silence window at the head, so a body that never begins is caught as
            // well.
            last_piece = std::chrono::steady_clock::now();
            if (auto r = sink->on_head(head); !r) sink_error = r.error();
            return;
        }
        auto colon = line.find(':');
        // Continuation lines of a folded header are skipped; their text is not joined to the value
        // before.
        if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return;
        auto name = line.substr(0, colon);
        for (std::size_t i = 0; i < passed_back_headers.size(); ++i) {
            // The first occurrence counts. It is marked as seen before its value is checked, so a
            // refused first value is not replaced by a later duplicate.
            if (seen[i] || !iequals(name, passed_back_headers[i])) continue;
            seen[i] = true;
            auto value = trim_ows(line.substr(colon + 1));
            if (passable_value(value)) values[i] = std::string(value);
        }
    }

    // Returns whether curl should go on. An error and a false answer both stop the transfer, but
    // only the error makes it a failure.
    bool piece(std::string_view data) {
        auto r = sink->on_piece(data);
        // Taken after the sink returns, so time the sink spends on a piece does not count as
        // silence from the server.
        last_piece = std::chrono::steady_clock::now();
        if (!r) {
            sink_error = r.error();
            return false;
        }
        if (!*r) sink_stopped = true;
        return *r;
    }
};

// Nothing may be thrown through curl's C frames: a failure to hold the answer
// (memory) ends this transfer, never the process.
template <class F>
bool without_throwing(Transfer& ex, F step) {
    try {
        return step();
    } catch (const std::exception& e) {
        ex.sink_error = new_command_error(err_sink_failed, std::string("the answer could not be taken: ") + e.what());
    } catch (...) {
        ex.sink_error = new_command_error(err_sink_failed, "the answer could not be taken");
    }
    return false;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Transfer*>(user);
    bool ok = without_throwing(*ex, [&] {
        ex->header_line(std::string_view(data, size * count));
        return !ex->sink_error;
    });
    // Returning fewer bytes than were handed over makes curl abort the transfer.
    return ok ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Transfer*>(user);
    return without_throwing(*ex, [&] { return ex->piece(std::string_view(data, size * count)); }) ? size * count
                                                                                                : CURL_WRITEFUNC_ERROR;
}

}  // namespace

// Also true when run_transfer ends a silent body, because transfer_outcome reports that under the
// same code.
bool ClientFailure::timed_out() const { return code == CURLE_OPERATION_TIMEDOUT; }

// Covers name lookup, connecting, proxy and TLS setup, including a certificate that fails
// verification. These groups do not overlap, and some codes, such as CURLE_GOT_NOTHING, belong to
// none of them.
bool ClientFailure::connection_failed() const {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

// The request itself could not be set up: a malformed URL, a scheme other than those allowed, or
// an option this libcurl refuses.
bool ClientFailure::building_failed() const {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_NOT_BUILT_IN:
            return true;
        default:
            return false;
    }
}

// The connection broke or the data could not be decoded along the way. CURLE_SEND_ERROR is here
// too, so this alone does not prove that a head arrived.
bool ClientFailure::body_cut() const {
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return true;
        default:
            return false;
    }
}

// One transfer uses a pair at a time. The two stay together because connections are reused through
// the multi handle.
struct HttpClient::Handles {
    std::unique_ptr<CURL, EasyFree> easy;
    std::unique_ptr<CURLM, MultiFree> multi;  // holds the idle connections of this pair
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(std::string user_agent,
                                                                            std::string pinned_host,
                                                                            int pinned_port) {
    // Must come before any other curl call in the process made through this client.
    TRY(global_init());
    std::shared_ptr<HttpClient> client(new HttpClient());
    client->user_agent_ = std::move(user_agent);
    client->no_proxy_ = no_proxy_list();
    if (!pinned_host.empty()) {
        // An entry in curl's host:port:address form, for example till.example:8443:127.0.0.1. The
        // URL keeps its host name, so TLS still checks the certificate against that name.
        // Returning here leaves share_ null.
        client->resolve_entry_ = pinned_host + ":" + std::to_string(pinned_port) + ":127.0.0.1";
        return client;
    }
    client->share_.reset(curl_share_init());
    CURLSH* share = client->share_.get();
    if (!share) return std::unexpected(std::string("could not create the shared connection data"));
    // Only DNS results and TLS sessions are shared; connections stay with each multi handle.
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        if (auto rc = curl_share_setopt(share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
            return std::unexpected(std::string(curl_share_strerror(rc)));
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpClient::lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock_share);
    // curl keeps this raw pointer for the lock callbacks, so the client must stay at this address
    // for as long as the share is in use.
    curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
    return client;
}

HttpClient::~HttpClient() = default;

void HttpClient::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // One mutex per kind of data, indexed by curl's own enum, so a DNS lookup does not wait for
    // TLS session work. The access mode is ignored: readers lock exclusively too.
    static_cast<HttpClient*>(self)->share_locks_[data].lock();
}

void HttpClient::unlock_share(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->share_locks_[data].unlock();
}

// Gives the most recently returned pair, or builds one when none is idle. Null means curl could
// not allocate a handle.
std::unique_ptr<HttpClient::Handles> HttpClient::acquire() {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            auto h = std::move(idle_.back());
            idle_.pop_back();
            // A fresh transfer handle: a reset one still points at the last answer's
            // freed headers, which a folded first header line of the next answer
            // reads (libcurl 7.88). The idle connections stay with the multi handle.
            h->easy.reset(curl_easy_init());
            // The pair has already left the pool, so it is destroyed here along with its idle
            // connections.
            if (!h->easy) return nullptr;
            return h;
        }
    }
    // Built outside the lock, so other threads can use the pool meanwhile.
    auto h = std::make_unique<Handles>();
    h->easy.reset(curl_easy_init());
    h->multi.reset(curl_multi_init());
    if (!h->easy || !h->multi) return nullptr;
    return h;
}

// Takes ownership in every case: a pair from a pinned client, or one beyond the limit, is
// destroyed on return and its connections close. It must have been detached from its transfer
// first, as run_transfer does.
void HttpClient::release(std::unique_ptr<Handles> handles) {
    if (resolve_entry_.empty()) {
        std::lock_guard lock(pool_mutex_);
        if (idle_.size() < pool_limit) idle_.push_back(std::move(handles));
    }
}

namespace {

// The request's header lines, and the pinned address for a pinned client.
struct HeaderLists {
    // curl does not copy these lists, so they must outlive the transfer.
    SlistPtr headers;
    SlistPtr resolve;
};

// Only the headers the till means to send: curl's own Accept, Expect and form
// Content-Type are switched off unless the request sets them.
std::optional<HeaderLists> header_lists(const PreparedRequest& request, const std::string& resolve_entry) {
    HeaderLists lists;
    bool has_accept = false, has_type = false, ok = true;
    for (const auto& [name, value] : request.headers) {
        // The comparison is exact, so names must arrive in lower case to be recognised.
        has_accept = has_accept || name == "accept";
        has_type = has_type || name == "content-type";
        // curl takes "name;" as a header to send with an empty value, whereas "name:" would remove
        // it. The removal form is what the three lines after the loop use.
        ok = ok && append(lists.headers, value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_accept) ok = ok && append(lists.headers, "Accept:");
    if (!has_type) ok = ok && append(lists.headers, "Content-Type:");
    ok = ok && append(lists.headers, "Expect:");
    if (!resolve_entry.empty()) ok = ok && append(lists.resolve, resolve_entry);
    // One failed append drops the whole request, so it is not sent with a header missing.
    if (!ok) return std::nullopt;
    return lists;
}

// What the client's own settings add to every request.
struct ClientOptions {
    const std::string& user_agent;
    const std::string& no_proxy;
    CURLSH* share;
};

// Returns the first error; set skips the remaining options once rc is not CURLE_OK. The request,
// lists, error buffer and transfer are referenced by the handle and must live until the transfer
// ends.
CURLcode set_options(CURL* easy, const PreparedRequest& request, const ClientOptions& client, const HeaderLists& lists,
                     char* error_text, Transfer& transfer) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, client.user_agent.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOPROXY, client.no_proxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_BUFFERSIZE, read_buffer);
    if (client.share) set(CURLOPT_SHARE, client.share);
    if (lists.resolve) set(CURLOPT_RESOLVE, lists.resolve.get());
    set(CURLOPT_URL, request.url.text.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_HTTPHEADER, lists.headers.get());
    const std::string& method = request.method;
    // These methods send a body even when none was given, so the server sees a length of 0. The
    // explicit size also lets a body contain zero bytes.
    if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
        // An empty string rather than null, because with a null pointer curl would ask its read
        // callback for the data.
        const char* data = request.body ? request.body->data() : "";
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        set(CURLOPT_POSTFIELDS, data);
        // CURLOPT_POST supplies the body handling and this replaces only the method word, so a PUT
        // or a DELETE with a body goes the same way.
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    return rc;
}

// How the transfer loop ended.
struct LoopEnd {
    CURLMcode multi = CURLM_OK;
    CURLcode result = CURLE_OK;
    bool stalled = false;  // the silence window ran out
};

// Drives the transfer until it is done, the sink has all it wants, or the body
// falls silent for longer than `silence`.
LoopEnd run_transfer(CURLM* multi, CURL* easy, Transfer& transfer, std::optional<std::chrono::milliseconds> silence) {
    LoopEnd end;
    end.multi = curl_multi_add_handle(multi, easy);
    while (end.multi == CURLM_OK) {
        int running = 0;
        end.multi = curl_multi_perform(multi, &running);
        if (end.multi != CURLM_OK || running == 0) break;
        // Asked after each round as well as through piece, so a sink that needs nothing beyond the
        // head can end the transfer without a body byte arriving.
        if (transfer.head_done && transfer.sink->satisfied()) {
            transfer.sink_stopped = true;
            break;
        }
        // An upper bound for one poll; network activity and curl's own timers wake it sooner.
        auto wait = std::chrono::milliseconds(1000);
        // Before the head is in, only the request's overall timeout applies.
        if (silence && transfer.head_done) {
            auto quiet = std::chrono::steady_clock::now() - transfer.last_piece;
            if (quiet >= *silence) {
                end.stalled = true;
                break;
            }
            // Rounded up so that a remainder below a millisecond does not become a zero wait: with
            // 5000 ms allowed and 4999.6 quiet, the poll waits 1 ms instead of spinning.
            wait = std::chrono::ceil<std::chrono::milliseconds>(*silence - quiet);
        }
        end.multi = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int queued = 0;
    // A transfer left early has no completion message, so result stays CURLE_OK and the other
    // fields tell how it ended.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) end.result = msg->data.result;
    // Detaches the easy handle on every path, so that the multi handle can go back to the pool.
    curl_multi_remove_handle(multi, easy);
    return end;
}

// The sink's own failure first, then the client's, then an answer that never came.
std::expected<void, TransferFailure> transfer_outcome(Transfer& transfer, const LoopEnd& end, std::string description) {
    if (transfer.sink_error) return std::unexpected(std::move(*transfer.sink_error));
    // Must precede the result check, since stopping from the body callback makes curl report a
    // write error although nothing failed.
    if (transfer.sink_stopped) return {};
    // Uses curl's timeout code so that timed_out() holds, with the last flag telling silence from
    // the overall timeout. The head is known to be in, because the window runs only after it.
    if (end.stalled) return std::unexpected(ClientFailure{CURLE_OPERATION_TIMEDOUT, "no data arrived in time", true, true});
    if (end.multi != CURLM_OK)
        return std::unexpected(ClientFailure{CURLE_FAILED_INIT, curl_multi_strerror(end.multi), transfer.head_done, false});
    if (end.result != CURLE_OK)
        return std::unexpected(ClientFailure{end.result, std::move(description), transfer.head_done, false});
    if (!transfer.head_done)
        return std::unexpected(ClientFailure{CURLE_GOT_NOTHING, "the server sent no answer", false, false});
    return {};
}

}  // namespace

// Blocks the calling thread until the transfer ends. Without a silence value, a quiet body is
// bounded only by the request's timeout. The sink is called on this same thread and must outlive
// the call.
std::expected<void, TransferFailure> HttpClient::perform(const PreparedRequest& request, BodySink& sink,
                                                         std::optional<std::chrono::milliseconds> silence) {
    auto handles = acquire();
    if (!handles) return std::unexpected(ClientFailure{CURLE_OUT_OF_MEMORY, "could not create a transfer", false, false});
    CURL* easy = handles->easy.get();

    auto lists = header_lists(request, resolve_entry_);
    if (!lists) return std::unexpected(ClientFailure{CURLE_OUT_OF_MEMORY, "out of memory", false, false});

    // Zeroed so that an empty first byte means curl wrote no detail; the generic text for the code
    // is used then.
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.easy = easy;
    transfer.sink = &sink;
    if (CURLcode rc = set_options(easy, request, {user_agent_, no_proxy_, share_.get()}, *lists, error_text, transfer);
        rc != CURLE_OK) {
        release(std::move(handles));
        return std::unexpected(ClientFailure{rc, curl_easy_strerror(rc), false, false});
    }

    auto end = run_transfer(handles->multi.get(), easy, transfer, silence);
    // The lists and the buffer die with this frame; the pooled handle must not keep them.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    // Copied into a string while the buffer is still in scope, before the outcome is built.
    std::string description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(end.result));
    // From here another thread may take the pair, so neither easy nor its multi handle may be used
    // below. The outcome reads only transfer and end.
    release(std::move(handles));
    return transfer_outcome(transfer, end, std::move(description));
}

}  // namespace qpos::http
