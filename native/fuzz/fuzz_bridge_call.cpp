// One message of the page as a carrier receives it: the call's JSON, keys given
// twice, and the decoding of every argument shape the commands read.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "print/target.hpp"

using namespace qpos;

namespace {

void decode_every_shape(const Args& args, std::string_view name) {
    (void)args.text(name);
    (void)args.boolean(name);
    (void)args.value(name);
    (void)args.array(name);
    (void)args.optional_text(name);
    (void)args.optional_integer(name);
    (void)args.optional_unsigned(name, 5000, "u32");
    (void)args.channel(name);
    if (auto fields = args.object(name, "struct Pairing")) {
        (void)fields->text("origin");
        (void)fields->unsigned_number("baud", 4'000'000, "u32");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RepeatedKeys repeated;
    Json message = parse_call_message(fuzz::text_of(data, size), repeated);
    if (message.is_discarded()) return 0;
    // What was read is JSON again, with nothing the page could not have sent.
    Json again = Json::parse(dump_json(message), nullptr, false);
    FUZZ_CHECK(!again.is_discarded());

    Call call;
    call.command = message.is_object() && message.contains("cmd") && message["cmd"].is_string()
                       ? message["cmd"].get<std::string>()
                       : "fuzz";
    call.args = message.is_object() && message.contains("args") ? message["args"] : Json::object();
    call.repeated = repeated;
    call.open_channel = [](long long) { return std::make_shared<fuzz::KeptChannel>(); };
    Args args(call);

    static const char* names[] = {"level", "message", "enabled", "sql", "params", "statements", "label",
                                  "pairing", "token", "monitor", "payload", "target", "dataBase64", "port",
                                  "settings", "request", "intervalMs", "onEvent", "pin", "hash",
                                  "onLines", "onProgress", "summary"};
    for (const char* name : names) {
        auto found = args.value(name);
        // A repeated key is refused for its argument, whatever else it holds.
        if (repeated.contains(name)) FUZZ_CHECK(!found);
        decode_every_shape(args, name);
    }
    (void)decode_target(args, "target");
    return 0;
}
