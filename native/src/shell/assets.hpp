#pragma once
// The front end compiled into the executable: each file Brotli-compressed at
// build time (tools/asset-pack), looked up by path, decompressed when served.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "bridge/error.hpp"

namespace qpos::shell {

struct PackedAsset {
    std::string_view path;  // "/index.html", "/assets/index-<hash>.js"
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

// The generated table, sorted by path.
std::span<const PackedAsset> packed_assets();

inline constexpr std::string_view ASSET_CORRUPT = "ASSET_CORRUPT";

// The entry for a request path: "/" is the page document, percent escapes are
// decoded, and an extension-less path the table lacks is a route of the
// single-page app, so it gets the document too. Null when nothing matches.
const PackedAsset* find_asset(std::span<const PackedAsset> table, std::string_view request_path);

// Decompresses into `out`, which must hold original_size bytes.
Result<void> unpack_asset(const PackedAsset& asset, std::span<unsigned char> out);

// The Content-Type a file is served with, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace qpos::shell
