// The embedded web assets: an immutable table from URL path to the
// brotli-compressed bytes, fixed at build time.
//
// The table is sorted by key (the build tool guarantees it), so a lookup is a
// binary search. Entries point into static storage: an AssetTable is a view
// and may be copied and used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;  // without the leading "/", e.g. "index.html"
  const std::uint8_t* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

struct Asset {
  std::string key;  // the key that answered (decides the content type)
  std::string bytes;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> sorted) : entries_(sorted) {}

  const AssetEntry* find(std::string_view key) const;

  // The asset for a request path: drops the leading and a trailing "/", maps
  // "" to "index.html", then tries the key, key + ".html", key +
  // "/index.html" and last "index.html". nullopt only when none exists or
  // the bytes do not decompress.
  std::optional<Asset> resolve(std::string_view request_path) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
};

// Brotli-decompresses one entry; nullopt on corrupt data or a size mismatch.
std::optional<std::string> decompress(const AssetEntry& entry);

}  // namespace shell
