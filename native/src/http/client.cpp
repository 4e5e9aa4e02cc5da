#include "http/client.hpp"

#include <cstdlib>

namespace qpos::http {

namespace {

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

constexpr std::size_t pool_limit = 16;
// The code of a transfer ended because its answer could not be held.
constexpr std::string_view err_sink_failed = "HTTP_FAILED";
constexpr long read_buffer = 256 * 1024;

// Loopback never goes through a proxy: a proxy elsewhere would see the device
// credentials in clear. The user's own exceptions stay in force.
std::string no_proxy_list() {
    std::string loopback = "localhost,.localhost,127.0.0.0/8,::1";
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    if (!env || !*env) return loopback;
    if (std::string_view(env) == "*") return "*";
    return std::string(env) + "," + loopback;
}

std::expected<void, std::string> global_init() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return {};
}

bool append(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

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

bool passable_value(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// One transfer's view of the answer, shared with curl's callbacks.
struct Exchange {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    ResponseHead head;
    std::array<bool, passed_back_headers.size()> seen{};
    std::array<std::optional<std::string>, passed_back_headers.size()> values;
    bool head_done = false;
    std::optional<CommandError> sink_error;
    bool sink_stopped = false;
    std::chrono::steady_clock::time_point last_piece;

    void header_line(std::string_view line) {
        if (head_done) return;  // trailers
        if (line.starts_with("HTTP/")) {  // a new status line: an interim answer came before
            seen = {};
            values = {};
            return;
        }
        if (trim_ows(line).empty()) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200) return;
            head.status = status;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (values[i]) head.headers[std::string(passed_back_headers[i])] = std::move(*values[i]);
            curl_off_t length = -1;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                head.content_length = static_cast<std::uint64_t>(length);
            head_done = true;
            last_piece = std::chrono::steady_clock::now();
            if (auto r = sink->on_head(head); !r) sink_error = r.error();
            return;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return;
        auto name = line.substr(0, colon);
        for (std::size_t i = 0; i < passed_back_headers.size(); ++i) {
            if (seen[i] || !iequals(name, passed_back_headers[i])) continue;
            seen[i] = true;
            auto value = trim_ows(line.substr(colon + 1));
            if (passable_value(value)) values[i] = std::string(value);
        }
    }

    bool piece(std::string_view data) {
        auto r = sink->on_piece(data);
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
bool without_throwing(Exchange& ex, F step) {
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
    auto* ex = static_cast<Exchange*>(user);
    bool ok = without_throwing(*ex, [&] {
        ex->header_line(std::string_view(data, size * count));
        return !ex->sink_error;
    });
    return ok ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    return without_throwing(*ex, [&] { return ex->piece(std::string_view(data, size * count)); }) ? size * count
                                                                                                : CURL_WRITEFUNC_ERROR;
}

}  // namespace

bool ClientFailure::timed_out() const { return code == CURLE_OPERATION_TIMEDOUT; }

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

struct HttpClient::Handles {
    std::unique_ptr<CURL, EasyFree> easy;
    std::unique_ptr<CURLM, MultiFree> multi;  // holds the idle connections of this pair
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(std::string user_agent,
                                                                            std::string pinned_host,
                                                                            int pinned_port) {
    if (auto r = global_init(); !r) return std::unexpected(r.error());
    std::shared_ptr<HttpClient> client(new HttpClient());
    client->user_agent_ = std::move(user_agent);
    client->no_proxy_ = no_proxy_list();
    if (!pinned_host.empty()) {
        client->resolve_entry_ = pinned_host + ":" + std::to_string(pinned_port) + ":127.0.0.1";
        return client;
    }
    client->share_.reset(curl_share_init());
    CURLSH* share = client->share_.get();
    if (!share) return std::unexpected(std::string("could not create the shared connection data"));
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        if (auto rc = curl_share_setopt(share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
            return std::unexpected(std::string(curl_share_strerror(rc)));
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpClient::lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock_share);
    curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
    return client;
}

HttpClient::~HttpClient() = default;

void HttpClient::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->share_locks_[data].lock();
}

void HttpClient::unlock_share(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->share_locks_[data].unlock();
}

std::unique_ptr<HttpClient::Handles> HttpClient::acquire() {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            auto h = std::move(idle_.back());
            idle_.pop_back();
            curl_easy_reset(h->easy.get());
            return h;
        }
    }
    auto h = std::make_unique<Handles>();
    h->easy.reset(curl_easy_init());
    h->multi.reset(curl_multi_init());
    if (!h->easy || !h->multi) return nullptr;
    return h;
}

void HttpClient::release(std::unique_ptr<Handles> handles) {
    if (resolve_entry_.empty()) {
        std::lock_guard lock(pool_mutex_);
        if (idle_.size() < pool_limit) idle_.push_back(std::move(handles));
    }
}

std::expected<void, TransferFailure> HttpClient::perform(const PreparedRequest& request, BodySink& sink,
                                                         std::optional<std::chrono::milliseconds> silence) {
    auto handles = acquire();
    if (!handles) return std::unexpected(ClientFailure{CURLE_OUT_OF_MEMORY, "could not create a transfer", false, false});
    CURL* easy = handles->easy.get();
    CURLM* multi = handles->multi.get();

    char error_text[CURL_ERROR_SIZE] = {};
    Exchange ex;
    ex.easy = easy;
    ex.sink = &sink;

    // Only the headers the till means to send: curl's own Accept, Expect and
    // form Content-Type are switched off unless the request sets them.
    SlistPtr headers;
    SlistPtr resolve;
    bool has_accept = false, has_type = false, ok = true;
    for (const auto& [name, value] : request.headers) {
        has_accept = has_accept || name == "accept";
        has_type = has_type || name == "content-type";
        ok = ok && append(headers, value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_accept) ok = ok && append(headers, "Accept:");
    if (!has_type) ok = ok && append(headers, "Content-Type:");
    ok = ok && append(headers, "Expect:");
    if (!resolve_entry_.empty()) ok = ok && append(resolve, resolve_entry_);
    if (!ok) return std::unexpected(ClientFailure{CURLE_OUT_OF_MEMORY, "out of memory", false, false});

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent_.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOPROXY, no_proxy_.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_BUFFERSIZE, read_buffer);
    if (share_) set(CURLOPT_SHARE, share_.get());
    if (resolve) set(CURLOPT_RESOLVE, resolve.get());
    set(CURLOPT_URL, request.url.text.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_HTTPHEADER, headers.get());
    const std::string& method = request.method;
    if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
        const char* data = request.body ? request.body->data() : "";
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        set(CURLOPT_POSTFIELDS, data);
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &ex);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &ex);
    if (rc != CURLE_OK) {
        release(std::move(handles));
        return std::unexpected(ClientFailure{rc, curl_easy_strerror(rc), false, false});
    }

    bool stalled = false;
    CURLMcode mc = curl_multi_add_handle(multi, easy);
    while (mc == CURLM_OK) {
        int running = 0;
        mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK || running == 0) break;
        if (ex.head_done && sink.satisfied()) {
            ex.sink_stopped = true;
            break;
        }
        auto wait = std::chrono::milliseconds(1000);
        if (silence && ex.head_done) {
            auto quiet = std::chrono::steady_clock::now() - ex.last_piece;
            if (quiet >= *silence) {
                stalled = true;
                break;
            }
            wait = std::chrono::ceil<std::chrono::milliseconds>(*silence - quiet);
        }
        mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    curl_multi_remove_handle(multi, easy);
    // The lists and the buffer die with this frame; the pooled handle must not keep them.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    std::string description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
    release(std::move(handles));

    if (ex.sink_error) return std::unexpected(std::move(*ex.sink_error));
    if (ex.sink_stopped) return {};
    if (stalled) return std::unexpected(ClientFailure{CURLE_OPERATION_TIMEDOUT, "no data arrived in time", true, true});
    if (mc != CURLM_OK) return std::unexpected(ClientFailure{CURLE_FAILED_INIT, curl_multi_strerror(mc), ex.head_done, false});
    if (result != CURLE_OK) return std::unexpected(ClientFailure{result, description, ex.head_done, false});
    if (!ex.head_done) return std::unexpected(ClientFailure{CURLE_GOT_NOTHING, "the server sent no answer", false, false});
    return {};
}

}  // namespace qpos::http
