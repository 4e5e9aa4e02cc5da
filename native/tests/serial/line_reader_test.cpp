/*
 * Follows serial input from raw bytes to the messages a page receives. LineSplitter is tested
 * alone first, then the scanner reader behind its host commands, and last the ReaderSlot functions
 * beneath them with a channel kept in the test's own process. Starting a reader takes two steps:
 * open_reader_port gets the port, borrowing it from a running reader if need be, and
 * start_serial_reader then replaces that reader. A failure in the first step leaves the old reader
 * at work.
 */
#include <gtest/gtest.h>

#include "serial/line_reader.hpp"
#include "support/devices_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::Json;
using test::PtyDevice;

// Unfinished input stays in the splitter between calls, so the caller decides with s whether two
// reads belong to one stream.
std::vector<std::string> split(LineSplitter& s, std::string_view bytes) {
    return s.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(LineSplitter, LinesEndAtCrOrLfAndBadLinesAreDroppedWhole) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    std::string long_line(129, '7');
    // Lines of up to 128 bytes pass and 129 is too many. Empty lines are skipped, which is how CR
    // LF counts as one end. Spaces are kept, but a control byte, DEL or a byte outside ASCII drops
    // the whole line. The literal "\x02" is kept apart from the digits because a hex escape would
    // swallow them, and the row with a NUL passes its length because the string would otherwise
    // end there.
    for (const auto& c : std::vector<Case>{
             {"4006381333931\r\n", {"4006381333931"}},
             {"  4006381333931 \n", {"  4006381333931 "}},
             {"a\rb\nc\n\rd\r\n", {"a", "b", "c", "d"}},
             {"\r\n\r\n", {}},
             {long_line + "\nnext\n", {"next"}},
             {std::string(128, 'x') + "\n", {std::string(128, 'x')}},
             {"\x02" "123\x03\r\n", {}},
             {"12\t34\n", {}},
             {std::string("1\0" "2\n", 4), {}},
             {"caf\xc3\xa9\n", {}},
             {"del\x7f\n", {}},
             {"no end", {}},
         }) {
        // A fresh splitter for each row keeps the unfinished rest of one input out of the next.
        LineSplitter s;
        EXPECT_EQ(split(s, c.input), c.lines) << c.input;
    }
}

TEST(LineSplitter, JoinsALineSplitAcrossReads) {
    LineSplitter s;
    // Nothing is returned before the line end arrives, and then both parts come out as one line.
    EXPECT_TRUE(split(s, "400638").empty());
    EXPECT_EQ(split(s, "1333931\r"), std::vector<std::string>{"4006381333931"});
    // An overflow mark lasts only to the end of its line.
    EXPECT_TRUE(split(s, std::string(100, 'a')).empty());
    // The limit applies to the joined line: 100 bytes are still allowed, 200 are not, so nothing
    // comes out at the LF. The next line must then pass normally.
    EXPECT_TRUE(split(s, std::string(100, 'a') + "\n").empty());
    EXPECT_EQ(split(s, "ok\n"), std::vector<std::string>{"ok"});
}

class ScannerReader : public ::testing::Test {
protected:
    std::filesystem::path folder() { return host.data_home() / "com.quillmere.pos" / "serial"; }
    // Returns the number of the request without waiting; reply() takes it to fetch the answer.
    long long start(const std::string& port, long long channel) {
        return host.send("scanner_serial_start", {{"port", port}, {"onEvent", {{"__channel", channel}}}});
    }
    HeadlessHost host{std::map<std::string, std::string>{}};
};

TEST_F(ScannerReader, DeliversLinesAndClosesWhenStopped) {
    PtyDevice scanner;
    scanner.link_as(folder(), "COM3");
    // The name is given in lower case although the link is COM3.
    auto started = host.reply(start("com3", 7));
    ASSERT_TRUE(started.contains("ok") && started["ok"].is_null()) << started.dump();
    // One good line, one with control bytes and one of 129 characters. The next two writes form a
    // single line between them.
    scanner.send("4006381333931\r\n\x02" "99\x03\r\n" + std::string(129, '1') + "\n");
    scanner.send("400638");
    scanner.send("1333932\r");
    // Both good lines must be in before the stop, which could otherwise end the reader with input
    // still unread.
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 7).size() >= 2; }));
    EXPECT_TRUE(host.call("scanner_serial_stop")["ok"].is_null());
    auto messages = test::messages_until_closed(host, 7);
    // Two lines and the closing message: the two bad lines left no trace, not even an error.
    ASSERT_EQ(messages.size(), 3u) << Json(messages).dump();
    EXPECT_EQ(messages[0].dump(), R"j({"kind":"line","text":"4006381333931"})j");
    EXPECT_EQ(messages[1]["text"], "4006381333932");
    EXPECT_EQ(messages[2].dump(), R"j({"kind":"closed","reason":"stopped"})j");
    // The port is free again once the reader is done.
    EXPECT_TRUE(test::eventually([&] {
        // The printer probe serves as a test for a free port, since it reports REACHABLE when it
        // can open the port and UNREACHABLE while another holds it.
        return host.call("print_status", {{"target", {{"kind", "serial"}, {"port", "COM3"}}}})["ok"]["state"] == "REACHABLE";
    }));
}

TEST_F(ScannerReader, PeerHangingUpEndsTheReaderWithThePortFailure) {
    PtyDevice scanner;
    scanner.link_as(folder(), "COM4");
    ASSERT_TRUE(host.reply(start("COM4", 3))["ok"].is_null());
    scanner.send("123\n");
    // The line has to be delivered before the hang-up, so that the count of two below does not
    // depend on timing.
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 3).size() == 1; }));
    scanner.close();
    auto messages = test::messages_until_closed(host, 3);
    ASSERT_EQ(messages.size(), 2u) << Json(messages).dump();
    // On Linux, reading a terminal whose other side has closed fails with error 5. The reason
    // carries that error, which lets the page tell a lost device from a requested stop.
    EXPECT_EQ(messages[1]["reason"], "the port failed: Input/output error (os error 5)");
}

TEST_F(ScannerReader, RestartOnTheSamePortTakesItOver) {
    PtyDevice scanner;
    scanner.link_as(folder(), "COM3");
    ASSERT_TRUE(host.reply(start("COM3", 1))["ok"].is_null());
    // The page starts the reader again at every sign-in and settings save.
    auto again = host.reply(start("COM3", 2));
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    // The old channel is told "stopped", as after a normal stop, although the port went straight
    // to its successor.
    EXPECT_EQ(test::messages_until_closed(host, 1).back()["reason"], "stopped");
    scanner.send("after\n");
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 2).size() == 1; }));
    EXPECT_EQ(test::channel_messages(host, 2)[0]["text"], "after");
}

TEST_F(ScannerReader, StartingOnAnotherPortStopsTheOldReaderOnlyOnceTheNewPortIsOpen) {
    PtyDevice first, second;
    first.link_as(folder(), "COM3");
    second.link_as(folder(), "COM4");
    ASSERT_TRUE(host.reply(start("COM3", 1))["ok"].is_null());
    // COM9 is a valid name without a device and COM03 is not a valid name; both must fail before
    // the running reader is touched.
    auto missing = host.reply(start("COM9", 2));
    EXPECT_EQ(missing["err"]["code"], "SCANNER_UNREACHABLE");
    EXPECT_EQ(missing["err"]["message"], (folder() / "COM9").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(host.reply(start("COM03", 2))["err"].dump(),
              R"j({"code":"SCANNER_BAD_PORT","message":"COM03 is not a COM port name"})j");
    // Failed starts left the running reader alone.
    first.send("still\n");
    // Delivery on channel 1 shows that the first reader is still reading after both failures.
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 1).size() == 1; }));
    ASSERT_TRUE(host.reply(start("COM4", 5))["ok"].is_null());
    EXPECT_EQ(test::messages_until_closed(host, 1).back()["reason"], "stopped");
    second.send("new\n");
    ASSERT_TRUE(test::eventually([&] { return test::channel_messages(host, 5).size() == 1; }));
}

// Lending a port works between readers of one kind. Here a scale reader holds it, so the scanner
// is turned away as by any other busy port, and so is a print job.
TEST_F(ScannerReader, APortHeldByAnotherKindIsNotTakenOver) {
    PtyDevice device;
    device.link_as(folder(), "COM6");
    auto settings = Json{{"baud", 9600}, {"data_bits", 8}, {"parity", "N"}, {"stop_bits", 1}};
    ASSERT_TRUE(host.call("scale_serial_start", {{"port", "COM6"}, {"settings", settings}, {"request", nullptr},
                                                 {"intervalMs", nullptr}, {"onEvent", {{"__channel", 1}}}})["ok"]
                    .is_null());
    auto refused = host.reply(start("COM6", 2));
    EXPECT_EQ(refused["err"]["message"], (folder() / "COM6").string() + ": Device or resource busy (os error 16)");
    EXPECT_EQ(host.call("print_raw", {{"target", {{"kind", "serial"}, {"port", "COM6"}}}, {"dataBase64", "QQ=="}})["err"]["code"],
              "PRINT_UNREACHABLE");
    // The scale's channel has no closing message, so the refused requests did not disturb its
    // reader.
    EXPECT_TRUE(test::channel_messages(host, 1).empty());
}

// The page's side of a reader's channel, in the test's own process.
class RecordingChannel : public Channel {
public:
    // The reader calls this from its own thread while the test reads the list, hence the lock.
    bool send(const Json& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        return true;
    }
    std::vector<Json> messages() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the test can index it while new messages arrive.
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Json> messages_;
};

TEST(ReaderRestart, ARestartOnTheSamePortThatFailsLeavesTheRunningReaderReadingAndPolling) {
    PtyDevice scale;
    ReaderSlot slot;
    auto access = platform::PortAccess::read_write;
    // The test shares ownership of the channel and can still read its messages after the reader
    // has ended.
    auto first = std::make_shared<RecordingChannel>();
    auto opened = open_reader_port(slot, scale.path(), access, "SCALE_UNREACHABLE");
    ASSERT_TRUE(opened) << opened.error().message;
    // The opened port is moved into the reader, so opened must not be used afterwards.
    ASSERT_TRUE(start_serial_reader(slot, std::move(*opened), first, PollRequest{"P\r\n", std::chrono::milliseconds(100)},
                                    "SCALE_INTERNAL"));
    // Each try listens for 150 ms, longer than the polling interval of 100 ms, so one try should
    // normally catch a request.
    ASSERT_TRUE(test::eventually([&] { return scale.receive(std::chrono::milliseconds(150)).find("P\r\n") != std::string::npos; }));

    // The new settings are refused after the running reader has lent its port.
    auto refused = open_reader_port(slot, scale.path(), access, "SCALE_UNREACHABLE",
                                    [](const platform::SerialPort&) -> Result<void> { return fail("SCALE_UNREACHABLE", "refused"); });
    // The callback sees the port once it is open and can still refuse it; its error is handed back
    // unchanged.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused");
    scale.send("1.250 kg\r\n");
    ASSERT_TRUE(test::eventually([&] { return first->messages().size() == 1; }));
    EXPECT_EQ(first->messages()[0].dump(), R"j({"kind":"line","text":"1.250 kg"})j");
    (void)scale.receive(std::chrono::milliseconds(50));
    // The read just before discards requests that were already waiting. What turns up in these 300
    // ms, about three intervals, was therefore written after the refusal.
    EXPECT_NE(scale.receive(std::chrono::milliseconds(300)).find("P\r\n"), std::string::npos) << "polling went on";

    // A restart that succeeds takes the port over; only then is the old reader stopped.
    auto second = std::make_shared<RecordingChannel>();
    auto taken = open_reader_port(slot, scale.path(), access, "SCALE_UNREACHABLE",
                                  [](const platform::SerialPort&) -> Result<void> { return {}; });
    ASSERT_TRUE(taken) << taken.error().message;
    // The new port is open at this point, yet the old reader has had no closing message. That
    // comes with the start on the next line.
    EXPECT_EQ(first->messages().size(), 1u);
    ASSERT_TRUE(start_serial_reader(slot, std::move(*taken), second, std::nullopt, "SCALE_INTERNAL"));
    ASSERT_TRUE(test::eventually([&] { return first->messages().size() == 2; }));
    EXPECT_EQ(first->messages()[1].dump(), R"j({"kind":"closed","reason":"stopped"})j");
    scale.send("2.000 kg\n");
    ASSERT_TRUE(test::eventually([&] { return second->messages().size() == 1; }));
    EXPECT_EQ(second->messages()[0]["text"], "2.000 kg");
    // The slot now holds the second reader, so stopping it closes that one; the first channel must
    // not be told a second time.
    slot.stop();
    ASSERT_TRUE(test::eventually([&] { return second->messages().size() == 2; }));
    EXPECT_EQ(first->messages().size(), 2u);
}

TEST(SerialPort, RefusesWhatIsNotATerminal) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened as a port.
    std::ofstream(dir.path() / "plain") << "x";
    auto opened = platform::open_serial_port(dir.path() / "plain", platform::PortAccess::read);
    ASSERT_FALSE(opened);
    // A plain file opens without trouble, so the refusal has to come from a terminal check, and
    // the error is the system's own number.
    EXPECT_EQ(opened.error().error, ENOTTY);
}

}  // namespace
}  // namespace qpos
