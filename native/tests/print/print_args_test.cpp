/*
 * Checks the printing code from its input to its status answers without a real printer. Payload
 * text goes through the strict base64 decoder and then the size check, while targets are decoded
 * by the bridge before a command runs. The status tests feed spooler words, queue reasons and raw
 * answer bytes straight to the classifiers. Many cases compare exact messages, so a change of
 * wording there fails them.
 */
#include <gtest/gtest.h>

#include "platform/spooler.hpp"
#include "print/base64.hpp"
#include "print/commands.hpp"
#include "support/devices_support.hpp"

namespace qpos {
namespace {

using test::Json;

// Symbols in the messages are decimal character codes and offsets start at 0: in "-_8=" the "-" is
// 45 at offset 0. A last symbol is invalid when bits that belong to no byte are set. Two symbols
// carry 12 bits for 8, so the last 4 must be zero: Q is 16 (010000) and passes, R is 17 (010001)
// and fails. A bad symbol is reported ahead of a bad length: "QUJD", a newline and "RA==" make 9
// characters, yet the newline is named, while the 5 clean characters of "QUJDR" get the length
// message.
TEST(Base64, StrictCanonicalDecoding) {
    struct Case {
        std::string text;
        std::string bytes_or_error;  // the decoded text, or the decoder's description
        bool ok;
    };
    for (const auto& c : std::vector<Case>{
             {"", "", true},
             {"QQ==", "A", true},
             {"QUI=", "AB", true},
             {"QUJD", "ABC", true},
             {"QUJDRA==", "ABCD", true},
             {"QQ", "Invalid padding", false},
             {"QUI", "Invalid padding", false},
             {"QQ=", "Invalid padding", false},
             {"QUJDRA", "Invalid padding", false},
             {"Q", "Invalid input length: 1", false},
             {"QUJDR", "Invalid input length: 5", false},
             {"QUJD\nRA==", "Invalid symbol 10, offset 4.", false},
             {"QUJDRA==\n", "Invalid symbol 10, offset 8.", false},
             {"-_8=", "Invalid symbol 45, offset 0.", false},
             {"QR==", "Invalid last symbol 82, offset 1.", false},
             {"QUJ=", "Invalid last symbol 74, offset 2.", false},
             {"Q===", "Invalid symbol 61, offset 1.", false},
             {"QQ==QQ==", "Invalid symbol 61, offset 2.", false},
             {"QU=I", "Invalid symbol 61, offset 2.", false},
             {"QUJD RA==", "Invalid symbol 32, offset 4.", false},
         }) {
        auto decoded = decode_base64(c.text);
        if (c.ok) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes_or_error) << c.text;
        } else {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.bytes_or_error) << c.text;
        }
    }
    // Covers each byte value and also the symbols "+" and "/", which the short cases lack: bytes
    // 249 and 252 each start a group of three, and their top six bits are 62 and 63.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(decode_base64(test::base64(all)).value(), all);
}

TEST(PrintPayload, SizeLimitsAndMessages) {
    // Empty text is valid base64, as the decoder test shows, so this refusal belongs to the
    // payload step.
    EXPECT_EQ(error_to_json(decode_print_payload("").error()).dump(),
              R"j({"code":"PRINT_BAD_PAYLOAD","message":"nothing to print"})j");
    EXPECT_EQ(decode_print_payload("QQ").error().message, "not base64: Invalid padding");
    // The limit is inclusive and counts decoded bytes. 4194304 and 4194305 bytes both encode to
    // 5592408 characters, so the length of the text could not tell them apart.
    std::vector<std::uint8_t> limit(max_print_bytes, 0x1b);
    EXPECT_EQ(decode_print_payload(test::base64(limit)).value().size(), 4194304u);
    limit.push_back(0x0a);
    auto over = decode_print_payload(test::base64(limit));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "4194305 bytes is more than a receipt can be");
}

// Target decoding runs before the command body: every fault is the bridge's plain text.
TEST(PrintTarget, BridgeRefusesMalformedTargets) {
    test::HeadlessHost host{std::map<std::string, std::string>{}};
    // The kind is case-sensitive and required, a TCP port must be a whole JSON number from 0 to
    // 65535, and a serial port must be a string. The last case is not an object at all.
    for (const Json& target : {Json{{"kind", "Spooler"}, {"printer", "x"}}, Json{{"kind", "usb"}},
                               Json{{"printer", "x"}}, Json{{"kind", "tcp"}, {"host", "h"}, {"port", 70000}},
                               Json{{"kind", "tcp"}, {"host", "h"}, {"port", -1}},
                               Json{{"kind", "tcp"}, {"host", "h"}, {"port", 9100.5}},
                               Json{{"kind", "tcp"}, {"host", "h"}, {"port", "9100"}}, Json{{"kind", "tcp"}, {"port", 9100}},
                               Json{{"kind", "serial"}, {"port", 3}}, Json("COM3")}) {
        auto r = host.call("print_status", {{"target", target}});
        ASSERT_TRUE(r["err"].is_string()) << target.dump() << " " << r.dump();
        EXPECT_TRUE(r["err"].get<std::string>().starts_with("invalid args `target` for command `print_status`: "))
            << r["err"];
    }
    EXPECT_EQ(host.call("print_status", {{"target", {{"kind", "tcp"}, {"host", "h"}, {"port", 70000}}}})["err"],
              "invalid args `target` for command `print_status`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(host.call("print_raw", {{"target", {{"kind", "usb"}}}, {"dataBase64", "QQ=="}})["err"],
              "invalid args `target` for command `print_raw`: unknown variant `usb`, expected one of `spooler`, `tcp`, `serial`");
    // The target is valid here, so the missing payload is what gets reported.
    EXPECT_EQ(host.call("print_raw", {{"target", {{"kind", "serial"}, {"port", "COM3"}}}})["err"],
              "command print_raw missing required key dataBase64");
    // Keys the kind does not know are ignored; a bad COM name is the command's own answer.
    auto extra = host.call("print_raw", {{"dataBase64", "QQ=="},
                                         {"target", {{"paper", "80mm"}, {"port", "COM+3"}, {"kind", "serial"}}}});
    EXPECT_EQ(extra["err"].dump(), R"j({"code":"PRINT_BAD_TARGET","message":"COM+3 is not a COM port name"})j");
    // The same kind of fault that makes print_raw fail is a successful print_status answer, with
    // the reason in `detail`.
    EXPECT_EQ(host.call("print_status", {{"target", {{"kind", "serial"}, {"port", "COM0"}}}})["ok"].dump(),
              R"j({"state":"UNREACHABLE","detail":"COM0 is not a COM port name"})j");
}

// Several bits can be set at once, and the table fixes which one wins. 0x98 has the 0x80 bit,
// which alone means OFFLINE, but reports PAPER_OUT; 0x400080 reports COVER_OPEN; 0x82 reports
// OFFLINE although 0x2 alone is ERROR. Bits 0x1 and 0x400 leave the printer READY.
TEST(PrinterStatus, SpoolerWordTable) {
    struct Case {
        std::uint32_t word;
        std::string state;
    };
    for (const auto& c : std::vector<Case>{{0x0, "READY"},       {0x1, "READY"},       {0x400, "READY"},
                                           {0x80, "OFFLINE"},    {0x1000, "OFFLINE"},  {0x18 | 0x80, "PAPER_OUT"},
                                           {0x8, "PAPER_OUT"},   {0x400000, "COVER_OPEN"}, {0x400080, "COVER_OPEN"},
                                           {0x2, "ERROR"},       {0x100000, "ERROR"},  {0x82, "OFFLINE"}})
        EXPECT_EQ(classify_spooler_status(c.word).state, c.state) << std::hex << c.word;
    EXPECT_EQ(classify_spooler_status(0).detail, "spooler status 0x0");
    EXPECT_EQ(classify_spooler_status(0x400080).detail, "spooler status 0x400080");
}

TEST(PrinterStatus, QueueStateToWord) {
    namespace s = platform::printer_status;
    using V = std::vector<std::string>;
    EXPECT_EQ(platform::status_word_from_queue(3, V{"none"}, true), 0u);
    EXPECT_EQ(platform::status_word_from_queue(5, V{"paused"}, true), s::paused);
    EXPECT_EQ(platform::status_word_from_queue(3, V{"none"}, false), s::not_available);
    // The queue state and the reasons are combined: 4 adds `printing` to what the reason gives.
    EXPECT_EQ(platform::status_word_from_queue(4, V{"media-empty-error"}, true), s::printing | s::paper_out);
    // A jam counts even as a warning, while an open door that is only a report adds nothing. The
    // next case shows that offline counts even as a report.
    EXPECT_EQ(platform::status_word_from_queue(3, V{"media-jam-warning", "door-open-report"}, true), s::paper_jam);
    EXPECT_EQ(platform::status_word_from_queue(3, V{"offline-report"}, true), s::offline);
    EXPECT_EQ(platform::status_word_from_queue(3, V{"cover-open-error", "toner-low-warning"}, true), s::door_open);
    // A reason with no bit of its own still becomes the general error when it ends in "-error";
    // the low toner warning above adds nothing.
    EXPECT_EQ(platform::status_word_from_queue(3, V{"marker-supply-empty-error"}, true), s::error);
    EXPECT_EQ(platform::status_word_from_queue(3, V{"connecting-to-device"}, true), 0u);
}

// 0x12 is the idle value of each byte, and extra bits carry the meaning. In the second byte 0x32
// adds 0x20 for paper out, 0x16 adds 0x04 for an open cover and 0x52 adds 0x40 for an error; 0x56
// has the last two, and the cover wins. In "1a 52 7e" paper out beats both offline and error. 0x13
// sets the lowest bit, which is clear in each accepted byte, so the answer is not taken as a
// printer's. Fewer than three bytes give REACHABLE even when each looks right.
TEST(PrinterStatus, EscPosAnswerTable) {
    struct Case {
        std::string bytes;
        std::string state;
        std::string detail;
    };
    for (const auto& c : std::vector<Case>{
             {"\x12\x12\x12", "READY", "status bytes 0x12 0x12 0x12"},
             {"\x12\x12\x1e", "READY", "status bytes 0x12 0x12 0x1e (paper is nearly out)"},
             {"\x12\x12\x72", "PAPER_OUT", "status bytes 0x12 0x12 0x72"},
             {"\x12\x32\x12", "PAPER_OUT", "status bytes 0x12 0x32 0x12"},
             {"\x1a\x12\x12", "OFFLINE", "status bytes 0x1a 0x12 0x12"},
             {"\x12\x16\x12", "COVER_OPEN", "status bytes 0x12 0x16 0x12"},
             {"\x12\x52\x12", "ERROR", "status bytes 0x12 0x52 0x12"},
             {"\x12\x56\x12", "COVER_OPEN", "status bytes 0x12 0x56 0x12"},
             {"\x1a\x52\x7e", "PAPER_OUT", "status bytes 0x1a 0x52 0x7e"},
             {"HTT", "REACHABLE", "something answered on this port, but not like an ESC/POS printer: [48, 54, 54]"},
             {"\x12\x12\x13", "REACHABLE", "something answered on this port, but not like an ESC/POS printer: [12, 12, 13]"},
             {"\x12\x12", "REACHABLE", "the printer answered 2 of 3 status bytes"},
             {"", "REACHABLE", "the printer answered 0 of 3 status bytes"},
         }) {
        auto status = classify_status_bytes(test::bytes_of(c.bytes));
        EXPECT_EQ(status.state, c.state) << c.detail;
        EXPECT_EQ(status.detail, c.detail);
    }
}

}  // namespace
}  // namespace qpos
