/*
 * Starts a separate trigger program that crashes in a chosen way, then checks from outside how it
 * ended and what report it left behind. The crash happens in a child process, so the test process
 * survives and can compare the wait status with the hook against the one without it. Reports are
 * found by `crash_files` and read by `expect_report_shape`, which holds each against its own file
 * name and against the source line that crashed. The remaining cases cover folders that cannot be
 * made, pruning to ten reports, the file name rule, and a real host ended by a signal.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/crash.hpp"
#include "core/logger.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Must not turn up anywhere in a report, whichever part of the text might have carried it.
constexpr const char* raw_token = "Zm9vYmFyYmF6cXV4cXV1eHF1dXpxdXV4MTIzNDU2Nzg5";

// Runs the trigger in `cwd` with its standard error silenced; the raw wait status.
int run_trigger(const std::vector<std::string>& args, const fs::path& cwd) {
    // The argv pointers refer to the characters inside these strings, so the vector has to be
    // complete before they are taken; a later insert could move the strings and leave the pointers
    // dangling.
    std::vector<std::string> storage{QPOS_CRASH_TRIGGER_PATH};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The argument list is built before the fork, which leaves the child with nothing but plain
    // system calls.
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        // 126 stands for a failed chdir and 127 for a failed exec. `_exit` ends the child without
        // running the exit handlers it inherited from the test program.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A folder that does not exist gives an empty list through the error code instead of an exception.
// Entries are chosen by name alone, so a folder with a matching name is counted too.
std::vector<std::string> crash_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        if (is_crash_file(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps only lines that end in a newline: "a\n\nb" gives "a" and an empty line, and the unfinished
// "b" is dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// The report's fixed lines, checked against its own file name; the location
// line names a source line that holds `statement`.
void expect_report_shape(const fs::path& file, const std::string& thread, const std::string& message_prefix,
                         const std::string& statement) {
    std::string name = file.filename().string();
    ASSERT_TRUE(name.starts_with("crash-") && name.ends_with(".txt")) << name;
    // Six characters of "crash-" and four of ".txt" are cut away: the 23 characters of
    // crash-1700000000000.txt leave 13 digits. The ASSERT checks here leave this function only;
    // the calling test carries on.
    std::string digits = name.substr(6, name.size() - 10);
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    std::string text = test::read_file(file);
    auto lines = lines_of(text);
    // Ten lines are needed because the checks below index up to `lines[9]`.
    ASSERT_GE(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], "Quillmere POS crash report");
    // The time line has to come from the same number as the file name, so a report that read the
    // clock twice could fail here.
    EXPECT_EQ(lines[1], "time: " + format_timestamp(std::stoll(digits)));
    EXPECT_EQ(lines[2], "version: 1.0.5");
    EXPECT_EQ(lines[3], "os: linux x86_64");
    EXPECT_EQ(lines[4], "thread: " + thread);
    ASSERT_TRUE(lines[5].starts_with("location: ")) << lines[5];
    auto place = lines[5].substr(10);
    // The last colon is the one before the line number, so colons inside the path do no harm.
    auto colon = place.rfind(':');
    ASSERT_NE(colon, std::string::npos) << place;
    // A build that compiles with relative paths names sources from the build folder.
    fs::path file_name = place.substr(0, colon);
    if (file_name.is_relative()) file_name = fs::path(QPOS_CRASH_TRIGGER_PATH).parent_path() / file_name;
    auto source = lines_of(test::read_file(file_name));
    auto line = std::stoul(place.substr(colon + 1));
    ASSERT_TRUE(line >= 1 && line <= source.size()) << place;
    bool holds = false;
    // For "overflow|frame" the first round looks for "overflow"; if the line lacks it, nine
    // characters are dropped and the second round looks for "frame", where no bar is left and the
    // loop ends. Line numbers count from 1, hence `line - 1`.
    for (auto rest = std::string_view(statement); !holds;) {  // alternatives split by '|'
        auto bar = rest.find('|');
        holds = source[line - 1].find(rest.substr(0, bar)) != std::string::npos;
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    EXPECT_TRUE(holds) << place << ": " << source[line - 1];
    EXPECT_TRUE(lines[6].starts_with("message: " + message_prefix)) << lines[6];
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "stack:");
    EXPECT_FALSE(lines[9].empty());
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(text.find(raw_token), std::string::npos) << text;
}

struct CrashCase {
    const char* mode;
    const char* thread;
    const char* message;    // the message line starts with this
    const char* statement;  // the source line the location names holds this
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the raw bytes
// of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashReport : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, WritesOneReportAndEndsAsWithoutTheHook) {
    const auto& c = GetParam();
    TempDir dir;
    auto logs = dir.path() / "data" / "logs";  // created by the handler
    // The run without the hook is the yardstick: raw statuses are compared, so the same signal or
    // the same exit code must come out. It must not be a normal exit with 0, or a mode that never
    // crashed would pass as equal.
    int plain = run_trigger({"--no-hook", c.mode}, dir.path());
    int hooked = run_trigger({c.mode, logs.string()}, dir.path());
    EXPECT_FALSE(WIFEXITED(plain) && WEXITSTATUS(plain) == 0) << plain;
    EXPECT_EQ(hooked, plain) << "signalled " << WIFSIGNALED(hooked) << " sig " << WTERMSIG(hooked) << " exit "
                             << WEXITSTATUS(hooked);
    auto names = crash_files(logs);
    ASSERT_EQ(names.size(), 1u);
    expect_report_shape(logs / names[0], c.thread, c.message, c.statement);
    EXPECT_FALSE(fs::exists(dir.path() / "ignored-logs"));
}

// Expected messages for memory faults stop at `0x` because the address differs between runs. An
// int, or a bare terminate, carries no exception text, hence "(no message)".
INSTANTIATE_TEST_SUITE_P(
    Modes, CrashReport,
    testing::Values(CrashCase{"throw", "main", "sync failed for token [redacted]", "throw std::runtime_error"},
                    CrashCase{"throw-int", "main", "(no message)", "throw 42"},
                    CrashCase{"terminate", "main", "(no message)", "std::terminate()"},
                    CrashCase{"throw-named-thread", "pos-worker", "worker gave up", "throw std::runtime_error"},
                    CrashCase{"abort-thread", "unnamed", "fatal signal SIGABRT (aborted)", "std::abort()"},
                    CrashCase{"assert", "main", "assertion failed: drawers == 1", "assert(drawers == 1)"},
                    CrashCase{"segv", "main", "fatal signal SIGSEGV (segmentation fault) at 0x", "= 1;"},
                    CrashCase{"overflow", "main", "fatal signal SIGSEGV (segmentation fault) at 0x", "overflow|frame"},
                    CrashCase{"overflow-worker", "qpos-task", "fatal signal SIGSEGV (segmentation fault) at 0x", "overflow|frame"},
                    CrashCase{"trap", "main", "fatal signal SIGILL (illegal instruction) at 0x", "__builtin_trap()"}),
    [](const auto& info) {
        // Test names may not contain hyphens, so "throw-int" becomes "throwint".
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

TEST(CrashReport, WithoutAFolderNothingIsWrittenAndTheProcessStillEnds) {
    TempDir dir;
    // A regular file in the middle of the path makes creating the folder below it fail for every
    // user, root included, which permissions would not ensure.
    std::ofstream(dir.path() / "plain-file") << "x";
    for (std::string mode : {"throw", "segv"}) {
        int plain = run_trigger({"--no-hook", mode}, dir.path());
        EXPECT_EQ(run_trigger({mode}, dir.path()), plain) << mode;
        // A folder that cannot be made: no report, same end.
        EXPECT_EQ(run_trigger({mode, (dir.path() / "plain-file" / "logs").string()}, dir.path()), plain) << mode;
    }
    std::vector<fs::path> left;
    for (auto& e : fs::recursive_directory_iterator(dir.path())) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename(), "plain-file");
}

// The old names run from crash-1600000000010 to crash-1600000000021, all equally long, so sorting
// by name is sorting by time. With crash-notes.txt and the new report there are 14 matches, and
// the four lowest, indexes 0 to 3, must go.
TEST(CrashReport, WritingPrunesToTheTenNewestAndLeavesOtherFiles) {
    TempDir dir;
    auto logs = dir.path() / "logs";
    fs::create_directories(logs);
    std::vector<std::string> old;
    for (int i = 0; i < 12; ++i) old.push_back("crash-16000000000" + std::to_string(10 + i) + ".txt");
    std::vector<std::string> odd = {"pos.log", "pos.log.1", "Crash-1.txt", "crash-1.TXT", "crash-1.txt.bak", "notes.txt"};
    for (auto& n : old) std::ofstream(logs / n) << "old";
    for (auto& n : odd) std::ofstream(logs / n) << "odd";
    std::ofstream(logs / "crash-notes.txt") << "counted like a report, and sorts above the digits";

    run_trigger({"segv", logs.string()}, dir.path());

    auto names = crash_files(logs);
    ASSERT_EQ(names.size(), 10u);
    std::set<std::string> kept(names.begin(), names.end());
    EXPECT_TRUE(kept.contains("crash-notes.txt"));
    // The new report, and the eight newest of the old ones.
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(kept.contains(old[i]), i >= 4) << old[i];
    for (auto& n : odd) EXPECT_TRUE(fs::exists(logs / n)) << n;
}

// Nine files and the folder make ten, so the first prune removes nothing. The eleventh entry makes
// the folder the one to drop; it must stay although it is empty, which `std::filesystem::remove`
// would delete, and the next oldest file must not be taken in its place. A missing folder must not
// throw.
TEST(CrashReport, PruneLeavesTenOrFewerAndSkipsWhatItCannotDelete) {
    TempDir dir;
    for (int i = 0; i < 9; ++i) std::ofstream(dir.path() / ("crash-170000000000" + std::to_string(i) + ".txt")) << "r";
    fs::create_directory(dir.path() / "crash-0.txt");  // oldest by name, but a folder
    prune_crash_reports(dir.path());
    EXPECT_EQ(crash_files(dir.path()).size(), 10u);
    std::ofstream(dir.path() / "crash-1700000000009.txt") << "r";
    prune_crash_reports(dir.path());
    EXPECT_TRUE(fs::is_directory(dir.path() / "crash-0.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "crash-1700000000000.txt"));
    prune_crash_reports(dir.path() / "missing");
}

// The prefix and the suffix are both required and case matters; nothing is needed between them, so
// "crash-.txt" counts.
TEST(CrashReport, IsCrashFileLooksAtTheNameOnly) {
    EXPECT_TRUE(is_crash_file("crash-1700000000000.txt"));
    EXPECT_TRUE(is_crash_file("crash-notes.txt"));
    EXPECT_TRUE(is_crash_file("crash-.txt"));
    for (auto name : {"crash-", "crash.txt", "Crash-1.txt", "crash-1.TXT", "crash-1.txt.bak", "xcrash-1.txt", ""})
        EXPECT_FALSE(is_crash_file(name)) << name;
}

TEST(CrashReport, TheHostInstallsTheHookAndSetsTheFolderAtSetUp) {
    test::HeadlessHost host;
    ASSERT_TRUE(host.call("app_info")["ok"].is_object());  // set-up has run
    ASSERT_EQ(::kill(host.pid(), SIGSEGV), 0);
    // Any of the host's threads may take a sent signal; closing its input now
    // could let the main thread leave normally while another one writes the report.
    EXPECT_NE(host.wait_exit(), 0);
    auto logs = host.data_home() / "com.quillmere.pos" / "logs";
    auto names = crash_files(logs);
    ASSERT_EQ(names.size(), 1u);
    auto text = test::read_file(logs / names[0]);
    // The newlines on both sides pin the whole line, so extra text after the version would fail.
    EXPECT_NE(text.find("\nversion: 1.0.5\n"), std::string::npos) << text;
    // Sent, not a fault: no address.
    EXPECT_NE(text.find("\nmessage: fatal signal SIGSEGV (segmentation fault)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qpos
