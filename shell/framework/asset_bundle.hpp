#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// One file of the web application, Brotli-compressed at build time.
struct AssetEntry {
    std::string_view path;  // "/panel.html"
    std::size_t offset;     // into the compressed blob
    std::size_t compressed_size;
    std::size_t original_size;
};

std::span<const AssetEntry> asset_table();
const std::uint8_t* asset_blob();

const AssetEntry* find_asset(std::string_view path);
// Decompressed bytes of the entry; nullopt when the path is not in the bundle or the entry
// does not decompress to its recorded size.
std::optional<std::string> load_asset(std::string_view path);

// Content type by file ending, with a charset for text kinds.
std::string content_type_for(std::string_view path);

}  // namespace fw
