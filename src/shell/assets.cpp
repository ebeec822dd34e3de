/*
 * Looks up and unpacks the embedded assets. find() binary-searches the sorted entries, resolve()
 * normalises a request path and tries its fallbacks through find(), and decompress() turns the
 * chosen entry into bytes.
 */
#include "shell/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound returns the first key not less than the one sought, so the key still has to be
  // compared for equality.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<Asset> AssetTable::resolve(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = path.empty() ? "index.html" : std::string(path);

  const AssetEntry* hit = find(key);
  if (!hit) hit = find(key + ".html");
  if (!hit) hit = find(key + "/index.html");
  if (!hit) hit = find("index.html");
  if (!hit) return std::nullopt;

  auto bytes = decompress(*hit);
  if (!bytes) return std::nullopt;
  return Asset{std::string(hit->key), std::move(*bytes)};
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.raw_size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(entry.size, entry.data, &out_size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // The size check also refuses data that decodes to a length other than the one the table
  // records.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size) return std::nullopt;
  return out;
}

}  // namespace shell
