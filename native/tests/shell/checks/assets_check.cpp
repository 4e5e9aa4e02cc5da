// The asset table as asset-pack builds it, here from the fixture page.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace qpos::shell {
namespace {

// Gives the bytes unchanged. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The caller of unpack_asset supplies the room, so the buffer is sized from original_size first. A
// failed unpack is recorded as a test failure, yet the buffer is still returned.
std::string unpacked(const PackedAsset& a) {
    std::string out(a.original_size, '\0');
    EXPECT_TRUE(unpack_asset(a, {reinterpret_cast<unsigned char*>(out.data()), out.size()}).has_value());
    return out;
}

TEST(ShellAssets, EveryFileOfTheFolderIsPackedAndRoundTrips) {
    const std::filesystem::path root = QPOS_FIXTURE_PAGE;
    std::vector<std::string> on_disk;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) on_disk.push_back("/" + std::filesystem::relative(e.path(), root).generic_string());
    // Directory iteration has no fixed order. The table is compared index by index, so its entries
    // must be sorted by path too.
    std::sort(on_disk.begin(), on_disk.end());

    auto table = packed_assets();
    // Stops the test on a mismatch, which keeps on_disk[i] within bounds below.
    ASSERT_EQ(table.size(), on_disk.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].path, on_disk[i]);
        // substr(1) drops the leading slash: joining root with an absolute path would discard
        // root.
        EXPECT_EQ(unpacked(table[i]), read_file(root / on_disk[i].substr(1))) << on_disk[i];
    }
}

// An exact path wins. Without one, a last segment with no extension, as in /sale/checkout or after
// a trailing slash, gets /index.html for the page to route, while a missing .js gives null instead
// of a page in place of a script.
TEST(ShellAssets, LookupByPath) {
    auto table = packed_assets();
    struct Case {
        const char* request;
        const char* found;  // null: nothing
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/fixture-app.js", "/assets/fixture-app.js"},
        {"/assets/fixture%2Dapp.js", "/assets/fixture-app.js"},  // percent escapes decoded
        {"/sale/checkout", "/index.html"},                       // a route of the page
        {"/assets/missing.js", nullptr},
        {"/assets/fixture-app.js/", "/index.html"},
        {"/../index.html", nullptr},
        {"/ASSETS/fixture-app.js", nullptr},                     // exact, case-sensitive
    };
    for (auto& c : cases) {
        const PackedAsset* hit = find_asset(table, c.request);
        // A miss becomes an empty string on both sides. Table paths start with a slash, so a miss
        // can't pass for a hit.
        EXPECT_EQ(hit ? std::string(hit->path) : "", c.found ? c.found : "") << c.request;
    }
}

TEST(ShellAssets, CorruptDataIsAnErrorNotACrash) {
    static const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The entry claims 100 bytes and the buffer below has exactly 100, so the refusal must come
    // from the data and not from a buffer of the wrong size.
    PackedAsset bad{"/x.js", junk, sizeof junk, 100};
    std::string out(100, '\0');
    auto r = unpack_asset(bad, {reinterpret_cast<unsigned char*>(out.data()), out.size()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ASSET_CORRUPT);
    // A table entry that claims the wrong size is refused as well.
    const PackedAsset& real = packed_assets().front();
    // Works on a copy with the same packed data. If the real size is 500, the copy claims 501 and
    // gets a 501-byte buffer, so the data ends one byte short of the claim.
    PackedAsset wrong = real;
    wrong.original_size = real.original_size + 1;
    std::string bigger(wrong.original_size, '\0');
    EXPECT_FALSE(unpack_asset(wrong, {reinterpret_cast<unsigned char*>(bigger.data()), bigger.size()}).has_value());
}

// The extension decides, whatever its case, so /LOGO.PNG is a PNG. Only the last segment counts:
// the dot in /dir.d/file belongs to the folder. Unknown or absent extensions give
// application/octet-stream.
TEST(ShellAssets, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CIWpmcBa.js", "text/javascript; charset=utf-8"},
        {"/assets/index-B_YKWiTc.css", "text/css; charset=utf-8"},
        {"/assets/lexend-latin-wght-normal-ci0D1wrL.woff2", "font/woff2"},
        {"/assets/quillmere-logo-B5I_TzXL.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/assets/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/archive.bin", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace qpos::shell
