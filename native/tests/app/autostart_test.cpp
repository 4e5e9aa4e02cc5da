/*
 * Tests the desktop entry that starts the program with the session: what is written, which entries
 * count as switched on, and how failures are reported. Most tests run the headless program with
 * XDG_CONFIG_HOME set to a temporary folder, call autostart_set and autostart_get, and compare the
 * answers with the entry file. Others place a hand-written entry first to see how it is read. The
 * quoting functions and the case without any configuration folder are tested by direct calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/autostart.hpp"
#include "config/app_config.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

namespace fs = std::filesystem;
using test::HeadlessHost;
using test::TempDir;

fs::path entry_in(const TempDir& config) { return config.path() / "autostart" / "com.quillmere.pos.desktop"; }

// Creates the folders above the entry too, since a fresh temporary folder has no autostart folder
// yet.
void write_entry(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// With a quoted Exec line this is, byte for byte, what switching on must write; the reading tests
// vary that line.
std::string entry_for(const std::string& exec_line) {
    return "[Desktop Entry]\nType=Application\nName=Quillmere POS\n" + exec_line + "\n";
}

TEST(Autostart, SwitchesOnAndOffAndAnswersWhatReadsBack) {
    TempDir config;
    HeadlessHost host({{"XDG_CONFIG_HOME", config.path().string()}});
    // The entry is expected to name the resolved path, so the build's path is resolved before
    // comparing.
    std::string exe = fs::canonical(QPOS_HEADLESS_PATH).string();

    // With no entry yet the answer is a plain false, not an error.
    EXPECT_EQ(host.call("autostart_get")["ok"], false);
    EXPECT_EQ(host.call("autostart_set", {{"enabled", true}})["ok"], true);
    EXPECT_EQ(test::read_file(entry_in(config)), entry_for("Exec=\"" + exe + "\""));
    EXPECT_EQ(host.call("autostart_get")["ok"], true);
    // Written through a temporary file that does not stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry_in(config).parent_path()), fs::directory_iterator()), 1);

    EXPECT_EQ(host.call("autostart_set", {{"enabled", false}})["ok"], false);
    EXPECT_FALSE(fs::exists(entry_in(config)));
    // Switching off with no entry is no failure.
    EXPECT_EQ(host.call("autostart_set", {{"enabled", false}})["ok"], false);

    // A missing key is held to its exact message; for a value of the wrong type only the presence
    // of an error text is checked.
    auto missing = host.call("autostart_set", Json::object());
    EXPECT_EQ(missing["err"], "command autostart_set missing required key enabled");
    EXPECT_TRUE(host.call("autostart_set", {{"enabled", "yes"}})["err"].is_string());
}

// Run from an installation folder, the entry names <root>/current/<executable>,
// so the session starts the version an update put there.
TEST(Autostart, FromAnInstallationTheEntryGoesThroughCurrent) {
    TempDir config, install;
    fs::create_directories(install.path() / "app-1.0.5");
    fs::copy_file(QPOS_HEADLESS_PATH, install.path() / "app-1.0.5" / "pos-headless");
    // The link's target is relative, so it is resolved from the installation folder that holds the
    // link.
    fs::create_directory_symlink("app-1.0.5", install.path() / "current");
    // Only the root is resolved. Resolving the whole path would follow the link and give
    // app-1.0.5, the very name the entry must not contain.
    auto through_current = fs::canonical(install.path()) / "current" / "pos-headless";
    HeadlessHost host({{"XDG_CONFIG_HOME", config.path().string()}}, install.path() / "current" / "pos-headless");

    EXPECT_EQ(host.call("autostart_set", {{"enabled", true}})["ok"], true);
    EXPECT_EQ(test::read_file(entry_in(config)), entry_for("Exec=\"" + through_current.string() + "\""));
    EXPECT_EQ(host.call("autostart_get")["ok"], true);
    // An entry naming the version folder itself would start this version after the next update.
    write_entry(entry_in(config), entry_for("Exec=\"" + fs::canonical(through_current).string() + "\""));
    // Both paths lead to the same file, so this holds only if the entry's path is compared as
    // written, without following links.
    EXPECT_EQ(host.call("autostart_get")["ok"], false);
}

TEST(Autostart, ReadsTheProgramOfTheEntryExactly) {
    TempDir config;
    HeadlessHost host({{"XDG_CONFIG_HOME", config.path().string()}});
    std::string exe = fs::canonical(QPOS_HEADLESS_PATH).string();
    // Differs from the real path in letter case alone, so a comparison that ignores case would be
    // caught.
    std::string upper = exe;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each case is a whole entry file and the answer autostart_get must give for it. The false
    // ones are near misses: a longer or shorter path, a missing quote, a hidden entry, or an Exec
    // line outside the Desktop Entry group. The true ones allow no quotes, spaces round the equals
    // sign, further arguments and CRLF line ends.
    struct Case {
        std::string text;
        bool answer;
    } cases[] = {
        {entry_for("Exec=\"" + exe + ".old\""), false},  // another copy beside this one
        {entry_for("Exec=" + exe + ".old"), false},
        {entry_for("Exec=\"" + upper + "\""), false},
        {entry_for("Exec=\"" + exe.substr(0, exe.size() - 1) + "\""), false},
        {entry_for("Exec=\"" + exe), false},  // no closing quote
        {entry_for("Exec=" + exe), true},
        {entry_for("Exec = \"" + exe + "\" --minimized"), true},
        {entry_for("Exec=\"" + exe + "\"") + "Hidden=true\n", false},
        {"[Desktop Action other]\nExec=\"" + exe + "\"\n[Desktop Entry]\nType=Application\nName=Quillmere POS\n", false},
        {"[Desktop Entry]\r\nName=Quillmere POS\r\nExec=\"" + exe + "\"\r\n", true},
    };
    // One host serves all cases, so the entry must be read again on each call. The entry's text is
    // printed when a case fails.
    for (auto& c : cases) {
        write_entry(entry_in(config), c.text);
        EXPECT_EQ(host.call("autostart_get")["ok"], c.answer) << c.text;
    }
    // Switching on replaces another copy's entry with this one.
    write_entry(entry_in(config), entry_for("Exec=\"" + exe + ".old\""));
    EXPECT_EQ(host.call("autostart_set", {{"enabled", true}})["ok"], true);
    EXPECT_EQ(test::read_file(entry_in(config)), entry_for("Exec=\"" + exe + "\""));
}

TEST(Autostart, PathWithSpaceQuoteDollarPercentAndBackslashRoundTrips) {
    TempDir config, place;
    auto folder = place.path() / "till \"copy\" $HOME 100% a\\b";
    fs::create_directories(folder);
    auto copy = folder / "pos-headless";
    std::error_code ec;
    // A hard link saves copying the program and, unlike a symbolic link, has no target that
    // resolving the path could lead back to. It can't cross file systems, hence the copy when it
    // fails.
    fs::create_hard_link(QPOS_HEADLESS_PATH, copy, ec);
    if (ec) fs::copy_file(QPOS_HEADLESS_PATH, copy);
    {
        HeadlessHost host({{"XDG_CONFIG_HOME", config.path().string()}}, copy);
        EXPECT_EQ(host.call("autostart_set", {{"enabled", true}})["ok"], true);
        EXPECT_EQ(host.call("autostart_get")["ok"], true);
    }
    auto text = test::read_file(entry_in(config));
    // Two layers of escaping show here. Quoting puts a backslash before a quote, dollar or
    // backslash, then the file format doubles every backslash: a quote ends up behind two, and a
    // single backslash becomes four. The percent sign is doubled instead.
    EXPECT_NE(text.find("/till \\\\\"copy\\\\\" \\\\$HOME 100%% a\\\\\\\\b/pos-headless\"\n"), std::string::npos) << text;
    // The build's own host is another copy.
    HeadlessHost original({{"XDG_CONFIG_HOME", config.path().string()}});
    EXPECT_EQ(original.call("autostart_get")["ok"], false);
}

TEST(Autostart, ExecQuotingRoundTrips) {
    // The paths cover a plain name, spaces, the characters special inside quotes, percent signs,
    // tab, line feed, carriage return and letters outside ASCII.
    for (std::string path : {"/opt/pos/quillmere-pos", "/a b/c", "/q\"u`o$t\\e", "/100%/%%x", "/tab\there", "/line\nfeed",
                             "/r\rr", "/unicode/Cửa hàng"}) {
        auto value = desktop_exec_value(path);
        // A raw line feed would end the Exec line early and cut the path, so it must be escaped in
        // the value.
        EXPECT_EQ(value.find('\n'), std::string::npos) << path;
        EXPECT_EQ(desktop_exec_program(value), path) << value;
    }
    // Pins the written form too, since a round trip alone would also pass if both functions shared
    // one mistake.
    EXPECT_EQ(desktop_exec_value("/a\\b"), "\"/a\\\\\\\\b\"");
    // Only the program is answered and arguments are dropped; a value without a closing quote or
    // with nothing but spaces names no program.
    EXPECT_EQ(desktop_exec_program("/usr/bin/pos %U"), "/usr/bin/pos");
    EXPECT_EQ(desktop_exec_program("\"/unterminated"), std::nullopt);
    EXPECT_EQ(desktop_exec_program("   "), std::nullopt);
}

TEST(Autostart, FailuresCarryTheirCodes) {
    TempDir config;
    // A plain file stands where the configuration folder should be. Nothing can be created beneath
    // it, so switching on fails, while reading just finds no entry and answers false.
    std::ofstream(config.path() / "not-a-folder") << "x";
    {
        HeadlessHost host({{"XDG_CONFIG_HOME", (config.path() / "not-a-folder").string()}});
        EXPECT_EQ(host.call("autostart_get")["ok"], false);
        EXPECT_EQ(host.call("autostart_set", {{"enabled", true}})["err"],
                  Json::parse(R"({"code":"AUTOSTART_FAILED","message":"could not write the start-up entry"})"));
    }
    // Here something does exist at the entry's path but can't be read as a file, so reading must
    // report an error instead of false. The expected message holds Linux's text and number for it.
    fs::create_directories(entry_in(config));  // a folder where the entry should be
    HeadlessHost host({{"XDG_CONFIG_HOME", config.path().string()}});
    auto err = host.call("autostart_get")["err"];
    EXPECT_EQ(err["code"], "AUTOSTART_UNAVAILABLE");
    EXPECT_EQ(err["message"], "Is a directory (os error 21)");
}

TEST(Autostart, NoConfigurationFolderIsUnavailable) {
    // Each test runs in its own process, so the environment is ours to change.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    auto config = build_app_config();
    auto read = read_autostart(config);
    // Stops the test when the read succeeds, because error() may be called only on a failed
    // result.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, autostart_unavailable);
    EXPECT_FALSE(set_autostart(config, true));
}

}  // namespace
}  // namespace qpos
