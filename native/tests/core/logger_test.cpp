#include <gtest/gtest.h>

#include <fstream>

#include "core/logger.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::read_file;
using test::HeadlessHost;
using test::Json;
using test::TempDir;

TEST(FormatTimestamp, KnownInstants) {
    struct Case { std::int64_t ms; const char* text; };
    for (auto c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{951782400000, "2000-02-29T00:00:00.000Z"},
                   Case{1797379199999, "2026-12-15T23:59:59.999Z"}, Case{253402300799000, "9999-12-31T23:59:59.000Z"},
                   Case{253402300800000, "10000-01-01T00:00:00.000Z"}})
        EXPECT_EQ(format_timestamp(c.ms), c.text) << c.ms;
}

TEST(RedactTokens, RunsOfThirtyTwoOrMore) {
    std::string t31(31, 'a'), t32(32, 'b');
    struct Case { std::string in, out; };
    for (const auto& c : {
             Case{t31, t31},
             Case{t32, "[redacted]"},
             Case{"key=" + t32 + "!", "[redacted]!"},  // '=' is a token character
             Case{"token " + std::string("AbCd+/==") + t32 + " end", "token [redacted] end"},
             Case{"0190f4e2-7a1b-7cde-8f00-123456789abc", "0190f4e2-7a1b-7cde-8f00-123456789abc"},
             Case{"đ" + t32 + "đ", "đ[redacted]đ"},
             Case{"", ""},
         })
        EXPECT_EQ(redact_tokens(c.in), c.out) << c.in;
    EXPECT_EQ(redact_tokens("secret dGhpcyBpcyBhIGZvcnR5IGNoYXJhY3RlciB0b2tlbg== x"), "secret [redacted] x");
}

// Secrets in shapes whose pieces between separators are all short.
const std::string bcrypt_with_dots = "$2a$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW";
const std::string short_part_jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0aWxsLTEifQ.a-Bc_dEf9hIjK-lMnOp";

TEST(RedactTokens, KnownSecretShapesWhateverTheirSeparators) {
    struct Case { std::string in, out; };
    for (const auto& c : {
             Case{bcrypt_with_dots, "[redacted]"},
             Case{"pin_hash=" + bcrypt_with_dots + ", ok", "pin_hash=[redacted], ok"},
             Case{"$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy", "[redacted]"},
             Case{"hash:$2y$04$abcdefghijklmnopqrstu.ABCDEFGHIJKLMNOPQRSTUVWXYZ01./9", "hash:[redacted]"},
             Case{"Bearer " + short_part_jwt, "Bearer [redacted]"},
             Case{"token=" + short_part_jwt + ".", "token=[redacted]."},
             Case{"(" + short_part_jwt + ")", "([redacted])"},
             // Not these shapes: too short a hash, another prefix, dotted names and numbers.
             Case{"$2b$10$abc.def", "$2b$10$abc.def"},
             Case{"$2x$10$R9h/cIPz0gi.URNNX3kh2O", "$2x$10$R9h/cIPz0gi.URNNX3kh2O"},
             Case{"version 1.0.5 from pos.log.1", "version 1.0.5 from pos.log.1"},
             Case{"GET https://pos.quillmere.example/api/v1/sync", "GET https://pos.quillmere.example/api/v1/sync"},
             Case{"backoffice.quillmere-store.example", "backoffice.quillmere-store.example"},
             Case{"10.20.30.40:9100", "10.20.30.40:9100"},
         })
        EXPECT_EQ(redact_tokens(c.in), c.out) << c.in;
}

TEST(RedactTokens, TheLogAndTheDiagnosticsSummaryOfTheHost) {
    HeadlessHost host;
    std::string secrets = "staff hash " + bcrypt_with_dots + " token " + short_part_jwt;
    EXPECT_TRUE(host.call("log_write", {{"level", "info"}, {"message", secrets}})["ok"].is_null());
    auto made = host.call("diagnostics_export", {{"summary", Json({{"note", secrets}}).dump()}})["ok"];
    ASSERT_TRUE(made.is_object()) << made.dump();
    EXPECT_EQ(read_file(std::filesystem::path(made["path"].get<std::string>()) / "summary.json"),
              R"({"note":"staff hash [redacted] token [redacted]"})");
    EXPECT_EQ(host.finish(), 0);
    auto log = read_file(host.data_home() / "com.quillmere.pos" / "logs" / "pos.log");
    EXPECT_NE(log.find(" info  staff hash [redacted] token [redacted]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("cIPz0gi"), std::string::npos) << log;
}

TEST(CleanLogMessage, ControlCharacters) {
    struct Case { std::string in, out; };
    for (const auto& c : {
             Case{"a\r\nb", "a  b"},
             Case{"tab\tkept", "tab\tkept"},
             Case{std::string("nul\0x", 5), "nulx"},
             Case{"bell\x07!", "bell!"},
             Case{"del\x7f!", "del!"},
             Case{"c1\xc2\x85!", "c1!"},         // U+0085 NEL
             Case{"bad\xff!", "bad\xef\xbf\xbd!"},  // invalid byte replaced
             Case{"Sữa tươi", "Sữa tươi"},
         })
        EXPECT_EQ(clean_log_message(c.in), c.out);
}

TEST(TruncateChars, CountsCharactersNotBytes) {
    std::string viet;
    for (int i = 0; i < 4001; ++i) viet += "ữ";
    std::string cut = truncate_chars(viet, 4000);
    EXPECT_EQ(cut.size(), 4000 * 3 + 14u);
    EXPECT_TRUE(cut.ends_with("…[truncated]"));
    std::string exact(4000, 'x');
    EXPECT_EQ(truncate_chars(exact, 4000), exact);
    EXPECT_EQ(truncate_chars(exact + "y", 4000), exact + "…[truncated]");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') { out.push_back(text.substr(start, i - start)); start = i + 1; }
    return out;
}

TEST(FileLogger, LineFormatAndCleaning) {
    TempDir dir;
    FileLogger logger(dir.path() / "logs");
    ASSERT_TRUE(logger.write_log_line("info", "first\r\nline"));
    ASSERT_TRUE(logger.write_log_line("error", "second"));
    auto lines = lines_of(read_file(dir.path() / "logs" / "pos.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 24 + 1 + 5 + 1 + std::string("first  line").size());
    EXPECT_EQ(lines[0].substr(24), " info  first  line");
    EXPECT_EQ(lines[1].substr(24), " error second");
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0][23], 'Z');
}

void write_bytes(const std::filesystem::path& p, std::size_t n, char fill) {
    std::ofstream f(p, std::ios::binary);
    f << std::string(n, fill);
}

TEST(FileLogger, RotatesAtTheLimitNotBefore) {
    TempDir dir;
    auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    FileLogger logger(logs);

    write_bytes(logs / "pos.log", 1048575, 'a');
    ASSERT_TRUE(logger.write_log_line("info", "appended"));
    EXPECT_FALSE(std::filesystem::exists(logs / "pos.log.1"));
    EXPECT_GT(std::filesystem::file_size(logs / "pos.log"), 1048576u);

    write_bytes(logs / "pos.log", 1048576, 'b');
    ASSERT_TRUE(logger.write_log_line("info", "fresh"));
    EXPECT_EQ(std::filesystem::file_size(logs / "pos.log.1"), 1048576u);
    EXPECT_EQ(lines_of(read_file(logs / "pos.log")).size(), 1u);
}

TEST(FileLogger, RotationShiftsFiveCopiesAndDropsTheOldest) {
    TempDir dir;
    auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    for (int n = 1; n <= 5; ++n) write_bytes(rotated_log_path(logs, n), 10 + n, char('0' + n));
    write_bytes(logs / "pos.log", 1048576, 'L');
    FileLogger logger(logs);
    ASSERT_TRUE(logger.write_log_line("warn", "next"));
    EXPECT_EQ(std::filesystem::file_size(rotated_log_path(logs, 1)), 1048576u);
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(std::filesystem::file_size(rotated_log_path(logs, n)), 10u + n - 1) << n;
    EXPECT_FALSE(std::filesystem::exists(rotated_log_path(logs, 6)));
}

TEST(FileLogger, GapInCopiesClosesUp) {
    TempDir dir;
    auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    write_bytes(rotated_log_path(logs, 1), 1, '1');
    write_bytes(rotated_log_path(logs, 3), 3, '3');
    write_bytes(logs / "pos.log", 1048576, 'L');
    FileLogger logger(logs);
    ASSERT_TRUE(logger.write_log_line("info", "x"));
    EXPECT_EQ(std::filesystem::file_size(rotated_log_path(logs, 2)), 1u);
    EXPECT_EQ(std::filesystem::file_size(rotated_log_path(logs, 4)), 3u);
    EXPECT_FALSE(std::filesystem::exists(rotated_log_path(logs, 3)));
}

TEST(FileLogger, UnwritableFolderReportsFailure) {
    TempDir dir;
    write_bytes(dir.path() / "logs", 1, 'x');  // a file where the folder should be
    FileLogger logger(dir.path() / "logs");
    EXPECT_FALSE(logger.write_log_line("info", "lost"));
}

}  // namespace
}  // namespace qpos
