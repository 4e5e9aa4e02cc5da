// Engine.IO / Socket.IO text frames from the sync server, the handshake's
// timing and the stored origin the socket address is made from.
#include "fuzz_support.hpp"
#include "socket/protocol.hpp"

using namespace qpos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    // The same text feeds two unrelated parsers: first as a socket frame, then below as a stored
    // server origin.
    auto step = socket::read_text_message(text);
    if (auto* open = std::get_if<socket::step::Open>(&step)) {
        // A handshake that was accepted must give a positive window whatever timings it carried.
        auto window = socket::silence_window(open->handshake, std::chrono::milliseconds(5000));
        FUZZ_CHECK(window.count() > 0);
    }
    if (auto* changed = std::get_if<socket::step::Changed>(&step)) {
        const Json& m = changed->message;
        // On a const Json, operator[] requires the key to exist, so the message has to carry both
        // fields below, with null for an absent value.
        FUZZ_CHECK(m.is_object() && m["kind"] == "changed");
        FUZZ_CHECK(m["server_sequence"].is_null() || m["server_sequence"].is_number_integer());
        FUZZ_CHECK(m["device_id"].is_null() || m["device_id"].is_string());
        FUZZ_CHECK(fuzz::valid_utf8(dump_json(m)));
    }
    if (auto* rejected = std::get_if<socket::step::Rejected>(&step)) (void)dump_json(Json(rejected->detail));

    if (auto address = socket::socket_address(text)) {
        FUZZ_CHECK(!address->host.empty() && !address->port.empty());
        FUZZ_CHECK(address->target == "/socket.io/?EIO=4&transport=websocket");
        // A space, CR or LF here would break the Host header line. The unsigned type keeps bytes
        // from 0x80 up from failing as negatives.
        for (unsigned char c : address->host_header) FUZZ_CHECK(c > 0x20 && c != 0x7F);
    }
    (void)socket::valid_server_name(text);
    return 0;
}
