/*
 * Runs one sync connection over a WebSocket, plain or TLS, on an event loop whose handlers run
 * only while the calling thread waits in it. A run connects, does the TLS handshake if the origin
 * calls for it, opens the WebSocket and then reads until the server closes, rejects or falls
 * silent, or a stop is signalled. Each asynchronous step stores its error code in an optional, and
 * the code that started it waits for that optional up to a deadline. The stop notifier is shared
 * with the signalling thread: its permit holds the request and its wake call makes a waiting loop
 * look again.
 */
#include "socket/sync_socket.hpp"

// Asio 1.74 under C++20 needs <utility> first.
#include <utility>

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
// GCC 12 sees a maybe-uninitialized optional inside Beast's reply parser
// when it inlines it under the sanitizers; the parser sets it before use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop
#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "socket/protocol.hpp"
#include "socket/roots.hpp"

namespace qpos::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The permit is set before the wake, so a loop woken by this call finds it. The wake runs under
// the mutex, which is what lets on_signal(nullptr) wait for it to finish, and so it must not call
// back into this notifier.
void StopNotifier::signal() {
    std::lock_guard lock(mutex_);
    permit_ = true;
    if (wake_) wake_();
}

// Reads and clears the permit in one locked step: after two signals the first take gives true and
// the second false.
bool StopNotifier::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
}

void StopNotifier::on_signal(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// The run and the slot each hold a share. A later install therefore leaves an older run's notifier
// usable by that run, though signal() no longer reaches it.
std::shared_ptr<StopNotifier> StopSlot::install() {
    auto fresh = std::make_shared<StopNotifier>();
    std::lock_guard lock(mutex_);
    current_ = fresh;
    return fresh;
}

// If run A ends after run B has installed its notifier, the pointers differ and B can still be
// stopped.
void StopSlot::remove(const std::shared_ptr<StopNotifier>& mine) {
    std::lock_guard lock(mutex_);
    if (current_ == mine) current_.reset();
}

void StopSlot::signal() {
    // The copy keeps the notifier alive once the slot's lock is released, so a remove() in between
    // cannot free it, and the slot's lock is not held while the wake runs.
    std::shared_ptr<StopNotifier> current;
    {
        std::lock_guard lock(mutex_);
        current = current_;
    }
    if (current) current->signal();
}

Result<SyncCredentials> read_sync_credentials(const SecretsReader& read) {
    // This order fixes the indexes below and which gap is reported first: with both device entries
    // absent, the device id is named. Only absence is tested, so an empty string counts as
    // present.
    constexpr std::array<std::string_view, 3> names = {"server_origin", "device_id", "device_token"};
    auto values = read(names);
    // A failed read counts as every entry missing.
    if (!values || values->size() != names.size()) values = std::vector<std::optional<std::string>>(names.size());
    auto& origin = (*values)[0];
    auto& device_id = (*values)[1];
    auto& device_token = (*values)[2];
    if (!origin) return fail(err_no_credentials, "this machine is not paired");
    if (!device_id) return fail(err_no_credentials, "there is no device id");
    if (!device_token) return fail(err_no_credentials, "there is no device token");
    return SyncCredentials{std::move(*origin), std::move(*device_id), std::move(*device_token)};
}

Json SyncEnd::to_json() const {
    Json out = Json::object();
    out["reason"] = reason;
    // The key is present even without a detail, as null, so a reader need not test for it.
    out["detail"] = detail ? Json(*detail) : Json(nullptr);
    return out;
}

namespace {

// These deleters let unique_ptr own OpenSSL objects, so they are freed on every way out of a
// scope.
struct X509StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// Parsed once; every run's TLS context shares it.
X509_STORE* built_in_roots() {
    // A function-local static is built by the first caller while concurrent callers wait for it,
    // so no lock is needed here.
    static std::unique_ptr<X509_STORE, X509StoreFree> store = [] {
        std::unique_ptr<X509_STORE, X509StoreFree> s(X509_STORE_new());
        std::string_view pem = built_in_root_certificates();
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        // Each read takes the next certificate from the text and null ends the loop. The store
        // takes a reference of its own, so cert may be freed at the end of each pass.
        while (std::unique_ptr<X509, X509Free> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
            X509_STORE_add_cert(s.get(), cert.get());
        // OpenSSL keeps errors in a queue per thread; left there, this one could be taken for the
        // failure of a later TLS call.
        ERR_clear_error();  // the end of the text reads as a failure
        return s;
    }();
    return store.get();
}

// The run's own event loop; every wait has a deadline.
class Loop {
public:
    // The hint of 1 says that one thread runs the loop. Posting to it from another thread remains
    // allowed, and the stop wake relies on that.
    asio::io_context io{1};

    // Runs handlers until `done()` or the deadline: a time, or a function of
    // none when it may move while waiting.
    template <class Done, class Deadline>
    bool run_until(Done done, Deadline deadline) {
        for (;;) {
            // Asked before the clock, so a result that came in with the last handler counts even
            // if the deadline has passed meanwhile.
            if (done()) return true;
            Clock::time_point until;
            // A callable deadline is read again on each turn, because the handler that just ran
            // may have moved it.
            if constexpr (std::is_invocable_v<Deadline>) until = deadline();
            else until = deadline;
            if (Clock::now() >= until) return false;
            // A loop that ran out of work stays stopped, and run_one_until would then return
            // without running a handler.
            if (io.stopped()) io.restart();
            io.run_one_until(until);
        }
    }

    // Lets cancelled operations finish before the run's objects go.
    void drain(std::chrono::milliseconds grace) {
        // run_for returns as soon as no work is left, so the grace is an upper bound and not a
        // fixed wait.
        io.restart();
        io.run_for(grace);
    }
};

// Closes the TCP socket under whichever layers Ws has. That cancels the operations pending on it,
// and their handlers still have to run, which is why callers drain the loop afterwards.
template <class Ws>
void close_transport(Ws& ws) {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

// Waits for one connecting step within its limit; past it the transport is
// closed and the failure is the step's own time-out text.
template <class Ws>
Result<void> finish_step(Loop& loop, Ws& ws, const std::optional<error_code>& result, std::chrono::milliseconds limit,
                         std::string_view timed_out, const Deadlines& d) {
    // The pending handler writes to `result` in the caller's frame by reference. On a time-out the
    // socket is therefore closed and the loop drained before this returns and that frame goes
    // away.
    if (!loop.run_until([&] { return result.has_value(); }, Clock::now() + limit)) {
        close_transport(ws);
        loop.drain(d.close_grace);
        return fail(err_connect, timed_out);
    }
    if (*result) return fail(err_connect, result->message());
    return {};
}

template <class Ws>
Result<void> connect_tcp(Loop& loop, Ws& ws, const SocketAddress& address, const Deadlines& d) {
    tcp::resolver resolver(loop.io);
    std::optional<error_code> result;
    bool no_address = false;
    // Takes either a single literal endpoint or the resolver's list; async_connect tries them in
    // turn until one accepts.
    auto connect = [&](const auto& endpoints) {
        asio::async_connect(beast::get_lowest_layer(ws), endpoints, [&](error_code ec, const tcp::endpoint&) { result = ec; });
    };
    error_code not_literal;
    auto literal = asio::ip::make_address(address.connect_host, not_literal);
    if (!not_literal) {
        // An address needs no resolver (and no resolver thread).
        connect(std::array{tcp::endpoint(literal, static_cast<unsigned short>(std::stoi(address.port)))});
    } else {
        // Resolving sets `result` only when it fails or finds nothing, otherwise connecting does,
        // so both share the one d.connect limit.
        resolver.async_resolve(address.connect_host, address.port, [&](error_code ec, tcp::resolver::results_type endpoints) {
            if (ec) return void(result = ec);
            if (endpoints.empty()) {
                // `ec` means success here, yet `result` must be set or the wait would last until
                // its time-out. The flag turns that success into a failure after the wait.
                no_address = true;
                return void(result = ec);
            }
            connect(endpoints);
        });
    }
    TRY(finish_step(loop, ws, result, d.connect, "timed out connecting", d));
    if (no_address) return fail(err_connect, "could not resolve to any address");
    // Small packets, such as the one-byte pong, then leave at once instead of waiting to be merged
    // with later data.
    beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
    return {};
}

Result<void> tls_handshake(Loop& loop, websocket::stream<asio::ssl::stream<tcp::socket>>& ws, const SocketAddress& address,
                           const Deadlines& d) {
    // The name checked and sent is the origin's host, not where it was reached.
    std::string host = address.host;
    if (!valid_server_name(host)) return fail(err_url, "invalid dns name");
    // inet_pton does not accept brackets, so [::1] becomes ::1.
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    SSL* ssl = ws.next_layer().native_handle();
    unsigned char ip[16];
    // The parsed bytes are not used, only whether the host is an address. An address is matched
    // against the certificate's IP entries and gets no SNI, which carries DNS names only; a DNS
    // name is both sent as SNI and set as the name to verify.
    if (::inet_pton(AF_INET, host.c_str(), ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), ip) == 1) {
        if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())) return fail(err_url, "invalid dns name");
    } else if (!SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str())) {
        return fail(err_url, "invalid dns name");
    }
    std::optional<error_code> result;
    ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](error_code ec) { result = ec; });
    return finish_step(loop, ws, result, d.tls, "timed out in the TLS handshake", d);
}

template <class Ws>
Result<void> open_websocket(Loop& loop, Ws& ws, const SocketAddress& address, const Deadlines& d) {
    // The request carries only what the protocol needs.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    std::optional<error_code> result;
    ws.async_handshake(address.host_header, address.target, [&](error_code ec) { result = ec; });
    return finish_step(loop, ws, result, d.handshake, "timed out opening the socket", d);
}

// The receive loop, from the open WebSocket to the end of the run. Every
// operation's state is a member: a cancelled one still completes while the run
// drains its loop.
template <class Ws>
class Conversation {
public:
    // Keeps references only, so everything passed in must outlive the conversation.
    Conversation(Loop& loop, Ws& ws, const SyncCredentials& credentials, Channel& on_event, StopNotifier& stop,
                 const Deadlines& d)
        : loop_(loop), ws_(ws), credentials_(credentials), on_event_(on_event), stop_(stop), d_(d) {}

    Result<SyncEnd> run() {
        // The wake may run on another thread, so it touches only the loop. Its empty handler ends
        // the current wait, and the predicate then takes the permit on the run's own thread. A
        // signal kept from earlier needs no wake, as receive() looks at the permit first.
        stop_.on_signal([this] { asio::post(loop_.io, [] {}); });
        // Beast consumes ping, pong and close frames inside a read without completing it, so this
        // callback is how they extend the silence deadline.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
        auto end = receive();
        // Clearing the wake first means nothing posts through `this` any more. The close and drain
        // then let cancelled handlers finish while the members they write to still exist.
        stop_.on_signal(nullptr);
        close_transport(ws_);
        loop_.drain(d_.close_grace);
        // The stream outlives this object, so the callback that holds `this` has to be taken off.
        ws_.control_callback();
        return end;
    }

private:
    // Until the join the limit is fixed and traffic does not extend it; afterwards it slides with
    // every frame heard. A 25 s ping interval, 2 s slack and 20 s ping timeout give a window of 47
    // s from the last frame.
    Clock::time_point deadline() const { return joined_ ? last_heard_ + window_ : join_deadline_; }

    bool stop_requested() {
        // take() clears the permit, so the answer is remembered for the later checks that ask
        // again.
        stop_seen_ = stop_seen_ || stop_.take();
        return stop_seen_;
    }

    Result<SyncEnd> receive() {
        join_deadline_ = Clock::now() + d_.join;
        window_ = d_.before_open;
        for (;;) {
            if (stop_requested()) return stopped();
            // Whenever this line is reached the previous read has completed, as Beast allows one
            // pending read per stream.
            read_.reset();
            ws_.async_read(buffer_, [this](error_code ec, std::size_t) { read_ = ec; });
            // A completed read hides the permit from this predicate, so its message is handled
            // first and the stop is seen at the top of the loop.
            bool in_time = loop_.run_until([this] { return read_.has_value() || stop_requested(); }, [this] { return deadline(); });
            if (!read_ && stop_seen_) return stopped();
            if (!in_time) return fail(err_silent, "the server stopped answering");
            // A close frame, a plain end of the TCP stream and a TLS stream cut off without its
            // closing alert all count as an ordinary end, not as a failure.
            if (*read_ == websocket::error::closed || *read_ == asio::error::eof || *read_ == asio::ssl::error::stream_truncated)
                return SyncEnd{"closed", std::nullopt};
            if (*read_) return fail(err_failed, read_->message());
            heard();
            if (!ws_.got_text()) {
                // async_read appends to the buffer, so a skipped binary message must be removed or
                // the next text would begin with its bytes.
                buffer_.consume(buffer_.size());
                continue;
            }
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            auto outcome = TRY(handle(text));
            if (outcome) return *outcome;
        }
    }

    void heard() {
        if (joined_) last_heard_ = Clock::now();
    }

    // The end of the run, or nullopt to read on.
    Result<std::optional<SyncEnd>> handle(const std::string& text) {
        return std::visit(
            [&](auto&& s) -> Result<std::optional<SyncEnd>> {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, step::Open>) {
                    // The window is stored now but has no effect until joined_ is set, since
                    // deadline() uses the join limit up to then.
                    window_ = silence_window(s.handshake, d_.ping_slack);
                    TRY(send(join_packet(credentials_.device_id, credentials_.device_token)));
                } else if constexpr (std::is_same_v<S, step::Pong>) {
                    TRY(send("3"));
                } else if constexpr (std::is_same_v<S, step::Closed>) {
                    return SyncEnd{"closed", std::nullopt};
                } else if constexpr (std::is_same_v<S, step::Rejected>) {
                    return SyncEnd{"rejected", s.detail};
                } else if constexpr (std::is_same_v<S, step::Joined>) {
                    joined_ = true;
                    // Must be set along with joined_, because deadline() switches to it at once;
                    // at its initial value the window would count from the clock's epoch.
                    last_heard_ = Clock::now();
                    TRY(deliver(Json{{"kind", "connected"}}));
                } else if constexpr (std::is_same_v<S, step::Changed>) {
                    TRY(deliver(s.message));
                }
                return std::optional<SyncEnd>{};
            },
            read_text_message(text));
    }

    Result<void> deliver(const Json& message) {
        if (!on_event_.send(message)) return fail(err_sink, "the page stopped listening");
        return {};
    }

    Result<void> send(std::string text) {
        // async_write keeps only a view of the bytes. The member keeps them alive if the write
        // times out here and completes later, during the drain in run().
        outgoing_ = std::move(text);
        wrote_.reset();
        ws_.text(true);
        ws_.async_write(asio::buffer(outgoing_), [this](error_code ec, std::size_t) { wrote_ = ec; });
        // A stop is not looked at during a write; its permit stays until receive() checks again.
        if (!loop_.run_until([this] { return wrote_.has_value(); }, [this] { return deadline(); }))
            return fail(err_silent, "the server stopped answering");
        if (*wrote_) return fail(err_failed, wrote_->message());
        return {};
    }

    // A close frame without a status code (a pending read may still be
    // running); whatever becomes of it, the run has stopped.
    Result<SyncEnd> stopped() {
        ws_.async_close(websocket::close_reason{}, [this](error_code ec) { closed_ = ec; });
        // The drain in run() may wait for close_grace once more, so a stop takes up to about 2 s
        // with the defaults.
        loop_.run_until([this] { return closed_.has_value(); }, Clock::now() + d_.close_grace);
        return SyncEnd{"stopped", std::nullopt};
    }

    Loop& loop_;
    Ws& ws_;
    const SyncCredentials& credentials_;
    Channel& on_event_;
    StopNotifier& stop_;
    const Deadlines& d_;
    beast::flat_buffer buffer_;
    std::string outgoing_;
    std::optional<error_code> read_, wrote_, closed_;
    bool joined_ = false;
    bool stop_seen_ = false;
    Clock::time_point join_deadline_{};
    Clock::time_point last_heard_{};
    std::chrono::milliseconds window_{};
};

template <class Ws>
Result<SyncEnd> converse(Loop& loop, Ws& ws, const SyncCredentials& credentials, Channel& on_event, StopNotifier& stop,
                         const Deadlines& d) {
    return Conversation<Ws>(loop, ws, credentials, on_event, stop, d).run();
}

}  // namespace

Result<SyncEnd> run_sync_socket(const SyncCredentials& credentials, Channel& on_event, StopNotifier& stop,
                                const Deadlines& d) {
    auto address = TRY(socket_address(credentials.origin));
    // Declared before the stream and so destroyed after it, as the stream's socket belongs to this
    // loop.
    Loop loop;
    if (!address.tls) {
        websocket::stream<tcp::socket> ws(loop.io);
        TRY(connect_tcp(loop, ws, address, d));
        TRY(open_websocket(loop, ws, address, d));
        return converse(loop, ws, credentials, on_event, stop, d);
    }
    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX* ctx = tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    // set1 takes a reference of its own, so freeing this context at the end of the run leaves the
    // shared store alive.
    SSL_CTX_set1_cert_store(ctx, built_in_roots());
    // OpenSSL does not verify the server by default; this makes the handshake fail on an untrusted
    // chain or on a mismatch with the name that tls_handshake sets.
    tls.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(loop.io, tls);
    TRY(connect_tcp(loop, ws, address, d));
    TRY(tls_handshake(loop, ws, address, d));
    TRY(open_websocket(loop, ws, address, d));
    return converse(loop, ws, credentials, on_event, stop, d);
}

}  // namespace qpos::socket
