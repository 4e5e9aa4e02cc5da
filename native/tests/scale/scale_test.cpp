/*
 * Checks the scale's settings and polling rules as plain functions, then runs the real reader
 * against a pseudo-terminal that plays the scale. A start command opens the port, writes the
 * request at the chosen interval if there is one, and passes incoming lines as messages to the
 * channel given in onEvent. A later start replaces the running reader, whose channel then gets a
 * closing message. A start that is refused must leave that reader alone.
 */
#include <gtest/gtest.h>

#include "scale/commands.hpp"
#include "support/devices_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::Json;
using test::PtyDevice;

TEST(ScaleSettings, FirstFaultWinsWithItsMessage) {
    struct Case {
        SerialSettings settings;
        std::string message;  // empty: accepted
    };
    // The rows fix the order of the checks as well as the limits: 14400 with parity "x" has two
    // faults and the speed is the one reported. Parity must be exactly one of the accepted capital
    // letters, so "n", "NO" and the empty string are refused.
    for (const auto& c : std::vector<Case>{
             {{9600, 8, "N", 1}, ""},
             {{115200, 7, "E", 2}, ""},
             {{14400, 8, "N", 1}, "14400 is not a speed this app offers"},
             {{14400, 8, "x", 1}, "14400 is not a speed this app offers"},
             {{9600, 9, "N", 1}, "9 data bits"},
             {{9600, 8, "n", 1}, "parity n"},
             {{9600, 8, "NO", 1}, "parity NO"},
             {{9600, 8, "", 1}, "parity "},
             {{9600, 8, "O", 3}, "3 stop bits"},
         }) {
        auto checked = check_serial_settings(c.settings);
        if (c.message.empty()) {
            // Accepted rows have no message to print, so the speed identifies the row.
            EXPECT_TRUE(checked) << c.settings.baud;
        } else {
            ASSERT_FALSE(checked) << c.message;
            EXPECT_EQ(checked.error().code, "SCALE_BAD_SETTINGS");
            EXPECT_EQ(checked.error().message, c.message);
        }
    }
    // The codes are not the plain settings: odd is 1 and even is 2, while one stop bit becomes 0
    // and two become 2.
    auto codes = check_serial_settings({19200, 7, "O", 2}).value();
    EXPECT_EQ(codes.parity_code, 1);
    EXPECT_EQ(codes.stop_code, 2);
    EXPECT_EQ(check_serial_settings({19200, 8, "E", 1}).value().parity_code, 2);
    EXPECT_EQ(check_serial_settings({19200, 8, "N", 1}).value().stop_code, 0);
}

TEST(ScalePolling, RequestAndIntervalRules) {
    // Spaces around the request are trimmed before CR LF is added, so the limit of eight does not
    // count them. A blank request means the same as none: no polling.
    EXPECT_EQ(poll_request_bytes(std::string(" P ")).value(), std::optional<std::string>("P\r\n"));
    EXPECT_EQ(poll_request_bytes(std::string("   ")).value(), std::nullopt);
    EXPECT_EQ(poll_request_bytes(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(poll_request_bytes(std::string("ABCDEFGH")).value(), std::optional<std::string>("ABCDEFGH\r\n"));
    // Nine characters, a tab in the middle, and a letter outside ASCII. The last is just three
    // bytes long, so it fails for its content and not for its length.
    for (std::string bad : {"ABCDEFGHI", "P\tQ", "W\xc3\xa9"}) {
        auto r = poll_request_bytes(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(error_to_json(r.error()).dump(),
                  R"j({"code":"SCALE_BAD_REQUEST","message":"the request is 1 to 8 printable characters"})j");
    }
    // Without a value the interval is 300 ms; given values are held between 100 and 5000, so 0
    // becomes 100 and 60000 becomes 5000.
    EXPECT_EQ(poll_interval(std::nullopt).count(), 300);
    EXPECT_EQ(poll_interval(0).count(), 100);
    EXPECT_EQ(poll_interval(100).count(), 100);
    EXPECT_EQ(poll_interval(5000).count(), 5000);
    EXPECT_EQ(poll_interval(60000).count(), 5000);
}

class ScaleReader : public ::testing::Test {
protected:
    // The host looks for its ports here, so a pseudo-terminal linked into this folder appears to
    // it as a COM port.
    std::filesystem::path folder() { return host.data_home() / "com.quillmere.pos" / "serial"; }
    // Json parameters let a test pass null or a malformed value, which typed ones would not allow.
    Json start(const std::string& port, Json request, Json interval, long long channel,
               Json settings = {{"baud", 9600}, {"data_bits", 8}, {"parity", "N"}, {"stop_bits", 1}}) {
        return host.call("scale_serial_start", {{"port", port},
                                                {"settings", settings},
                                                {"request", request},
                                                {"intervalMs", interval},
                                                {"onEvent", {{"__channel", channel}}}});
    }
    HeadlessHost host{std::map<std::string, std::string>{}};
};

TEST_F(ScaleReader, PollsEveryIntervalWithCrLfAndReadsWeights) {
    PtyDevice scale;
    scale.link_as(folder(), "COM2");
    auto started = start("COM2", " W ", 100, 4, {{"baud", 2400}, {"data_bits", 7}, {"parity", "E"}, {"stop_bits", 2}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    // The clock starts after the reply, when the first request may already be out. Six requests of
    // three bytes span five intervals, or 500 ms, and the limit of 400 leaves one interval of
    // slack.
    auto t0 = std::chrono::steady_clock::now();
    auto polls = scale.receive_exactly(18, std::chrono::seconds(5));
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(polls.substr(0, 18), "W\r\nW\r\nW\r\nW\r\nW\r\nW\r\n");
    // Six requests, the first at once: about five intervals.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    scale.send("ST,GS,+  0.125kg\r\n");
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 4).size() == 1; }));
    // The text is passed on unparsed: the line end is gone but the inner spaces remain.
    EXPECT_EQ(test::channel_messages(host, 4)[0]["text"], "ST,GS,+  0.125kg");
    EXPECT_TRUE(host.call("scale_serial_stop")["ok"].is_null());
    EXPECT_EQ(test::messages_until_closed(host, 4).back()["reason"], "stopped");
    // Writer and reader both gone: the port can be opened again at once.
    EXPECT_TRUE(test::eventually([&] { return start("COM2", nullptr, nullptr, 5).contains("ok"); }));
}

TEST_F(ScaleReader, WithoutARequestNothingIsWritten) {
    PtyDevice scale;
    scale.link_as(folder(), "COM2");
    ASSERT_TRUE(start("COM2", "  ", nullptr, 1).contains("ok"));
    // The wait is longer than the default interval of 300 ms, so polling started by mistake would
    // show up.
    EXPECT_EQ(scale.receive(std::chrono::milliseconds(400)), "");
    // Restarting with polling on the same port, as a settings save does.
    ASSERT_TRUE(start("COM2", "P", 100, 2).contains("ok"));
    EXPECT_EQ(test::messages_until_closed(host, 1).back()["reason"], "stopped");
    EXPECT_EQ(scale.receive_exactly(3, std::chrono::seconds(3)).substr(0, 3), "P\r\n");
}

TEST_F(ScaleReader, FaultsAreReportedBeforeAnyPortIsTouched) {
    PtyDevice scale;
    scale.link_as(folder(), "COM2");
    // This reader is the witness: the refused starts below must neither stop it nor take its port.
    ASSERT_TRUE(start("COM2", nullptr, nullptr, 1).contains("ok"));
    EXPECT_EQ(start("COM2", "TOOLONGREQ", nullptr, 2)["err"]["code"], "SCALE_BAD_REQUEST");
    EXPECT_EQ(start("COM2", nullptr, nullptr, 2, {{"baud", 14400}, {"data_bits", 8}, {"parity", "N"}, {"stop_bits", 1}})["err"]
                  .dump(),
              R"j({"code":"SCALE_BAD_SETTINGS","message":"14400 is not a speed this app offers"})j");
    EXPECT_EQ(start("Com2", nullptr, nullptr, 2)["err"]["code"], "SCALE_BAD_PORT");
    // A malformed settings record is the bridge's own plain failure.
    auto bridge = start("COM2", nullptr, nullptr, 2, {{"baud", 9600}, {"data_bits", 300}, {"parity", "N"}, {"stop_bits", 1}});
    // A coded fault is an object with code and message, while a value the bridge cannot accept
    // gives a bare string. The negative interval on the next line ends the same way and is not
    // raised to 100 as 0 is.
    ASSERT_TRUE(bridge["err"].is_string()) << bridge.dump();
    EXPECT_TRUE(start("COM2", nullptr, -5, 2)["err"].is_string());
    // A line arriving on channel 1 proves that the first reader survived, and the empty channel 2
    // that no refused start sent even a closing message.
    scale.send("1.000\n");
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 1).size() == 1; }));
    EXPECT_TRUE(test::channel_messages(host, 2).empty());
}

}  // namespace
}  // namespace qpos
