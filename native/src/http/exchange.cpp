/*
 * Sends a prepared request through its client and turns the answer into the JSON reply for the
 * page. The client gives the sink the head first, then pieces of the body; one sink gathers the
 * body whole, the other cuts it into lines and sends them on while the transfer runs. An HTTP
 * error status is an ordinary result, while a sink or client failure becomes a CommandError. After
 * a 2xx transfer the line sink must be finished, or its last line and batch stay behind.
 */
#include "http/exchange.hpp"

#include <variant>

#include "http/utf8.hpp"

namespace qpos::http {

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An error body is judged read by read; within one read it never grows past this.
constexpr std::size_t error_body_ceiling = error_body_limit + (1 << 20);

// Three bytes become four characters, and a short tail is padded with =. The single byte 0x4D
// gives n = 0x4D0000, whose top six-bit groups are 19 and 16, so the result is TQ==.
std::string encode_base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Going through uint8_t keeps bytes from 0x80 up from being sign-extended where char is
        // signed, which would set bits outside their own eight.
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                 std::uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (auto rest = bytes.size() - i; rest > 0) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::unexpected<CommandError> too_large() { return fail(err_too_large, "the answer is larger than the allowed size"); }
std::unexpected<CommandError> line_too_long() { return fail(err_line_too_long, "a line of the answer is longer than allowed"); }

// At most 16 MiB, held whole.
class WholeBody final : public BodySink {
public:
    ResponseHead head;
    std::string body;

    Result<void> on_head(const ResponseHead& h) override {
        head = h;
        // Refused before anything is allocated, so the reserve below is at most 16 MiB whatever
        // length the server claims.
        if (head.content_length && *head.content_length > request_body_limit) return too_large();
        // Grown piece by piece, the text would take up to twice its size, and more while it moves.
        if (head.content_length) body.reserve(static_cast<std::size_t>(*head.content_length));
        return {};
    }
    Result<bool> on_piece(std::string_view piece) override {
        // An answer that declared no length is bounded only here; exactly 16 MiB still passes.
        if (body.size() + piece.size() > request_body_limit) return too_large();
        body.append(piece);
        return true;
    }
};

// A 2xx body goes to the page line by line in batches, never held whole; any
// other body is kept, up to the first piece that reaches the error limit.
class LineBatches final : public BodySink {
public:
    explicit LineBatches(Channel& channel) : channel_(channel) {}

    ResponseHead head;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::string error_body;

    bool success() const { return head.status >= 200 && head.status <= 299; }

    Result<void> on_head(const ResponseHead& h) override {
        head = h;
        return {};
    }

    Result<bool> on_piece(std::string_view piece) override {
        if (!success()) {
            error_body.append(piece);
            return error_body.size() < error_body_ceiling;
        }
        bytes += piece.size();
        if (bytes > stream_body_limit) return too_large();
        // Lines may be cut anywhere between pieces: "ab\ncd" and then "e\n\nf" give the lines ab
        // and cde, skip the empty one and leave f in pending_ for finish().
        std::size_t start = 0;
        for (auto nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', start)) {
            auto rest = piece.substr(start, nl - start);
            if (pending_.empty()) {
                TRY(take_line(rest));
            } else {
                pending_.append(rest);
                // take_line reads a view into pending_, so the clearing has to wait until it
                // returns.
                TRY(take_line(pending_));
                pending_.clear();
            }
            start = nl + 1;
        }
        pending_.append(piece.substr(start));
        // Without this check a body with no line feed would pile up in pending_ until the stream
        // limit.
        if (pending_.size() > line_limit) return line_too_long();
        return true;
    }

    bool satisfied() const override { return !success() && error_body.size() >= error_body_limit; }

    // The end of the body: a last line without its line feed counts too.
    Result<void> finish() {
        if (!pending_.empty()) TRY(take_line(pending_));
        pending_.clear();
        if (!batch_.empty()) TRY(send_batch());
        return {};
    }

private:
    // Takes one line without its line feed and drops one trailing CR. Blank lines are neither sent
    // nor counted, and batch_text_ counts the bytes as received, before decoding.
    Result<void> take_line(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) {
            if (line.size() > line_limit) return line_too_long();
            batch_.push_back(decode_utf8_lossy(line));
            batch_text_ += line.size();
            ++lines;
        }
        // A batch leaves at 500 lines or 1 MiB of text. As the line is added first, a batch can
        // hold nearly 2 MiB: just under one already there plus a line of the full limit.
        if (!batch_.empty() && (batch_.size() >= batch_lines || batch_text_ >= batch_bytes)) TRY(send_batch());
        return {};
    }

    // The channel send returns once the message is handed over, so reading
    // waits for the page.
    Result<void> send_batch() {
        if (!channel_.send(batch_)) return fail(err_sink, "the page stopped listening");
        batch_ = Json::array();
        batch_text_ = 0;
        return {};
    }

    Channel& channel_;
    std::string pending_;
    Json batch_ = Json::array();
    std::size_t batch_text_ = 0;
};

CommandError request_failure(TransferFailure failure) {
    if (auto* own = std::get_if<CommandError>(&failure)) return std::move(*own);
    return map_http_error(std::get<ClientFailure>(failure));
}

// Silence is tested first so that it keeps its own code. A break before the head arrived is not a
// cut stream and goes through the general mapping.
CommandError stream_failure(TransferFailure failure) {
    if (auto* own = std::get_if<CommandError>(&failure)) return std::move(*own);
    const auto& client = std::get<ClientFailure>(failure);
    if (client.stalled) return new_command_error(err_stalled, "no data arrived for too long");
    if (client.after_head && client.body_cut())
        return new_command_error(err_stream_cut, "the connection broke while the data was arriving");
    return map_http_error(client);
}

}  // namespace

Result<Json> exchange_request(const PreparedRequest& request, BodyEncoding encoding) {
    WholeBody sink;
    auto start = Clock::now();
    if (auto r = request.client->perform(request, sink); !r) return std::unexpected(request_failure(std::move(r.error())));
    Json out = Json::object();
    out["status"] = sink.head.status;
    out["headers"] = std::move(sink.head.headers);
    out["body"] = encoding == BodyEncoding::base64 ? encode_base64(sink.body) : decode_utf8_lossy(std::move(sink.body));
    out["elapsed_ms"] = elapsed_ms(start);
    return out;
}

Result<Json> exchange_stream_lines(const PreparedRequest& request, Channel& lines, std::chrono::milliseconds silence) {
    LineBatches sink(lines);
    auto start = Clock::now();
    // Batches sent before a failure stay with the page, which then gets the error in place of the
    // counts.
    if (auto r = request.client->perform(request, sink, silence); !r)
        return std::unexpected(stream_failure(std::move(r.error())));
    Json out = Json::object();
    out["status"] = sink.head.status;
    out["headers"] = std::move(sink.head.headers);
    if (sink.success()) {
        // Has to run before the counters are read: it may add the last line, and its send can
        // still fail.
        TRY(sink.finish());
        out["lines"] = sink.lines;
        out["bytes"] = sink.bytes;
        out["elapsed_ms"] = elapsed_ms(start);
        out["error_body"] = nullptr;
    } else {
        out["lines"] = 0;
        out["bytes"] = sink.error_body.size();
        out["elapsed_ms"] = elapsed_ms(start);
        out["error_body"] = decode_utf8_lossy(sink.error_body);
    }
    return out;
}

}  // namespace qpos::http
