/*
 * Finds the built-in file for a request path, decompresses it and names its content type.
 * find_asset returns an entry of the table, whose original_size tells the caller how large a
 * buffer unpack_asset needs. content_type_for looks only at the path's ending, so it should get
 * the found entry's path: for a route such as "/orders" the request path has no extension, while
 * the entry is "/index.html".
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace qpos::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after the percent sign. A cut or malformed escape such as "%2"
        // or "%zz" is copied as it stands. Decoding is done once: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const PackedAsset* exact(std::span<const PackedAsset> table, std::string_view path) {
    // A binary search, so the table must be sorted by path in the byte order that string_view
    // compares with.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const PackedAsset& a, std::string_view p) { return a.path < p; });
    return it != table.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

const PackedAsset* find_asset(std::span<const PackedAsset> table, std::string_view request_path) {
    std::string path = percent_decoded(request_path);
    if (path.empty() || path == "/") path = "/index.html";
    if (auto hit = exact(table, path)) return hit;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken. Only
    // this last part is tested for a dot: "/v1.2/orders" gets the page, while a missing
    // "/assets/a.js" gets null rather than HTML in place of a script.
    auto last = path.substr(path.rfind('/') + 1);
    if (last.find('.') == std::string::npos) return exact(table, "/index.html");
    return nullptr;
}

Result<void> unpack_asset(const PackedAsset& asset, std::span<unsigned char> out) {
    std::size_t size = out.size();
    // The decoder reads size as the room in out and overwrites it with the length it wrote. The
    // last test therefore catches data that decompresses well but comes out shorter than recorded.
    if (size != asset.original_size ||
        BrotliDecoderDecompress(asset.size, asset.data, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
        return fail(ASSET_CORRUPT, "the built-in copy of " + std::string(asset.path) + " cannot be decompressed");
    return {};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched in the file name alone, so a dot in a folder name does not count. The last dot
    // decides: "app.min.JS" gives ".JS", which is lowered to ".js" to match the table.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace qpos::shell
