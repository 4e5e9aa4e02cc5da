/*
 * Drives raw printing and printer status over three routes: a TCP socket, a serial port faked by a
 * pseudo-terminal, and a private CUPS scheduler. Some tests go through HeadlessHost with JSON
 * commands and check the reply's "ok" or "err"; others call send_raw_print_job and
 * probe_print_target directly to see the error values. The far end then shows what really arrived,
 * and since it runs beside the code under test, those checks are retried until they hold. A failed
 * print is an error, while a failed probe is still a normal answer whose state says UNREACHABLE.
 */
#include <gtest/gtest.h>

#include "print/commands.hpp"
#include "support/devices_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::Json;

// Bytes a text terminal would mangle: LF inside a raster band, CR, NUL, 0xff.
std::vector<std::uint8_t> raster_payload(std::size_t size) {
    // The size must be at least 3, because the first three bytes are overwritten without a check.
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values before repeating:
    // index 38 gives 266 % 256 = 10 (LF), index 73 gives 255 and index 75 gives 13 (CR).
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
    bytes[0] = 0x1b;
    bytes[1] = '@';
    bytes[2] = '\n';
    return bytes;
}

Json tcp_target(std::uint16_t port, std::string host = "127.0.0.1") {
    return {{"kind", "tcp"}, {"host", host}, {"port", port}};
}

TEST(PrintRawTcp, DeliversTheBytesExactlyAndRepliesTheirCount) {
    test::TcpPeer printer;
    HeadlessHost host{std::map<std::string, std::string>{}};
    auto payload = raster_payload(30000);
    // Using "localhost" instead of the default address sends this job through name lookup as well.
    auto r = host.call("print_raw", {{"target", tcp_target(printer.port(), "localhost")}, {"dataBase64", test::base64(payload)}});
    EXPECT_EQ(r["ok"], 30000) << r.dump();
    // The reply and the peer's record come from opposite ends of the socket, so the bytes may be
    // recorded a little after the reply.
    ASSERT_TRUE(test::eventually([&] { return printer.received().size() == 1; }));
    EXPECT_EQ(printer.received()[0], std::string(payload.begin(), payload.end()));
}

TEST(PrintRawTcp, ConnectFailuresNameTheAddress) {
    platform::SerialPortMap ports("");
    int port = 0;
    {
        test::TcpPeer closed;  // a port that was just free
        // The number is copied out because the peer dies with this block. The connect below needs
        // a port that was valid a moment ago and has no listener now, which Linux answers with
        // error 111.
        port = closed.port();
    }
    auto refused = send_raw_print_job(ports, TcpTarget{"127.0.0.1", static_cast<std::uint16_t>(port)}, test::bytes_of("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "PRINT_UNREACHABLE");
    EXPECT_EQ(refused.error().message, "127.0.0.1:" + std::to_string(port) + ": Connection refused (os error 111)");

    // Unlike the closed port, this one gives no answer, so the connect has to run into its own
    // time limit. The lower bound shows that it really waited, the upper one that the wait is
    // bounded.
    test::FullBacklog silent;
    auto t0 = std::chrono::steady_clock::now();
    auto timed_out = send_raw_print_job(ports, TcpTarget{"127.0.0.1", silent.port()}, test::bytes_of("x"));
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "127.0.0.1:" + std::to_string(silent.port()) + ": Connection timed out (os error 110)");
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(6));

    // A label too long for DNS fails in the resolver itself, so no query leaves the machine.
    std::string bad = std::string(64, 'a') + ".invalid";
    // DNS allows 63 bytes in a label and this one has 64.
    auto unresolved = send_raw_print_job(ports, TcpTarget{bad, 9100}, test::bytes_of("x"));
    ASSERT_FALSE(unresolved);
    // Just the leading address is compared, which leaves the wording of the resolver's reason
    // open. The probe on the next line has a fixed text of its own, so it is compared whole.
    EXPECT_TRUE(unresolved.error().message.starts_with(bad + ":9100")) << unresolved.error().message;
    EXPECT_EQ(probe_print_target(ports, TcpTarget{bad, 9100}).detail, bad + ":9100 has no address");
}

TEST(PrintStatusTcp, ProbesWithTheNineByteRequest) {
    // The third byte carries the paper warning: 0x1e is 0x12 with the bits 0x0c added, which
    // ESC/POS uses for paper near its end. The printer still counts as READY.
    test::TcpPeer ready("\x12\x12\x1e");
    test::TcpPeer web("HTTP/1.1 400 Bad Request\r\n\r\n");
    test::TcpPeer two("\x12\x12");
    test::TcpPeer silent;
    HeadlessHost host{std::map<std::string, std::string>{}};
    auto status = [&](std::uint16_t port) { return host.call("print_status", {{"target", tcp_target(port)}})["ok"]; };
    // Comparing the dumped text pins the order of the fields as well as their values.
    EXPECT_EQ(status(ready.port()).dump(),
              R"j({"state":"READY","detail":"status bytes 0x12 0x12 0x1e (paper is nearly out)"})j");
    ASSERT_TRUE(test::eventually([&] { return ready.received().size() == 1; }));
    // Three ESC/POS real-time status requests of three bytes, 0x10 0x04 n with n = 1, 2 and 4,
    // which is why a full answer has three bytes.
    EXPECT_EQ(ready.received()[0], std::string("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9));
    // The detail shows the first three bytes in hex without a prefix: "HTT" is 48, 54, 54. A
    // foreign service is REACHABLE, not READY, since the port did answer.
    EXPECT_EQ(status(web.port())["detail"],
              "something answered on this port, but not like an ESC/POS printer: [48, 54, 54]");
    EXPECT_EQ(status(web.port())["state"], "REACHABLE");
    EXPECT_EQ(status(two.port())["detail"], "the printer answered 2 of 3 status bytes");
    auto t0 = std::chrono::steady_clock::now();
    // This peer accepts the connection and says nothing, so the probe must give up reading by
    // itself. It stays REACHABLE, in contrast to the full backlog below, where the connect itself
    // never completes.
    EXPECT_EQ(status(silent.port()).dump(), R"j({"state":"REACHABLE","detail":"the printer answered 0 of 3 status bytes"})j");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    test::FullBacklog backlog;
    auto unreachable = status(backlog.port());
    EXPECT_EQ(unreachable["state"], "UNREACHABLE");
    EXPECT_EQ(unreachable["detail"], "127.0.0.1:" + std::to_string(backlog.port()) + ": Connection timed out (os error 110)");
}

// Members are built in the order they are declared, so dir must stay above ports, which takes its
// path.
class PrintSerial : public ::testing::Test {
protected:
    test::TempDir dir;
    platform::SerialPortMap ports{dir.path()};
};

// A terminal in its usual mode turns LF into CR LF on output and echoes its input. The LF at index
// 2 of the payload would expose the first, and the silent 100 ms at the end rules out the second.
TEST_F(PrintSerial, LineFeedsPassUntranslated) {
    test::PtyDevice printer;
    printer.link_as(dir.path(), "COM7");
    auto payload = raster_payload(3000);
    // The target is written in lower case while the device is linked as COM7, so the lookup has to
    // ignore case here.
    ASSERT_TRUE(send_raw_print_job(ports, SerialTarget{"com7"}, payload));
    auto got = printer.receive_exactly(payload.size(), std::chrono::seconds(5));
    EXPECT_EQ(got, std::string(payload.begin(), payload.end()));
    // Nothing is echoed back to the device either.
    EXPECT_EQ(printer.receive(std::chrono::milliseconds(100)), "");
}

TEST_F(PrintSerial, OpenFailuresAndTheStatusOfAFreePort) {
    test::PtyDevice printer;
    printer.link_as(dir.path(), "COM7");
    // COM8 is a well-formed name with no device behind it, so the failure comes from the open.
    // COM07 below is refused for its leading zero, with a different code.
    auto missing = send_raw_print_job(ports, SerialTarget{"COM8"}, test::bytes_of("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_to_json(missing.error()).dump(),
              Json({{"code", "PRINT_UNREACHABLE"}, {"message", (dir.path() / "COM8").string() + ": No such file or directory (os error 2)"}}).dump());
    EXPECT_EQ(send_raw_print_job(ports, SerialTarget{"COM07"}, test::bytes_of("x")).error().code, "PRINT_BAD_TARGET");
    auto free_port = probe_print_target(ports, SerialTarget{"COM7"});
    EXPECT_EQ(free_port.state, "REACHABLE");
    EXPECT_EQ(free_port.detail, (dir.path() / "COM7").string() + " opened; a serial printer reports nothing here");

    // The handle has to stay alive past the next probe, since holding it is what makes the port
    // busy. Read access is enough for that.
    auto held = platform::open_serial_port(dir.path() / "COM7", platform::PortAccess::read);
    ASSERT_TRUE(held);
    auto busy = probe_print_target(ports, SerialTarget{"COM7"});
    EXPECT_EQ(busy.state, "UNREACHABLE");
    EXPECT_EQ(busy.detail, (dir.path() / "COM7").string() + ": Device or resource busy (os error 16)");
}

TEST_F(PrintSerial, ADeviceThatTakesNothingFailsInsteadOfHolding) {
    test::PtyDevice stuck;  // never reads: the terminal's buffer fills and stays full
    stuck.link_as(dir.path(), "COM1");
    auto t0 = std::chrono::steady_clock::now();
    // The largest allowed job is used so that the data outgrows what the terminal can buffer. The
    // resulting message has no port path in front, unlike the open failures above.
    auto r = send_raw_print_job(ports, SerialTarget{"COM1"}, raster_payload(max_print_bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(error_to_json(r.error()).dump(), R"j({"code":"PRINT_WRITE_FAILED","message":"Connection timed out (os error 110)"})j");
    // Each wait for the device is bounded; this sandbox's terminals take one more trickle of bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
}

// Gives each test its own scheduler with four queues that differ in their flags or in the URI of
// their backend.
class Spooler : public ::testing::Test {
protected:
    Spooler()
        : cups({{"receipt", cups_uri("receipt")},
                {"paused", cups_uri("paused"), true, true},
                {"closed", cups_uri("closed"), false, false},
                {"nopaper", cups_uri("nopaper", true)}}) {}
    // For "nopaper" with paper_out set this yields "qposcap:", the directory, "/nopaper" and then
    // "?paper-out". It is static so that the constructor can call it before cups exists.
    static std::string cups_uri(const std::string& name, bool paper_out = false) {
        return "qposcap:" + (out_dir() / name).string() + (paper_out ? "?paper-out" : "");
    }
    static std::filesystem::path out_dir() {
        // Created on first use and shared by the whole process, so files written by one test are
        // still there for the next. Mode 0755 lets a process of another user enter the directory
        // without being able to write there.
        static test::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        return dir.path();
    }
    // CUPS_SERVER points the CUPS client library at the private socket, which keeps the machine's
    // own printers out of the results.
    std::map<std::string, std::string> env() { return {{"CUPS_SERVER", cups.socket()}}; }
    Json spooler(const std::string& name) { return {{"kind", "spooler"}, {"printer", name}}; }

    test::PrivateCups cups;
};

TEST_F(Spooler, RawJobDeliversTheBytesExactly) {
    HeadlessHost host(env());
    auto payload = raster_payload(30000);
    auto r = host.call("print_raw", {{"target", spooler("receipt")}, {"dataBase64", test::base64(payload)}});
    EXPECT_EQ(r["ok"], 30000) << r.dump();
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out_dir() / "receipt"); }));
    EXPECT_EQ(test::read_file(out_dir() / "receipt"), std::string(payload.begin(), payload.end()));
}

TEST_F(Spooler, RefusalsAndUnknownQueues) {
    HeadlessHost host(env());
    // "QQ==" is the single byte 'A'. A queue that exists but refuses jobs gives PRINT_SPOOLER,
    // whereas an unknown name gives PRINT_UNREACHABLE.
    EXPECT_EQ(host.call("print_raw", {{"target", spooler("closed")}, {"dataBase64", "QQ=="}})["err"].dump(),
              R"j({"code":"PRINT_SPOOLER","message":"StartDocPrinter failed"})j");
    EXPECT_EQ(host.call("print_raw", {{"target", spooler("ghost")}, {"dataBase64", "QQ=="}})["err"].dump(),
              R"j({"code":"PRINT_UNREACHABLE","message":"printer ghost not found"})j");
    // The name is looked up as it stands, dots and slash included, and is not followed as a path.
    EXPECT_EQ(host.call("print_raw", {{"target", spooler("../admin")}, {"dataBase64", "QQ=="}})["err"]["message"],
              "printer ../admin not found");
    // An empty name is looked up like the others, which leaves two spaces in the message.
    EXPECT_EQ(host.call("print_status", {{"target", spooler("")}})["ok"].dump(),
              R"j({"state":"UNREACHABLE","detail":"printer  not found"})j");
}

TEST_F(Spooler, StatusFollowsTheQueue) {
    HeadlessHost host(env());
    auto status = [&](const std::string& name) { return host.call("print_status", {{"target", spooler(name)}})["ok"]; };
    EXPECT_EQ(status("receipt").dump(), R"j({"state":"READY","detail":"spooler status 0x0"})j");
    // A paused queue still counts as READY even though its status is not zero.
    EXPECT_EQ(status("paused").dump(), R"j({"state":"READY","detail":"spooler status 0x1"})j");
    EXPECT_EQ(status("closed").dump(), R"j({"state":"OFFLINE","detail":"spooler status 0x1000"})j");
    // The job is accepted and its one byte counted, because the backend reports the missing paper
    // later, while it handles the job.
    EXPECT_EQ(host.call("print_raw", {{"target", spooler("nopaper")}, {"dataBase64", "QQ=="}})["ok"], 1);
    // Once the job is done the reason the backend reported stays on the queue.
    ASSERT_TRUE(test::eventually([&] { return status("nopaper")["detail"] == "spooler status 0x10"; }))
        << status("nopaper").dump();
    EXPECT_EQ(status("nopaper")["state"], "PAPER_OUT");
}

TEST_F(Spooler, ListsTheQueuesAndFailsWithoutAScheduler) {
    HeadlessHost host(env());
    // The list comes back sorted by name, not in the order in which the fixture defines the
    // queues.
    EXPECT_EQ(host.call("print_list_printers")["ok"], Json::parse(R"j(["closed","nopaper","paused","receipt"])j"));
    cups.stop();
    EXPECT_EQ(host.call("print_list_printers")["err"].dump(), R"j({"code":"PRINT_SPOOLER","message":"EnumPrinters failed"})j");
    // With the scheduler gone, listing fails as an error but the status command still replies "ok"
    // and puts the failure in its state.
    EXPECT_EQ(host.call("print_status", {{"target", spooler("receipt")}})["ok"]["state"], "UNREACHABLE");
}

TEST(SpoolerEmpty, NoQueuesIsAnEmptyList) {
    test::PrivateCups cups({});
    HeadlessHost host(std::map<std::string, std::string>{{"CUPS_SERVER", cups.socket()}});
    // An empty array differs from null, so the caller can iterate over the reply without a special
    // case.
    EXPECT_EQ(host.call("print_list_printers")["ok"], Json::array());
}

}  // namespace
}  // namespace qpos
