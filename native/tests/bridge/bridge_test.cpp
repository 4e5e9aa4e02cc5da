#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "config/app_config.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;

TEST(CommandError, JsonHasCodeThenMessage) {
    EXPECT_EQ(dump_json(error_to_json(new_command_error("DB_UNAVAILABLE", "the database is not open"))),
              R"({"code":"DB_UNAVAILABLE","message":"the database is not open"})");
    // An invalid byte from an OS text never breaks the serialisation.
    EXPECT_EQ(dump_json(error_to_json(new_command_error("X_Y", "bad \xff"))), "{\"code\":\"X_Y\",\"message\":\"bad \xef\xbf\xbd\"}");
}

TEST(Args, DecodingFailuresArePlainTexts) {
    Call call{"log_write", Json::parse(R"({"level": 3, "intervalMs": 2.5, "onEvent": {"x": 1}})"), nullptr, nullptr, {}};
    Args args(call);
    EXPECT_EQ(args.text("message").error().value, "command log_write missing required key message");
    auto bad = args.text("level").error().value.get<std::string>();
    EXPECT_TRUE(bad.starts_with("invalid args")) << bad;
    EXPECT_NE(bad.find("level"), std::string::npos);
    EXPECT_NE(bad.find("log_write"), std::string::npos);
    EXPECT_FALSE(args.optional_integer("intervalMs").has_value());
    EXPECT_EQ(args.optional_integer("missing").value(), std::nullopt);
    EXPECT_FALSE(args.channel("onEvent").has_value());
}

TEST(Args, AKeyGivenTwiceIsRefusedWhereItsArgumentIsRead) {
    RepeatedKeys repeated;
    auto message = parse_call_message(
        R"({"cmd":"db_transaction","cmd":"x","args":{"statements":[{"sql":"a"},{"sql":"b","sql":"c"}],"n":[{"k":1},{"k":2}]}})",
        repeated);
    EXPECT_EQ(repeated, (RepeatedKeys{{"statements", "sql"}}));
    Call call{"db_transaction", message["args"], nullptr, nullptr, repeated};
    EXPECT_EQ(Args(call).array("statements").error().value,
              "invalid args `statements` for command `db_transaction`: duplicate field `sql`");
    EXPECT_TRUE(Args(call).array("n"));
    EXPECT_TRUE(parse_call_message("{\"cmd\":", repeated).is_discarded());
}

TEST(Permissions, TableHoldsEveryCommandForMainOnly) {
    auto config = build_app_config();
    EXPECT_EQ(command_names().size(), 34u);
    EXPECT_EQ(config.grants.at("main").size(), 34u);
    EXPECT_TRUE(config.grants.at("main").contains("allow-print-list-serial-ports"));
    for (auto name : command_names()) {
        EXPECT_TRUE(is_granted(config, "main", name)) << name;
        EXPECT_FALSE(is_granted(config, "customer-display", name)) << name;
    }
    EXPECT_FALSE(is_granted(config, "main", "APP_INFO"));
    EXPECT_FALSE(is_granted(config, "main", listen_command));
    EXPECT_TRUE(is_granted(config, "customer-display", listen_command));
    EXPECT_FALSE(is_granted(config, "elsewhere", "app_info"));
}

TEST(HeadlessBridge, AppInfoIsExactJson) {
    HeadlessHost host;
    auto id = host.send("app_info");
    EXPECT_EQ(host.reply_text(id), "{\"id\":" + std::to_string(id) +
                                       R"(,"ok":{"name":"Quillmere POS","version":"1.0.5","os":"linux","arch":"x86_64"}})");
}

TEST(HeadlessBridge, AKeyGivenTwiceFailsDecoding) {
    HeadlessHost host;
    host.send_raw(R"({"id":901,"cmd":"log_write","args":{"level":"info","level":"warn","message":"x"}})");
    EXPECT_EQ(host.reply(901)["err"], "invalid args `level` for command `log_write`: duplicate field `level`");
    host.send_raw(R"({"id":902,"cmd":"print_status","args":{"target":{"kind":"tcp","kind":"serial","port":"COM1"}}})");
    EXPECT_EQ(host.reply(902)["err"], "invalid args `target` for command `print_status`: duplicate field `kind`");
    // A key the command never reads is no concern of its decoding.
    host.send_raw(R"({"id":903,"cmd":"log_write","args":{"level":"info","message":"x","x":1,"x":2}})");
    EXPECT_TRUE(host.reply(903)["ok"].is_null());
}

TEST(HeadlessBridge, LoneSurrogatesAreReadAndAnUnreadableCallHearsBackByItsId) {
    HeadlessHost host;
    // As a page's JSON.stringify writes texts that hold half a surrogate pair.
    host.send_raw(R"({"id":911,"cmd":"db_query","args":{"sql":"SELECT ?1 AS v, ?2 AS w","params":["Nguy\ud800n","\udc00\ud83d\ude00"]}})");
    EXPECT_EQ(host.reply(911)["ok"], Json::parse(R"([{"v":"Nguy\ufffdn","w":"\ufffd\ud83d\ude00"}])"));
    host.send_raw(R"({"id":912,"cmd":"log_write","args":{"level":"warn","message":"Nguy\ud800n"}})");
    EXPECT_TRUE(host.reply(912)["ok"].is_null());

    host.send_raw(R"({"id":913,"cmd":"db_query","args":{"sql":)");
    auto cut = host.reply(913)["err"];
    EXPECT_EQ(cut["code"], "BRIDGE_UNREADABLE") << cut;
    EXPECT_TRUE(cut["message"].get<std::string>().starts_with("the call could not be read: ")) << cut;
    host.send_raw(R"({"id":914,"cmd":"db_query","args":{"sql":"SELECT ?","params":[)" + std::string(200, '[') +
                  std::string(200, ']') + "]}}");
    EXPECT_EQ(host.reply(914)["err"],
              Json::parse(R"({"code":"BRIDGE_UNREADABLE","message":"the call could not be read: it nests deeper than 128 levels"})"));
    EXPECT_EQ(host.call("app_info")["ok"]["name"], "Quillmere POS");
    EXPECT_EQ(host.finish(), 0);
    auto log = test::read_file(host.data_home() / "com.quillmere.pos" / "logs" / "pos.log");
    EXPECT_NE(log.find(" warn  Nguy\xef\xbf\xbdn\n"), std::string::npos) << log;
}

TEST(HeadlessBridge, LogWriteLevelsAndMissingMessage) {
    HeadlessHost host;
    auto upper = host.send("log_write", {{"level", "INFO"}, {"message", "x"}});
    EXPECT_EQ(host.reply_text(upper), "{\"id\":" + std::to_string(upper) + R"(,"err":{"code":"LOG_LEVEL"}})");
    EXPECT_EQ(host.call("log_write", {{"level", "trace"}, {"message", "x"}})["err"], Json::parse(R"({"code":"LOG_LEVEL"})"));
    auto missing = host.call("log_write", {{"level", "info"}});
    ASSERT_TRUE(missing["err"].is_string());
    EXPECT_EQ(missing["err"], "command log_write missing required key message");
    EXPECT_TRUE(host.call("log_write", {{"level", "warn"}, {"message", "từ trang\nhai dòng"}})["ok"].is_null());
    EXPECT_EQ(host.finish(), 0);
    auto log = test::read_file(host.data_home() / "com.quillmere.pos" / "logs" / "pos.log");
    EXPECT_NE(log.find(" info  Quillmere POS 1.0.5 starting\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" warn  từ trang hai dòng\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("trace"), std::string::npos);
}

TEST(HeadlessBridge, CustomerDisplayIsRefusedBeforeTheHandler) {
    HeadlessHost host;
    for (std::string cmd : {"print_raw", "app_info", "startup_status"}) {
        auto r = host.call(cmd, Json::object(), "customer-display");
        ASSERT_TRUE(r["err"].is_string()) << cmd;
        // Refused by the permission check, not by argument decoding.
        EXPECT_EQ(r["err"].get<std::string>().find("missing required key"), std::string::npos);
    }
    EXPECT_TRUE(host.call("app_info", Json::object(), "main")["ok"].is_object());
}

TEST(HeadlessBridge, UnknownAndMiscasedNamesAreRefused) {
    HeadlessHost host;
    EXPECT_TRUE(host.call("App_Info")["err"].is_string());
    EXPECT_TRUE(host.call("nonsense")["err"].is_string());
}

TEST(HeadlessBridge, WindowReadyShowsOnceThenFallbackDoesNothing) {
    HeadlessHost host;
    EXPECT_TRUE(host.call("window_ready")["ok"].is_null());
    EXPECT_TRUE(host.call("window_ready")["ok"].is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    int shows = 0;
    for (auto& line : host.other_lines())
        if (line.contains("window_op") && line["window_op"] == "show") ++shows;
    EXPECT_EQ(shows, 1);
}

TEST(HeadlessBridge, FallbackShowsAfterThreeSeconds) {
    HeadlessHost host;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto line = host.next_line(std::chrono::seconds(5));
        ASSERT_TRUE(line.has_value());
        if (line->find("\"window_op\":\"show\"") != std::string::npos) break;
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
}

TEST(HeadlessBridge, NoDataFolderMeansNoLogButStillServes) {
    HeadlessHost host({{"XDG_DATA_HOME", "<unset>"}, {"HOME", "<unset>"}});
    EXPECT_TRUE(host.call("log_write", {{"level", "info"}, {"message", "dropped"}})["ok"].is_null());
}

}  // namespace
}  // namespace qpos
