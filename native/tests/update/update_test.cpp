/*
 * The checks go from pure functions (version order, date text, progress steps) through signatures
 * made by the real minisign tool to installs of real archives in temporary folders. Install tests
 * judge the outcome from the disk: where current points and which names remain beside it. A
 * refused package must leave both as they were, which also lets several cases share one folder.
 * Size and space limits are passed in through UnpackLimits, so small archives and a simulated disk
 * reach the edges.
 */
#include <gtest/gtest.h>

#include "print/base64.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"
#include "update/update_support.hpp"

namespace qpos {
namespace {

using namespace update;
using test::InstallFolder;
using test::PackageEntry;
using test::SigningKey;
using test::TempDir;

TEST(UpdateVersion, OnlyStrictlyNewerVersionsRankAbove) {
    // The number is the expected order of the first version against the second. Parts compare as
    // numbers, so 1.0.10 is above 1.0.9 and alpha.2 below alpha.10. A pre-release ranks below its
    // release, a numeric identifier below a word, a shorter list below a longer one with the same
    // start, and build data after the plus sign does not count.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.0.6", "1.0.5", 1},        {"1.0.5", "1.0.5", 0},         {"1.0.4", "1.0.5", -1},
        {"1.0.10", "1.0.9", 1},       {"2.0.0", "1.99.99", 1},       {"1.0.6-beta.1", "1.0.5", 1},
        {"1.0.5-rc.1", "1.0.5", -1},  {"1.0.5-alpha", "1.0.5-beta", -1}, {"1.0.5-alpha.2", "1.0.5-alpha.10", -1},
        {"1.0.5-1", "1.0.5-alpha", -1}, {"1.0.5-alpha", "1.0.5-alpha.1", -1}, {"1.0.5+build.7", "1.0.5", 0},
    };
    for (auto [a, b, expected] : cases) {
        auto va = parse_version(a), vb = parse_version(b);
        ASSERT_TRUE(va && vb) << a << " " << b;
        auto c = compare_versions(*va, *vb);
        // Folds the ordering into -1, 0 or 1 so that it can be compared with the table.
        EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, expected) << a << " vs " << b;
    }
    // Parsing is strict: exactly three numbers, no leading zeros (also in a numeric pre-release
    // part), no v prefix, and no empty part after a dash or plus.
    for (auto bad : {"", "1.0", "1.0.5.1", "01.0.5", "1.0.x", "v1.0.5", "1.0.5-", "1.0.5-01", "1.0.5+", "1..5"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateVersion, ReleaseDateIsWrittenAsDateTimeAndOffset) {
    // The hour loses its leading zero, and the fraction loses trailing zeros but keeps at least
    // one digit: .250 becomes .25 and a missing fraction .0. The time stays in its own offset
    // instead of being moved to UTC. A lower-case z and a space between date and time are
    // accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-14T09:05:00Z", "2026-12-14 9:05:00.0 +00:00:00"},
        {"2026-12-14T19:05:07.250Z", "2026-12-14 19:05:07.25 +00:00:00"},
        {"2026-12-14T00:00:00.000000001z", "2026-12-14 0:00:00.000000001 +00:00:00"},
        {"2026-12-14T16:05:00+07:00", "2026-12-14 16:05:00.0 +07:00:00"},
        {"2026-12-14 06:35:00-03:30", "2026-12-14 6:35:00.0 -03:30:00"},
        {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
    };
    // A refused date shows up as (none) in the failure text, so the loop goes on to the other
    // cases.
    for (auto [in, out] : cases) EXPECT_EQ(format_release_date(in).value_or("(none)"), out) << in;
    // Covers the calendar (month 13, 29 February in a common year), the clock (hour 24), and the
    // form: missing seconds, a missing offset or one without a colon, a point without digits, and
    // trailing text.
    for (auto bad : {"", "2026-12-14", "2026-12-14T09:05Z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                     "2026-12-14T24:00:00Z", "2026-12-14T09:05:00", "2026-12-14T09:05:00+0700", "2026-12-14T09:05:00.Z",
                     "2026-12-14T09:05:00Z trailing"})
        EXPECT_FALSE(format_release_date(bad)) << bad;
}

// The received counts at which messages go out for a package arriving in equal pieces.
std::vector<std::uint64_t> messages(std::optional<std::uint64_t> total, std::uint64_t size, std::uint64_t piece) {
    ProgressMeter meter(total);
    std::vector<std::uint64_t> at;
    // The last piece is cut to what is left, so the sum is exactly size. The size is separate from
    // total because the meter knows only what was announced.
    for (std::uint64_t sent = 0; sent < size; sent += piece)
        if (meter.add(std::min(piece, size - sent))) at.push_back(meter.received());
    return at;
}

TEST(UpdateProgress, KnownSizeReportsEveryHundredthAndTheEnd) {
    // A hundredth is 10,000 bytes. Two pieces make 8,192, which is too little; three make 12,288,
    // so the first message comes there.
    auto at = messages(1000000, 1000000, 4096);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at.front(), 3u * 4096);  // every third piece passes 10,000 bytes
    EXPECT_EQ(at.back(), 1000000u);
    // The last gap is left out because it is shorter: 81 steps reach 995,328, and the end follows
    // 4,672 bytes later.
    for (std::size_t i = 1; i + 1 < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 3u * 4096) << i;
    EXPECT_EQ(at.size(), 82u);  // 81 steps of 12,288 bytes, then the end
    // A tiny package: a hundredth rounds down to nothing, so every byte counts.
    EXPECT_EQ(messages(50, 50, 1).size(), 50u);
    // One piece holding everything gives one message.
    EXPECT_EQ(messages(1000, 1000, 1000), std::vector<std::uint64_t>{1000});
}

TEST(UpdateProgress, UnknownSizeReportsEvery256KiBAndNotTheRest) {
    // 262,144 bytes are exactly 64 pieces. After the third message 213,568 bytes remain, less than
    // a full step, and with no known total the end gets no message of its own.
    EXPECT_EQ(messages(std::nullopt, 1000000, 4096), (std::vector<std::uint64_t>{262144, 524288, 786432}));
    // One byte short of the first step, so even the complete package stays silent.
    EXPECT_EQ(messages(std::nullopt, 262143, 4096), std::vector<std::uint64_t>{});
    // Large pieces: a message whenever 256 KiB have come since the last one.
    EXPECT_EQ(messages(std::nullopt, 900000, 300000), (std::vector<std::uint64_t>{300000, 600000, 900000}));
}

TEST(UpdateSignature, PublicKeyIsTheBase64OfTheMinisignFile) {
    SigningKey key;
    auto text = key.public_key();
    // 152 characters are 38 groups of four, which corresponds to a key file of 112 to 114 bytes.
    EXPECT_EQ(text.size(), 152u);
    EXPECT_TRUE(parse_public_key(text));
    EXPECT_EQ(parse_public_key("").error().message, "no update public key is configured");
    EXPECT_FALSE(parse_public_key("not base64!"));
    // The outer base64 and the comment line are fine here, but AAAA decodes to three bytes, far
    // too few for a key.
    EXPECT_FALSE(parse_public_key(test::base64("untrusted comment: x\nAAAA\n")));
}

TEST(UpdateSignature, PackageChecks) {
    // Two independent pairs: the first is the configured key, the second makes signatures that are
    // valid but come from a different signer.
    SigningKey key, other;
    auto public_key = *parse_public_key(key.public_key());
    const std::string package = test::newer_package("1.0.6");
    const std::string good_comment = "version:1.0.6 file:pos-1.0.6.tar.gz";
    TempDir scratch;
    // Folds parsing and verification into one text, ok or the failure message, so each case below
    // also pins which check refused it. The expected version and file name are fixed here. The
    // file on disk has another name, which shows that the name is matched against the signed
    // comment and not against the path.
    auto check = [&](const std::string& signature, const std::string& bytes) -> std::string {
        auto parsed = parse_signature(signature);
        if (!parsed) return parsed.error().message;
        auto file = scratch.path() / "package.tar.gz";
        test::write_file(file, bytes);
        auto ok = verify_package(public_key, *parsed, file, "1.0.6", "pos-1.0.6.tar.gz");
        return ok ? "ok" : ok.error().message;
    };
    std::string tampered = package;
    // Flips a single bit in the middle, so the length stays the same and only the content differs.
    tampered[tampered.size() / 2] ^= 1;

    EXPECT_EQ(check(key.sign(package, good_comment), package), "ok");
    // The fields may come in either order, separated by a tab, with an additional word beside
    // them.
    EXPECT_EQ(check(key.sign(package, "file:pos-1.0.6.tar.gz\tversion:1.0.6\thashed"), package), "ok");
    EXPECT_EQ(check(key.sign(package, good_comment, true), package), "ok");  // the legacy, unhashed layout
    EXPECT_EQ(check(key.sign(package, good_comment), tampered), "the package signature does not match the update key");
    EXPECT_EQ(check(key.sign(package, good_comment, true), tampered), "the package signature does not match the update key");
    // This signature does fit the package, so the message names the key as the cause instead of
    // reporting altered content.
    EXPECT_EQ(check(other.sign(package, good_comment), package), "the package was signed with another key");
    // The signature itself is genuine here. Only the version in the signed comment stops an old
    // package from being offered under a newer number.
    EXPECT_EQ(check(key.sign(package, "version:1.0.4 file:pos-1.0.6.tar.gz"), package),
              "the package is signed as version 1.0.4, not 1.0.6");
    // A comment without a version is refused rather than taken as a match.
    EXPECT_EQ(check(key.sign(package, "timestamp:1797209580 file:pos-1.0.6.tar.gz"), package),
              "the package signature names no version");
    EXPECT_EQ(check(key.sign(package, "version:1.0.6 file:pos-1.0.4.tar.gz"), package),
              "the package signature is not for the file pos-1.0.6.tar.gz");
    EXPECT_EQ(check("", package), "the update carries no signature");

    // A trusted comment changed after signing breaks the second signature.
    auto bytes = *decode_base64(key.sign(package, "version:1.0.4 file:pos-1.0.6.tar.gz"));
    // The decoded bytes become a string so that the comment inside the .minisig text can be
    // searched and edited.
    std::string edited(bytes.begin(), bytes.end());
    // Both texts are 13 characters long, so nothing else in the file moves. The package signature
    // still fits its bytes, and only the signature that covers the comment can notice the change.
    edited.replace(edited.find("version:1.0.4"), 13, "version:1.0.6");
    EXPECT_EQ(check(test::base64(edited), package), "the signed comment of the package does not match the update key");
}

// An installation whose running copy is a small script, for unpacking checks.
struct ScriptInstall {
    // The members depend on each other in this order: the script is written into scratch, folder
    // links or copies it, and at is looked up through folder. Reordering them would use a member
    // before it is built.
    TempDir scratch;
    // The execute permission is set before InstallFolder takes the file, so the installed copy is
    // runnable as well.
    std::filesystem::path script = [this] {
        auto p = scratch.path() / "pos-headless";
        test::write_file(p, test::answering_script("1.0.5"));
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p;
    }();
    InstallFolder folder{script};
    // Found while current still points to app-1.0.5, which is the version that switch_back is
    // later expected to restore.
    Installation at = *find_installation(folder.executable());
};

TEST(UpdateInstall, FindsOnlyAnInstallationFolder) {
    ScriptInstall s;
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // symlink.
    EXPECT_EQ(s.at.root, std::filesystem::canonical(s.folder.root()));
    EXPECT_EQ(s.at.executable_name, "pos-headless");
    // The same script started from outside the layout, with no current link above it.
    auto direct = find_installation(s.script);
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().message.find("not started from an installation folder"), std::string::npos);
}

// Packages reach the installer as files, as a download leaves them.
std::filesystem::path package_file(const TempDir& dir, std::string_view bytes) {
    // The same path is reused, so a later package in the same test replaces the earlier one.
    auto path = dir.path() / "package.tar.gz";
    test::write_file(path, bytes);
    return path;
}

TEST(UpdateInstall, UnpacksBesideAndSwitchesCurrent) {
    ScriptInstall s;
    // Leftovers for the install to clear: an older version, an unpack folder and a partial
    // download. The name list further down expects them gone, with app-1.0.5 kept because it is
    // the version to switch back to.
    std::filesystem::create_directories(s.at.root / "app-1.0.3" / "share");
    std::filesystem::create_directories(s.at.root / ".unpack-abc123");
    test::write_file(s.at.root / ".package.tar.gz.Ab12Cd", "half a download");
    auto exe = install_package(s.at, package_file(s.scratch, test::newer_package("1.0.6")), "1.0.6");
    ASSERT_TRUE(exe) << exe.error().message;
    // The returned path runs through current and not through app-1.0.6, so it stays valid after
    // later switches.
    EXPECT_EQ(*exe, s.at.root / "current" / "pos-headless");
    EXPECT_EQ(s.folder.current_target(), "app-1.0.6");
    EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "app-1.0.6", "current"}));
    // Read through two links, current and the packaged latest.txt, so this also shows that a
    // harmless relative symlink is unpacked.
    EXPECT_EQ(test::read_file(s.at.root / "current/share/latest.txt"), "release 1.0.6\n");
    EXPECT_EQ(::access(exe->c_str(), X_OK), 0);
    // The previous version must keep its content, or switching back would start something else.
    EXPECT_EQ(test::read_file(s.at.root / "app-1.0.5/pos-headless"), test::answering_script("1.0.5"));
    switch_back(s.at);
    EXPECT_EQ(s.folder.current_target(), "app-1.0.5");
}

TEST(UpdateInstall, RefusesPackagesThatReachOutside) {
    ScriptInstall s;
    // The absolute-path case names this file. It lies outside the installation, so its absence is
    // checked after each case.
    auto outside = s.scratch.path() / "outside";
    using test::file_entry, test::folder_entry, test::symlink_entry, test::hardlink_entry;
    // A valid executable goes into each case except the last two, so that the refusal comes from
    // the entry under test and not from a missing program.
    auto exe = file_entry("pos-headless", test::answering_script("1.0.6"), 0755);
    // Some cases look harmless by name alone. With here pointing to the folder itself, here/..
    // reads like the package root but resolves to its parent. In the replaced-file case sub/a is
    // first a file and then a link, so a hard link to it could follow the link. The last case uses
    // the default mode 0644, which has no execute bit.
    const std::vector<std::pair<std::string, std::vector<PackageEntry>>> cases = {
        {"absolute path", {exe, file_entry(outside.string(), "x")}},
        {"climbing path", {exe, file_entry("../../outside", "x")}},
        {"climbing inside", {exe, folder_entry("sub/"), file_entry("sub/../../outside", "x")}},
        {"absolute link", {exe, symlink_entry("etc", "/etc")}},
        {"climbing link", {exe, symlink_entry("up", "../..")}},
        {"link out through a link", {exe, symlink_entry("here", "."), symlink_entry("x", "here/..")}},
        {"hard link out", {exe, hardlink_entry("h", "../../outside")}},
        {"hard link to a file not packed", {exe, hardlink_entry("h", "other")}},
        {"hard link to a file a link replaced",
         {exe, folder_entry("sub/"), file_entry("sub/a", "x"), symlink_entry("sub/a", "../x"), hardlink_entry("h", "sub/a")}},
        {"hard link to a folder", {exe, folder_entry("sub/"), hardlink_entry("h", "sub")}},
        {"hard link to a link", {exe, symlink_entry("l", "pos-headless"), hardlink_entry("h", "l")}},
        {"file given twice", {exe, file_entry("a", "1"), file_entry("a", "2")}},
        {"folder given twice", {exe, folder_entry("sub/"), folder_entry("sub/")}},
        {"device entry", {exe, test::special_entry("fifo", AE_IFIFO)}},
        {"no executable", {file_entry("readme.txt", "x")}},
        {"executable not runnable", {file_entry("pos-headless", "x")}},
    };
    for (const auto& [what, entries] : cases) {
        auto r = install_package(s.at, package_file(s.scratch, test::make_package(entries)), "1.0.6");
        EXPECT_FALSE(r) << what;
        EXPECT_EQ(s.folder.current_target(), "app-1.0.5") << what;
        EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"})) << what;
        // symlink_status does not follow links, so even a dangling link left at that path would be
        // noticed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << what;
    }
    // Broken input fails the same way: bytes that are no archive, and then a path where no file
    // exists.
    EXPECT_FALSE(install_package(s.at, package_file(s.scratch, "not a package at all"), "1.0.6"));
    EXPECT_FALSE(install_package(s.at, s.scratch.path() / "never downloaded", "1.0.6"));
    EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"}));
}

TEST(UpdateInstall, StopsPastTheUnpackLimitsAndLeavesNothing) {
    ScriptInstall s;
    using test::file_entry, test::folder_entry;
    auto exe = file_entry("pos-headless", test::answering_script("1.0.6"), 0755);
    // Limits small enough to reach with test archives. A reserve of zero keeps the real disk's
    // free space out of the picture as far as possible.
    const UnpackLimits small{.bytes = 1 << 20, .entries = 20, .reserve = 0};
    std::vector<PackageEntry> many = {exe};
    // With the executable this makes 21 entries, one more than allowed. The files are empty, so
    // the byte limit plays no part.
    for (int i = 0; i < 20; ++i) many.push_back(file_entry("f" + std::to_string(i), ""));
    struct Case {
        std::string what;
        std::vector<PackageEntry> entries;
        UnpackLimits limits;
        std::string failure;
    };
    // The first case is a single byte over. In the second each file fits alone, but 600,000 +
    // 600,000 is past 1,048,576, so the limit must hold for the sum. The last asks for the largest
    // 64-bit number as reserve, which no disk can offer.
    const Case cases[] = {
        {"one file past the bytes", {exe, file_entry("big", std::string((1 << 20) + 1, 'x'))}, small,
         "the package unpacks to more than 1048576 bytes"},
        {"files together past the bytes",
         {exe, file_entry("a", std::string(600000, 'a')), file_entry("b", std::string(600000, 'b'))}, small,
         "the package unpacks to more than 1048576 bytes"},
        {"one entry too many", many, small, "the package holds more than 20 entries"},
        {"no room left after it", {exe}, {.reserve = ~0ULL},
         "not enough free space to unpack the package: "},
    };
    for (const auto& c : cases) {
        auto r = install_package(s.at, package_file(s.scratch, test::make_package(c.entries)), "1.0.6", c.limits);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code, std::string_view("UPDATE_INSTALL_FAILED")) << c.what;
        // Only the start is compared, because the message about free space goes on with figures
        // that depend on the machine.
        EXPECT_TRUE(r.error().message.starts_with(c.failure)) << c.what << ": " << r.error().message;
        EXPECT_EQ(s.folder.current_target(), "app-1.0.5") << c.what;
        EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"})) << c.what;
    }
    // Right at the limits it installs.
    many.resize(small.entries - 1);
    // The list now holds the executable and 18 empty files, and this one makes 20. Its size is 1
    // MiB less the script, so the bytes also add up to exactly 1,048,576: reaching a limit is
    // allowed, passing it is not.
    many.push_back(file_entry("big", std::string((1 << 20) - test::answering_script("1.0.6").size(), 'x')));
    auto at_limits = install_package(s.at, package_file(s.scratch, test::make_package(many)), "1.0.6", small);
    ASSERT_TRUE(at_limits) << at_limits.error().message;
    EXPECT_EQ(s.folder.current_target(), "app-1.0.6");
    // Pins the default limits, 1 GiB and 10,000 entries, so that changing them has to be
    // deliberate.
    EXPECT_EQ(unpacked_byte_limit, 1ULL << 30);
    EXPECT_EQ(unpacked_entry_limit, 10'000u);
}

TEST(UpdateInstall, TheSizePrePassStopsAtTheEntryLimit) {
    ScriptInstall s;
    using test::file_entry;
    std::vector<PackageEntry> entries = {file_entry("pos-headless", test::answering_script("1.0.6"), 0755)};
    // Together with the executable these are 21 entries, so the limit of 20 is passed before the
    // large file's header comes up.
    for (int i = 0; i < 20; ++i) entries.push_back(file_entry("empty-" + std::to_string(i), ""));
    // Past the entry limit: a header whose size alone is past the byte limit, so a pre-pass that read it would say so.
    entries.push_back(file_entry("past-the-limit.bin", std::string((1 << 20) + 1, 'x')));
    int space_asked = 0;
    // Stands in for the disk query: it counts the calls and reports 1 TiB free, so lack of room
    // can never be the reason for a refusal.
    const UnpackLimits small{.bytes = 1 << 20, .entries = 20, .reserve = 0,
                             .free_space = [&](const std::filesystem::path&) -> Result<std::uint64_t> {
                                 ++space_asked;
                                 return std::uint64_t{1} << 40;
                             }};
    auto r = install_package(s.at, package_file(s.scratch, test::make_package(entries)), "1.0.6", small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::string_view("UPDATE_INSTALL_FAILED"));
    EXPECT_EQ(r.error().message, "the package holds more than 20 entries");
    // Refused by the headers alone: neither the room nor the unpack was reached.
    EXPECT_EQ(space_asked, 0);
    EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"}));
}

// A small disk: it holds `capacity` bytes, and another writer (the database, say) takes
// `others` bytes for every byte the unpack writes. Every reading is kept.
struct SmallDisk {
    std::filesystem::path root;
    std::uint64_t capacity;
    std::uint64_t others = 0;
    std::vector<std::uint64_t> readings;
    // Bytes already there when the disk is set up, so that only growth counts as used. It is
    // computed from root, which must therefore be declared earlier.
    std::uint64_t before = written();

    std::uint64_t written() const {
        // Sums regular files only. Symlinks are skipped, and the iterator does not enter linked
        // folders, so the version behind current is not counted twice.
        std::uint64_t total = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
        return total;
    }
    FreeSpace source() {
        // The function captures this, so the disk must stay in place and outlive the limits that
        // hold the function.
        return [this](const std::filesystem::path& folder) -> Result<std::uint64_t> {
            // The question must concern a folder in the installation, since that is where the
            // bytes go. rfind from position 0 tests for a common start.
            EXPECT_EQ(std::filesystem::canonical(folder).string().rfind(std::filesystem::canonical(root).string(), 0), 0u);
            // With others at 1, each unpacked byte costs two: after 1 MiB of unpacking the disk
            // has lost 2 MiB.
            std::uint64_t used = (written() - before) * (1 + others);
            // Stops at zero, because the unsigned subtraction would otherwise wrap round to a huge
            // amount of free space.
            readings.push_back(used < capacity ? capacity - used : 0);
            return readings.back();
        };
    }
};

TEST(UpdateInstall, TheRoomIsCheckedBeforeUnpackingAndTheUnpackStopsAtTheReserve) {
    using test::file_entry;
    const auto script = test::answering_script("1.0.6");
    // files is the exact number of bytes the package unpacks to, so files + reserve is the
    // smallest disk that can take it.
    const std::uint64_t data = 4 << 20, reserve = 1 << 20, files = data + script.size();
    const std::vector<PackageEntry> entries = {file_entry("pos-headless", script, 0755),
                                               file_entry("share/data.bin", std::string(data, 'x'))};
    struct Case {
        std::string what;
        std::uint64_t capacity;
        std::uint64_t others;
        std::string failure;  // empty: installs
    };
    // The second disk passes the first check with 1 MiB to spare. Free space then falls twice as
    // fast as the unpack writes, so it drops under the 1 MiB reserve after a little more than 2.5
    // MiB, well before the 4 MiB file is complete.
    const Case cases[] = {
        {"exactly enough", files + reserve, 0, ""},
        {"another writer fills the disk meanwhile", files + reserve + (1 << 20), 1,
         "not enough free space while unpacking the package: "},
    };
    for (const auto& c : cases) {
        // A new installation for each case, because the first one succeeds and moves current.
        ScriptInstall s;
        SmallDisk disk{.root = s.at.root, .capacity = c.capacity, .others = c.others};
        UnpackLimits limits{.reserve = reserve, .free_space = disk.source()};
        auto r = install_package(s.at, package_file(s.scratch, test::make_package(entries)), "1.0.6", limits);
        ASSERT_FALSE(disk.readings.empty()) << c.what;
        if (c.failure.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(s.folder.current_target(), "app-1.0.6") << c.what;
            // A last reading equal to the reserve shows that the complete package was on the disk
            // by then and that landing exactly on the reserve is accepted.
            EXPECT_EQ(disk.readings.back(), reserve) << c.what;
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().message.starts_with(c.failure)) << c.what << ": " << r.error().message;
        EXPECT_EQ(s.folder.current_target(), "app-1.0.5") << c.what;
        EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"})) << c.what;
        // It stopped at the first reading under the reserve; before it, every one kept it.
        EXPECT_LT(disk.readings.back(), reserve) << c.what;
        for (std::size_t i = 0; i + 1 < disk.readings.size(); ++i) EXPECT_GE(disk.readings[i], reserve) << c.what;
    }
    // Refused before a byte was written: the one reading saw the whole disk.
    ScriptInstall s;
    // One byte less than the smallest disk that works in the table above.
    SmallDisk disk{.root = s.at.root, .capacity = files + reserve - 1};
    UnpackLimits limits{.reserve = reserve, .free_space = disk.source()};
    auto short_by_one = install_package(s.at, package_file(s.scratch, test::make_package(entries)), "1.0.6", limits);
    ASSERT_FALSE(short_by_one);
    // Compared in full here, since the simulated disk makes both figures known.
    EXPECT_EQ(short_by_one.error().message, "not enough free space to unpack the package: " +
                                                std::to_string(files + reserve - 1) + " bytes free, " +
                                                std::to_string(files + reserve) + " needed");
    EXPECT_EQ(disk.readings, (std::vector<std::uint64_t>{files + reserve - 1}));
    EXPECT_EQ(s.folder.names(), (std::vector<std::string>{"app-1.0.5", "current"}));
}

}  // namespace
}  // namespace qpos
