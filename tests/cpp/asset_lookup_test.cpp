// The asset table's lookup and fallbacks, over a small table compressed the
// way the build step does it.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/content_type.h"

namespace {

// Compresses each file the way the build step does and keeps the keys, raw bytes and compressed
// bytes alive. The entries point into those strings, so the Fixture must outlive any table made
// from it.
struct Fixture {
  std::vector<std::string> keys, raws, packed;
  std::vector<shell::AssetEntry> entries;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // The keys are sorted as the build step sorts them, since lookup relies on sorted order.
    std::sort(files.begin(), files.end());
    for (auto& [k, raw] : files) {
      // The compressor's return value is not checked, so a failure would only show up as a lookup
      // test failing.
      std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
      std::size_t n = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                            reinterpret_cast<const uint8_t*>(raw.data()), &n,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      keys.push_back(k);
      raws.push_back(raw);
      packed.push_back(out);
    }
    // Entries are built in a second loop, after `packed` stops growing. A push_back that
    // reallocates could move short strings' bytes and leave earlier pointers dangling.
    for (std::size_t i = 0; i < keys.size(); ++i)
      entries.push_back({keys[i], reinterpret_cast<const uint8_t*>(packed[i].data()), packed[i].size(),
                         raws[i].size()});
  }
  shell::AssetTable table() const { return shell::AssetTable(entries); }
};

const Fixture& site() {
  // Built once and kept for the whole run, because tables made from it point into its strings. The
  // PNG bytes carry NULs, so their length of 10 is given explicitly.
  static const Fixture f({
      {"index.html", "<div id=\"app\"></div>"},
      {"assets/index-abc.js", std::string(5000, 'x') + "export{}"},
      {"assets/index-abc.css", "body{}"},
      {"assets/logo-123.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"about.html", "about"},
      {"docs/index.html", "docs"},
  });
  return f;
}

TEST(AssetLookup, ResolvesKeysAndEveryFallback) {
  auto table = site().table();
  struct Case {
    const char* request;
    const char* key;  // the entry that answers
  } cases[] = {
      {"/index.html", "index.html"},
      {"index.html", "index.html"},
      {"/", "index.html"},
      {"", "index.html"},
      {"/assets/index-abc.js", "assets/index-abc.js"},
      {"/assets/index-abc.css/", "assets/index-abc.css"},  // trailing "/" dropped
      {"/about", "about.html"},                            // + ".html"
      {"/docs", "docs/index.html"},                        // + "/index.html"
      {"/docs/", "docs/index.html"},
      {"/favicon.ico", "index.html"},  // unknown: the index page
      {"/sessions", "index.html"},
      {"/editor/deep/route", "index.html"},
      {"/ASSETS/INDEX-ABC.JS", "index.html"},  // keys are case-sensitive
  };
  for (const auto& c : cases) {
    auto asset = table.resolve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->key, c.key) << c.request;
  }
}

TEST(AssetLookup, DecompressesTheExactBytes) {
  auto table = site().table();
  for (std::size_t i = 0; i < site().keys.size(); ++i) {
    // Each stored key is requested in path form, with a leading "/".
    auto asset = table.resolve("/" + site().keys[i]);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, site().raws[i]) << site().keys[i];
  }
}

TEST(AssetLookup, FindsEveryKeyOfALargerSortedTable) {
  std::vector<std::pair<std::string, std::string>> files;
  // 7919 shares no factor with 1000, so the 200 values of i*7919 % 1000 are distinct. For example,
  // i=1 gives "f/919" and i=2 gives "f/838", which yields unique keys in a scrambled order.
  for (int i = 0; i < 200; ++i) files.push_back({"f/" + std::to_string(i * 7919 % 1000), std::to_string(i)});
  Fixture f(files);
  auto table = f.table();
  for (auto& key : f.keys) EXPECT_NE(table.find(key), nullptr) << key;
  // "f/" is a prefix of every key but is not a key itself, and "f/1000" lies past the largest key,
  // "f/999".
  EXPECT_EQ(table.find("f/"), nullptr);
  EXPECT_EQ(table.find("f/1000"), nullptr);
}

TEST(AssetLookup, NoIndexPageMeansNoAnswer) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"assets/a.js", "a"}});
  // Without an "index.html" entry there is no page to fall back to, so an unknown path gets
  // nothing.
  EXPECT_FALSE(f.table().resolve("/missing"));
  // A default-constructed table is empty.
  EXPECT_FALSE(shell::AssetTable().resolve("/"));
}

TEST(AssetLookup, CorruptBytesAreRefusedNotServed) {
  const std::string junk = "not brotli at all";
  shell::AssetEntry entries[] = {
      {"index.html", reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), 100}};
  // A raw_size of 100 with bytes that are not brotli makes decompression fail, so resolve returns
  // nothing instead of the junk.
  EXPECT_FALSE(shell::AssetTable(entries).resolve("/"));
  // A size that does not match what was stored.
  const auto& good = site().entries[0];
  shell::AssetEntry wrong = good;
  // The compressed bytes are valid, but a raw size that is one too large must still make
  // decompress fail.
  wrong.raw_size += 1;
  EXPECT_FALSE(shell::decompress(wrong));
}

TEST(ContentType, ChosenFromTheFileName) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},       {"assets/index-abc.js", "text/javascript"},
      {"assets/index-abc.css", "text/css"}, {"assets/logo-123.png", "image/png"},
      {"a/b.SVG", "image/svg+xml"},      {"font.woff2", "font/woff2"},
      {"data.json", "application/json"}, {"noext", "application/octet-stream"},
      {"dir.v1/noext", "application/octet-stream"}, {"x.unknown", "application/octet-stream"},
  };
  // Extensions match without regard to case ("SVG"), and a dot in a directory name does not count
  // as an extension.
  for (const auto& c : cases) EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;
}

}  // namespace
