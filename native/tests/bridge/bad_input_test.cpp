// Bad input over every command of the table, through the real headless host:
// each case gets a clear refusal (a decoding text or a coded error), the host
// keeps serving, and nothing it keeps changes.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using Json = test::Json;
namespace fs = std::filesystem;

// The kind decides two things: which values `wrong_values` leaves out as fitting, and whether
// `required` expects the argument to be present. `object`, `channel` and `any` are required, and
// no value in the common list fits them.
enum class Kind { text, boolean, array, object, channel, any, optional_text, optional_unsigned };

// `valid` is what the argument holds while another argument of the same call is being spoiled.
// Optional arguments use null here, so they are sent explicitly rather than left out.
struct Arg {
    std::string name;
    Kind kind;
    Json valid;
};

// A well-typed value the command must still refuse, with the code it refuses with.
struct Refused {
    // Names one of the command's arguments; the others keep their valid values, so the refusal can
    // be put down to this one.
    std::string arg;
    Json value;
    // Compared as a prefix: "DB_" takes any database code, while "VAULT_ORIGIN" asks for a
    // particular one.
    std::string code_prefix;
};

// One row per command. The tests walk these rows, so a new command gets the missing, mistyped,
// doubled and wrong-window checks from its row alone; only `refused` needs values thought up for
// it.
struct Command {
    std::string name;
    std::vector<Arg> args;
    std::vector<Refused> refused;
};

// A channel travels as an object with a single numeric `__channel` member. The numbers in the
// table differ from command to command.
Json channel(int n) { return {{"__channel", n}}; }

// 1,048,576 characters, used both as a wrong type and as an oversized value of the right type.
// Messages that quote a value cut it short because of this one.
const std::string huge(1 << 20, 'x');
const Json valid_target = {{"kind", "serial"}, {"port", "COM250"}};
const Json valid_settings = {{"baud", 9600}, {"data_bits", 8}, {"parity", "none"}, {"stop_bits", 1}};
// The origin has no host, so the record decodes but is still refused. Rows that want to reach the
// check of `deviceId` or `deviceKey` must put in a complete origin first, or they would get
// VAULT_ORIGIN instead of VAULT_VALUE.
const Json valid_pairing = {{"origin", "https://"}, {"deviceId", "d-1"}, {"deviceKey", "k-1"}, {"deviceToken", "t-1"}};
const Json valid_request = {{"method", "TRACE"}, {"url", "https://shop.example.com/api/v1/ping"}};

// Takes the object by value, so the shared constants stay as they are. It adds the key or replaces
// it, and calls can be nested to change two members.
Json with(Json object, const std::string& key, Json value) {
    object[key] = std::move(value);
    return object;
}

// Every valid value above is chosen so that the whole call still fails on
// something harmless (a port that is not there, a bad origin, an unknown method):
// a call that slipped past decoding would still change nothing.
const std::vector<Command>& table() {
    // Built once, on first use. Order matters: a later test reads index 22 as scale_serial_start,
    // so a row added above that one moves it. Transaction rows put a working DELETE before the bad
    // statement, so a missing rollback shows up in the probe rows afterwards. The bcrypt hash with
    // cost 31 must be refused by its form, since computing it would take 2^31 rounds. The PIN
    // ending in \xd9\xa0 ends in a Unicode digit that is not ASCII.
    static const std::vector<Command> commands = {
        {"app_info", {}, {}},
        {"log_write",
         {{"level", Kind::text, "nonsense"}, {"message", Kind::text, "m"}},
         {{"level", "info'; DROP TABLE probe; --", "LOG_LEVEL"}, {"level", huge, "LOG_LEVEL"}, {"level", "INFO", "LOG_LEVEL"}}},
        {"window_ready", {}, {}},
        {"autostart_get", {}, {}},
        {"autostart_set", {{"enabled", Kind::boolean, false}}, {}},
        {"startup_status", {}, {}},
        {"db_query",
         {{"sql", Kind::text, "SELEC 1"}, {"params", Kind::array, Json::array()}},
         {{"sql", "ATTACH DATABASE '/tmp/qpos-bad-input.db' AS other", "DB_"},
          {"sql", "PRAGMA rekey = 'x'", "DB_"},
          {"sql", "BEGIN", "DB_"},
          {"sql", "DELETE FROM probe; SELECT 1", "DB_"},
          {"sql", "SELECT 1 FROM " + huge, "DB_"},
          {"params", Json::array({Json::object()}), "DB_"},
          {"params", Json::array({Json::array({1})}), "DB_"}}},
        {"db_transaction",
         {{"statements", Kind::array, Json::array({{{"sql", "SELEC 1"}}})}},
         {{"statements", Json::array({{{"sql", "DELETE FROM probe"}}, {{"sql", "garbage"}}}), "DB_"},
          {"statements", Json::array({{{"sql", "DELETE FROM probe"}}, {{"sql", "COMMIT"}}}), "DB_"},
          {"statements", Json::array({{{"sql", "UPDATE probe SET v = ?"}, {"params", Json::array({Json::object()})}}}), "DB_"},
          {"statements", Json::array({{{"sql", "DELETE FROM probe"}}, {{"sql", "DETACH main"}}}), "DB_"}}},
        {"db_info", {}, {}},
        {"db_backup",
         {{"label", Kind::text, "Bad Label"}},
         {{"label", "../../outside", "DB_BACKUP"}, {"label", "x'; DROP TABLE probe;--", "DB_BACKUP"},
          {"label", "", "DB_BACKUP"}, {"label", huge, "DB_BACKUP"}, {"label", "/etc/passwd", "DB_BACKUP"}}},
        {"secret_store_pairing",
         {{"pairing", Kind::object, valid_pairing}},
         {{"pairing", with(valid_pairing, "origin", "http://shop.example.com"), "VAULT_ORIGIN"},
          {"pairing", with(valid_pairing, "origin", "https://a.example.com/../x"), "VAULT_ORIGIN"},
          {"pairing", with(valid_pairing, "origin", "file:///etc/passwd"), "VAULT_ORIGIN"},
          {"pairing", with(with(valid_pairing, "origin", "https://a.example.com"), "deviceId", " "), "VAULT_VALUE"},
          {"pairing", with(with(valid_pairing, "origin", "https://a.example.com"), "deviceKey", "k\n"), "VAULT_VALUE"},
          {"pairing", with(valid_pairing, "origin", "https://" + huge), "VAULT_ORIGIN"}}},
        {"secret_set_token",
         {{"token", Kind::text, "t"}},
         {{"token", "'; DROP TABLE probe; --", "VAULT_NOT_PAIRED"}, {"token", huge, "VAULT_NOT_PAIRED"}}},
        {"secret_status", {}, {}},
        {"secret_clear_pairing", {}, {}},
        {"display_open", {{"monitor", Kind::optional_text, nullptr}}, {}},
        {"display_close", {}, {}},
        {"display_push", {{"payload", Kind::text, "{}"}}, {}},
        {"display_monitors", {}, {}},
        {"print_raw",
         {{"target", Kind::object, valid_target}, {"dataBase64", Kind::text, "G0A="}},
         {{"target", {{"kind", "serial"}, {"port", "../../dev/null"}}, "PRINT_"},
          {"target", {{"kind", "serial"}, {"port", "COM0"}}, "PRINT_"},
          {"target", {{"kind", "spooler"}, {"printer", "../../etc/passwd"}}, "PRINT_"},
          {"target", {{"kind", "tcp"}, {"host", ""}, {"port", 9100}}, "PRINT_"},
          {"dataBase64", "!!!!", "PRINT_"},
          {"dataBase64", huge, "PRINT_"}}},
        {"print_status", {{"target", Kind::object, valid_target}}, {}},
        {"print_list_printers", {}, {}},
        {"print_list_serial_ports", {}, {}},
        {"scale_serial_start",
         {{"port", Kind::text, "COM250"},
          {"settings", Kind::object, valid_settings},
          {"request", Kind::optional_text, nullptr},
          {"intervalMs", Kind::optional_unsigned, nullptr},
          {"onEvent", Kind::channel, channel(1)}},
         {{"port", "../../dev/zero", "SCALE_"},
          {"port", "/dev/null", "SCALE_"},
          {"port", huge, "SCALE_"},
          {"intervalMs", 0, "SCALE_"},
          {"intervalMs", 99, "SCALE_"},
          {"intervalMs", 5001, "SCALE_"}}},
        {"scale_serial_stop", {}, {}},
        {"scanner_serial_start",
         {{"port", Kind::text, "COM250"}, {"onEvent", Kind::channel, channel(2)}},
         {{"port", "../../../dev/tty", "SCANNER_"}, {"port", "COM1'; --", "SCANNER_"}}},
        {"scanner_serial_stop", {}, {}},
        {"pin_verify",
         {{"pin", Kind::text, "123456"}, {"hash", Kind::text, "x"}},
         {{"pin", "1234567", "PIN_FORMAT"},
          {"pin", huge, "PIN_FORMAT"},
          {"pin", "12345\xd9\xa0", "PIN_FORMAT"},
          {"pin", "12345", "PIN_FORMAT"},
          {"hash", "$2b$31$" + std::string(53, 'a'), "PIN_BAD_HASH"},
          {"hash", huge, "PIN_BAD_HASH"}}},
        {"http_request",
         {{"request", Kind::any, valid_request}},
         {{"request", with(valid_request, "url", "file:///etc/passwd"), "HTTP_"},
          {"request", {{"method", "GET"}, {"url", "http://example.com/"}}, "HTTP_URL"},
          {"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"headers", {{"Host", "evil"}}}}, "HTTP_HEADER"},
          {"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"headers", {{"accept", "a\r\nx-device-token: t"}}}}, "HTTP_HEADER"},
          {"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"auth", "device"}}, "HTTP_NO_CREDENTIALS"},
          {"request", {{"method", "POST"}, {"url", "https://x.example.com/"}, {"body", "{{secret:device_key}}"}}, "HTTP_SECRET"},
          {"request", with(valid_request, "url", "https://" + huge), "HTTP_"}}},
        {"http_stream_lines",
         {{"request", Kind::any, valid_request}, {"onLines", Kind::channel, channel(3)}},
         {{"request", {{"method", "GET"}, {"url", "http://169.254.169.254/"}}, "HTTP_URL"},
          {"request", {{"method", "GET"}, {"url", "https://x.example.com/../../etc"}, {"auth", "device"}}, "HTTP_NO_CREDENTIALS"}}},
        {"sync_socket_run", {{"onEvent", Kind::channel, channel(4)}}, {}},
        {"sync_socket_stop", {}, {}},
        {"update_check", {}, {}},
        {"update_install", {{"onProgress", Kind::channel, channel(5)}}, {}},
        {"diagnostics_export", {{"summary", Kind::text, "{}"}}, {}},
    };
    return commands;
}

// Starting from an empty object makes a command without arguments send `{}` rather than null.
Json valid_args(const Command& c) {
    Json args = Json::object();
    for (const auto& a : c.args) args[a.name] = a.valid;
    return args;
}

// Values of every JSON type but the argument's own.
std::vector<Json> wrong_values(Kind kind) {
    // Covers the numeric borders as well as the types: negative, fractional, near the top of a
    // double, negative zero, and the largest unsigned 64-bit integer. For `text` the two strings
    // drop out and ten of the twelve values remain.
    std::vector<Json> all = {1, -1, 1.5, 1e308, -0.0, 18446744073709551615ull, true, "s", huge, Json::array(), Json::object(), nullptr};
    std::vector<Json> out;
    for (auto& v : all) {
        bool fits = false;
        // An object never fits, not even for `object`: the only one in the list is empty and so
        // lacks the members the command needs.
        switch (kind) {
            case Kind::text: fits = v.is_string(); break;
            case Kind::boolean: fits = v.is_boolean(); break;
            case Kind::array: fits = v.is_array(); break;
            case Kind::object: fits = false; break;
            case Kind::channel: fits = false; break;
            case Kind::any: fits = false; break;
            case Kind::optional_text: fits = v.is_string() || v.is_null(); break;
            // The literal 1 is stored as a signed integer, so `is_number_unsigned` alone would
            // miss it and a good value would be sent as a wrong one. Negative zero is a
            // floating-point value here and stays among the wrong ones.
            case Kind::optional_unsigned: fits = v.is_null() || v.is_number_unsigned() || (v.is_number_integer() && v >= 0); break;
        }
        if (!fits) out.push_back(v);
    }
    if (kind == Kind::optional_unsigned) out.push_back(-5);
    // The right shape with a string where the number belongs, which a check for the key alone
    // would let through.
    if (kind == Kind::channel) out.push_back(Json{{"__channel", "1"}});
    return out;
}

// Optional arguments may be left out, so the tests on missing keys pass over them.
bool required(Kind kind) { return kind != Kind::optional_text && kind != Kind::optional_unsigned; }

// All cases of a process share one host, which is expensive to start and has to survive every bad
// call. `state` is recorded once after set-up and compared again after each case, so a case must
// leave no trace even when its own checks pass.
class BadInput : public ::testing::Test {
protected:
    // Runs once before the first case. The temporary folder comes first because the host's
    // configuration path lies inside it. The update endpoint is a loopback address, so an update
    // call that got through would not leave the machine.
    static void SetUpTestSuite() {
        updates_ = new test::TempDir;
        host_ = new HeadlessHost({{"QPOS_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
                                  {"XDG_CONFIG_HOME", (updates_->path() / "config").string()}});
        // Two known rows give the destructive statements in the table something to destroy. They
        // must exist before the snapshot, or the snapshot would differ from every later state.
        auto made = host_->call("db_transaction", {{"statements", Json::array({
            {{"sql", "CREATE TABLE probe(v TEXT NOT NULL)"}},
            {{"sql", "INSERT INTO probe VALUES ('kept'), ('also kept')"}}})}});
        ASSERT_TRUE(made.contains("ok")) << made.dump();
        before_ = state();
    }
    // Each case runs in a process of its own under ctest: every one checks.
    void TearDown() override {
        // Compared as a plain truth value so that a failure prints at most 2000 characters of each
        // side instead of both in full. Since `state` asks the host again, this also shows that it
        // still answers.
        auto now = state().dump(2), then = before_.dump(2);
        EXPECT_TRUE(now == then) << "now " << now.substr(0, 2000) << "\nbefore " << then.substr(0, 2000);
    }

    static void TearDownTestSuite() {
        // The host goes first, as its configuration folder belongs to the other object.
        delete host_;
        delete updates_;
    }

    // What the cases must leave alone: the database's tables and rows, the
    // vault, the start-up entry, and the files of the data folder.
    static Json state() {
        // Both queries have a fixed order, so equal contents give equal text. Selecting `sql`
        // beside the name reveals a changed table definition as well as a dropped or added table.
        Json s = Json::object();
        s["tables"] = host_->call("db_query", {{"sql", "SELECT name, sql FROM sqlite_master ORDER BY name"}, {"params", Json::array()}})["ok"];
        s["probe"] = host_->call("db_query", {{"sql", "SELECT v FROM probe ORDER BY rowid"}, {"params", Json::array()}})["ok"];
        s["vault"] = host_->call("secret_status")["ok"];
        s["autostart"] = host_->call("autostart_get")["ok"];
        // Directory iteration has no defined order; the set sorts the paths so that two snapshots
        // can be compared.
        std::set<std::string> files;
        for (auto& e : fs::recursive_directory_iterator(host_->data_home())) {
            auto rel = fs::relative(e.path(), host_->data_home()).string();
            // Logs grow as the host runs, and SQLite creates and removes its -wal and -shm files
            // on its own, so neither counts as a change. Only paths are recorded, not contents: a
            // stray file is noticed here, while altered rows are left to the queries above.
            if (rel.find("logs") == std::string::npos && !rel.ends_with("-wal") && !rel.ends_with("-shm")) files.insert(rel);
        }
        s["files"] = files;
        return s;
    }

    // The reply within the host's time, refused; the text of the refusal.
    static std::string refusal(long long id, const std::string& what) {
        // Takes the id of a call already sent and accepts two forms of refusal: a bare string for
        // a decoding error, or an object with a `code`. Callers get the string or the code and
        // compare it themselves.
        auto reply = host_->reply(id, std::chrono::seconds(30));
        EXPECT_FALSE(reply.contains("ok")) << what << " succeeded: " << reply.dump().substr(0, 300);
        // A function that returns a value cannot use ASSERT, so the failure is added by hand and
        // an empty text returned.
        if (!reply.contains("err")) {
            ADD_FAILURE() << what << " got no refusal: " << reply.dump().substr(0, 300);
            return {};
        }
        const Json& err = reply["err"];
        if (err.is_string()) {
            EXPECT_FALSE(err.get<std::string>().empty()) << what;
            return err.get<std::string>();
        }
        EXPECT_TRUE(err.is_object() && err.contains("code") && err["code"].is_string()) << what << ": " << err.dump();
        auto code = err.value("code", std::string());
        EXPECT_FALSE(code.empty()) << what;
        // Codes hold capital letters and underscores only. Decoding texts contain spaces, and that
        // difference is how a later test tells the two forms apart.
        for (char c : code) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << what << ": " << code;
        if (err.contains("message")) {
            EXPECT_TRUE(err["message"].is_string()) << what;
        }
        return code;
    }

    // Pastes `args_text` in as it stands, which allows what a Json value cannot hold, such as a
    // repeated key, and arguments that are no object. With id 7, app_info and `{}` it gives
    // {"id":7,"cmd":"app_info","window":"main","args":{}}. Nothing is escaped, so the command and
    // window must not contain quotes.
    static std::string call_line(long long id, const std::string& cmd, const std::string& args_text,
                                 const std::string& window = "main") {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","window":")" + window + R"(","args":)" + args_text + "}";
    }

    // Static because the suite-level set-up and tear-down are static and every case uses the same
    // objects.
    static inline HeadlessHost* host_ = nullptr;
    static inline test::TempDir* updates_ = nullptr;
    static inline Json before_;
    // Lines written by hand need an id of their own; counting up keeps each reply tied to its
    // line.
    static inline long long next_id_ = 100000;
};

// Names go into a set, so a row entered twice lowers the count just as a missing row does. Adding
// a command means raising the number.
TEST_F(BadInput, TheTableCoversEveryCommand) {
    std::set<std::string> named;
    for (const auto& c : table()) named.insert(c.name);
    EXPECT_EQ(named.size(), 34u);
    for (const char* expected : {"app_info", "log_write", "db_transaction", "print_raw", "pin_verify", "diagnostics_export"})
        EXPECT_TRUE(named.contains(expected)) << expected;
}

// One key is removed at a time while the rest stay valid, and the whole text must match, for
// example "command pin_verify missing required key hash". A refusal that named another argument
// would fail.
TEST_F(BadInput, MissingArgumentsAreNamed) {
    for (const auto& c : table())
        for (const auto& a : c.args) {
            if (!required(a.kind)) continue;
            Json args = valid_args(c);
            args.erase(a.name);
            auto id = host_->send(c.name, args);
            EXPECT_EQ(refusal(id, c.name + " without " + a.name), "command " + c.name + " missing required key " + a.name);
        }
}

// Each argument gets every unfitting value in turn. The text must name that argument, which shows
// the valid ones beside it were not what failed.
TEST_F(BadInput, WrongTypesAreRefusedForTheirArgument) {
    for (const auto& c : table())
        for (const auto& a : c.args)
            for (const auto& v : wrong_values(a.kind)) {
                auto id = host_->send(c.name, with(valid_args(c), a.name, v));
                auto what = c.name + "." + a.name + " = " + v.dump().substr(0, 40);
                auto text = refusal(id, what);
                // Null is among the values sent and may be read as an absent key, so the
                // missing-key text is accepted beside the decoding text.
                EXPECT_TRUE(text.starts_with("invalid args `" + a.name + "` for command `" + c.name + "`: ") ||
                            text == "command " + c.name + " missing required key " + a.name)
                    << what << ": " << text.substr(0, 200);
            }
}

TEST_F(BadInput, WrongTypesInsideRecordsAreRefused) {
    // `arg` is the top-level argument the refusal must name, even when the bad value lies deeper,
    // as a port inside `target` does.
    struct Case {
        std::string cmd, arg;
        Json args;
    };
    // Each record is wrong in one place: a port of 65536, one above what 16 bits hold, a
    // fractional port, an unknown kind, a missing member. "sideways" and 9 data bits have the
    // right JSON type but lie outside the accepted choices.
    std::vector<Case> cases = {
        {"print_raw", "target", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", -1}}}, {"dataBase64", ""}}},
        {"print_raw", "target", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 65536}}}, {"dataBase64", ""}}},
        {"print_raw", "target", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 9100.5}}}, {"dataBase64", ""}}},
        {"print_raw", "target", {{"target", {{"kind", "tcp"}, {"host", 7}, {"port", 9100}}}, {"dataBase64", ""}}},
        {"print_status", "target", {{"target", {{"kind", "lpt"}, {"port", "LPT1"}}}}},
        {"print_status", "target", {{"target", {{"kind", nullptr}}}}},
        {"print_status", "target", {{"target", {{"port", "COM1"}}}}},
        {"scale_serial_start", "settings", with(valid_args(table()[22]), "settings", with(valid_settings, "baud", -9600))},
        {"scale_serial_start", "settings", with(valid_args(table()[22]), "settings", with(valid_settings, "baud", 1e20))},
        {"scale_serial_start", "settings", with(valid_args(table()[22]), "settings", with(valid_settings, "parity", "sideways"))},
        {"scale_serial_start", "settings", with(valid_args(table()[22]), "settings", with(valid_settings, "data_bits", 9))},
        {"scale_serial_start", "settings", with(valid_args(table()[22]), "settings", Json{{"baud", 9600}})},
        {"scale_serial_start", "intervalMs", with(valid_args(table()[22]), "intervalMs", 300.5)},
        {"secret_store_pairing", "pairing", {{"pairing", with(valid_pairing, "deviceKey", 12)}}},
        {"secret_store_pairing", "pairing", {{"pairing", Json{{"origin", "https://a.example.com"}}}}},
        {"db_transaction", "statements", {{"statements", Json::array({"SELECT 1"})}}},
        {"db_transaction", "statements", {{"statements", Json::array({{{"sql", "SELECT 1"}, {"params", "1"}}})}}},
        {"db_transaction", "statements", {{"statements", Json::array({{{"params", Json::array()}}})}}},
        {"http_request", "request", {{"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"timeout_ms", -1}}}}},
        {"http_request", "request", {{"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"timeout_ms", 1e300}}}}},
        {"http_request", "request", {{"request", {{"method", "GET"}, {"url", "https://x.example.com/"}, {"headers", {{"accept", 1}}}}}}},
        {"http_request", "request", {{"request", {{"method", 1}, {"url", "https://x.example.com/"}}}}},
    };
    // Guards the index used while building the cases above. It stops the test before anything is
    // sent if the table's order has changed.
    ASSERT_EQ(table()[22].name, "scale_serial_start");
    for (const auto& k : cases) {
        auto id = host_->send(k.cmd, k.args);
        auto what = k.cmd + " " + k.args.dump().substr(0, 120);
        // The check on spaces relies on `refusal` having held codes to capitals and underscores.
        // An empty text would pass it too, but `refusal` has recorded a failure by then.
        auto text = refusal(id, what);
        // A decoding text for the argument, or the command's own code.
        EXPECT_TRUE(text.starts_with("invalid args `" + k.arg + "` for command `" + k.cmd + "`: ") ||
                    text.find(' ') == std::string::npos)
            << what << ": " << text.substr(0, 200);
    }
}

// Decoding texts begin with a lower-case word, so a match with an upper-case prefix proves that
// the value got past decoding and was turned down by the command itself.
TEST_F(BadInput, WellTypedButUnacceptableValuesGetTheirCodes) {
    for (const auto& c : table())
        for (const auto& r : c.refused) {
            auto id = host_->send(c.name, with(valid_args(c), r.arg, r.value));
            auto what = c.name + "." + r.arg + " = " + r.value.dump().substr(0, 60);
            EXPECT_TRUE(refusal(id, what).starts_with(r.code_prefix)) << what;
        }
}

// The status probe answers with a state rather than failing; a port it cannot
// name is UNREACHABLE and is never opened.
TEST_F(BadInput, TheStatusProbeCallsABadPortUnreachable) {
    // The list mixes paths that climb out of a folder, a COM name of over a million characters,
    // one with trailing SQL, and an ordinary-looking device path. All must end in the same state.
    for (const std::string& port : std::vector<std::string>{"/dev/../dev/tty", "../../dev/null", "COM" + huge, "COM1'; --", "/dev/ttyS0"}) {
        auto reply = host_->call("print_status", {{"target", {{"kind", "serial"}, {"port", port}}}});
        // Stops here on a refusal, since the next line reads `state` from inside the answer.
        ASSERT_TRUE(reply.contains("ok")) << port.substr(0, 40) << ": " << reply.dump().substr(0, 200);
        EXPECT_EQ(reply["ok"]["state"], "UNREACHABLE") << port.substr(0, 40);
    }
}

// JSON text may repeat a key, but a Json value keeps just one of them, so these calls are built as
// text. Optional arguments are included: being allowed to leave one out does not allow giving it
// twice.
TEST_F(BadInput, AKeyGivenTwiceIsRefusedForEveryArgument) {
    for (const auto& c : table())
        for (const auto& a : c.args) {
            auto once = valid_args(c).dump();
            // Drops the closing brace and appends the pair again: {"enabled":false} becomes
            // {"enabled":false,"enabled":false}. Both copies are equal and valid, so the
            // repetition is the only thing to object to.
            auto twice = once.substr(0, once.size() - 1) + ",\"" + a.name + "\":" + a.valid.dump() + "}";
            auto id = next_id_++;
            host_->send_raw(call_line(id, c.name, twice));
            EXPECT_EQ(refusal(id, c.name + " with " + a.name + " twice"),
                      "invalid args `" + a.name + "` for command `" + c.name + "`: duplicate field `" + a.name + "`");
        }
    // Inside a record too.
    auto id = next_id_++;
    host_->send_raw(call_line(id, "secret_store_pairing",
                              R"({"pairing":{"origin":"https://a.example.com","deviceId":"a","deviceKey":"k","deviceToken":"t","deviceId":"b"}})"));
    // The text names the outer argument first and then the repeated field inside it, so the two
    // names differ here.
    EXPECT_EQ(refusal(id, "pairing.deviceId twice"), "invalid args `pairing` for command `secret_store_pairing`: duplicate field `deviceId`");
}

TEST_F(BadInput, ExtraKeysChangeNothingAboutAnAnswer) {
    // Includes names with a special meaning in JavaScript and an empty key. None of them is an
    // argument in the table, so they can neither fill in nor replace a real one.
    Json extra = {{"zzz", 1}, {"__proto__", {{"polluted", true}}}, {"constructor", "x"}, {"", nullptr}};
    for (const auto& c : table()) {
        // A refused call is refused the same way with keys no command reads.
        auto first = std::ranges::find_if(c.args, [](const Arg& a) { return required(a.kind); });
        // Commands without a required argument have no predictable refusal to compare and are
        // passed over; some of them are covered by the answers below.
        if (first != c.args.end()) {
            Json args = valid_args(c);
            args.erase(first->name);
            auto plain = refusal(host_->send(c.name, args), c.name);
            // The same call is sent again with the extra keys merged in, still lacking its first
            // required key, so the two texts must be equal.
            args.update(extra);
            EXPECT_EQ(refusal(host_->send(c.name, args), c.name + " with extra keys"), plain);
        }
    }
    // An answer that does not depend on the moment is the same with them.
    for (std::string cmd : {"app_info", "autostart_get", "startup_status", "secret_status", "display_monitors", "sync_socket_stop"}) {
        auto plain = host_->call(cmd);
        auto id = next_id_++;
        host_->send_raw(call_line(id, cmd, extra.dump() + ""));
        // The replies carry different ids, so the first gets the second's id before the
        // comparison; everything else must match to the letter.
        EXPECT_EQ(host_->reply(id).dump(), with(plain, "id", id).dump()) << cmd;
    }
    // Arguments that are not an object at all.
    for (std::string args : {"[]", "1", "\"x\"", "null", "true"}) {
        auto id = next_id_++;
        host_->send_raw(call_line(id, "log_write", args));
        // Such arguments count as having no keys, so the first one log_write requires is reported
        // missing.
        EXPECT_EQ(refusal(id, "log_write args " + args), "command log_write missing required key level");
    }
}

// "MAIN" and "main " show that the window name is compared exactly. Commands like app_info succeed
// from the main window, so a refusal here can only come from the window.
TEST_F(BadInput, OnlyTheMainWindowMayCall) {
    for (std::string window : {"customer-display", "evil", "", "MAIN", "main "}) {
        for (const auto& c : table()) {
            auto id = host_->send(c.name, valid_args(c), window);
            auto text = refusal(id, c.name + " from " + window);
            // The arguments are valid, and a complaint about them would mean the call was stopped
            // for the wrong reason.
            EXPECT_EQ(text.find("missing required key"), std::string::npos) << c.name << " from " << window;
            EXPECT_FALSE(text.starts_with("invalid args")) << c.name << " from " << window;
        }
    }
}

TEST_F(BadInput, LinesThatAreNotJsonAreRefusedAndTheHostServesOn) {
    // NaN and Infinity are not JSON, \xed\xa0\x80 encodes a surrogate that UTF-8 forbids, and
    // 1e999 is too large for a double. The very deep arrays would exhaust the stack of a parser
    // that recurses without a limit. The last two lines are proper JSON but not a call.
    std::vector<std::string> lines = {
        R"({"id":1,"cmd":"pin_verify","args":{"pin":NaN,"hash":"x"}})",
        R"({"id":1,"cmd":"pin_verify","args":{"pin":Infinity,"hash":"x"}})",
        R"({"id":1,"cmd":"print_raw","args":{"target":{"kind":"tcp","host":"h","port":-Infinity},"dataBase64":""}})",
        "{\"id\":1,\"cmd\":\"log_write\",\"args\":{\"level\":\"info\",\"message\":\"\xff\xfe\xc0\xaf\"}}",
        "{\"id\":1,\"cmd\":\"log_write\",\"args\":{\"level\":\"info\",\"message\":\"\xed\xa0\x80\"}}",
        R"({"id":1,"cmd":"log_write","args":{"level":"info")",
        R"({"id":1,"cmd":"db_query","args":{"sql":"SELECT 1","params":[1e999]}})",
        std::string(200000, '[') + std::string(200000, ']'),
        R"({"id":1,"cmd":"db_query","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
        R"({"id":1,"cmd":"db_query","args":{"sql":"SELECT ?","params":[)" + std::string(129, '[') + std::string(129, ']') + "]}}",
        R"({"cmd":7})",
        R"([])",
    };
    // One line at a time, each answered before the next is sent: a line that cannot be parsed has
    // no usable id, so its answer is known only by its turn.
    for (const auto& line : lines) {
        host_->send_raw(line);
        std::optional<std::string> reply;
        Json j;
        // Skip what the host says on its own (window operations, events).
        do {
            // Each read waits up to 30 seconds. The loop ends at the first object with an `id`
            // key, or when nothing arrives; then `j` is null and the check on `reply` below
            // reports it.
            reply = host_->next_line(std::chrono::seconds(30));
            j = reply ? Json::parse(*reply, nullptr, false) : Json();
        } while (reply && !(j.is_object() && j.contains("id")));
        ASSERT_TRUE(reply) << "no answer to " << line.substr(0, 80);
        ASSERT_TRUE(j.is_object() && j.contains("err")) << line.substr(0, 80) << " -> " << reply->substr(0, 200);
        EXPECT_FALSE(j.contains("ok")) << line.substr(0, 80);
    }
    // An ordinary call at the end shows that the host still works after all of the broken lines.
    EXPECT_EQ(host_->call("app_info")["ok"]["name"], "Quillmere POS");
}

}  // namespace
}  // namespace qpos
