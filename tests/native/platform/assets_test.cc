/*
 * Checks the table of embedded front-end files against the build output under
 * VELKOR_BINARY_DIR/dist. Every expected path must be found with its content type, and its decoded
 * bytes must equal the built file. Lookups match only exact paths, and a truncated or non-Brotli
 * stream decodes to nullopt. read_dist and built_chunks read the dist folder directly, so the
 * front end must be built before these tests run.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velkor::platform {
namespace {

// relative_path() drops the leading slash of a table path, so "/index.html" joins as
// dist/index.html instead of replacing the base. A file that cannot be opened yields an empty
// string, which the caller treats as a failure.
std::string read_dist(std::string_view path) {
  std::ifstream in(std::filesystem::path(VELKOR_BINARY_DIR) / "dist" / std::filesystem::path(path).relative_path(),
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The chunks of the front-end build: dist/assets/chunk-*.js, named by their content.
std::vector<std::string> built_chunks() {
  std::vector<std::string> chunks;
  // The directory order is unspecified. That does not matter here, because each chunk is checked
  // by lookup, not by position.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(VELKOR_BINARY_DIR) / "dist" / "assets")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("chunk-") && name.ends_with(".js")) chunks.push_back("/assets/" + name);
  }
  return chunks;
}

TEST(AssetTable, HoldsTheTenFixedFilesAndTheChunksAndEachDecodesToTheBuiltBytes) {
  std::vector<std::pair<std::string, std::string_view>> want = {
      {"/index.html", "text/html"},
      {"/assets/index-BVkTJMUD.js", "text/javascript"},
      {"/assets/pdf-BoGfJeB6.js", "text/javascript"},
      {"/assets/pdf.worker.min-CRfWGgPG.js", "text/javascript"},
      {"/assets/pdf.worker.min-Blrw_y6h.js", "text/javascript"},
      {"/fonts/Geist-Regular.woff2", "font/woff2"},
      {"/fonts/Geist-Medium.woff2", "font/woff2"},
      {"/fonts/Geist-Bold.woff2", "font/woff2"},
      {"/fonts/GeistMono-Regular.woff2", "font/woff2"},
      {"/fonts/GeistMono-Medium.woff2", "font/woff2"},
  };
  const auto chunks = built_chunks();
  ASSERT_FALSE(chunks.empty()) << "the features that load later are chunks of their own";
  for (const auto& c : chunks) want.emplace_back(c, "text/javascript");
  // Together with the per-path lookups below, this size check shows the table holds exactly these
  // entries and no others. For example, 10 fixed files plus 3 chunks need 13 entries.
  ASSERT_EQ(embedded_assets().size(), want.size());
  for (const auto& [path, mime] : want) {
    SCOPED_TRACE(path);
    const auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, mime);
    const std::string expected = read_dist(path);
    // An empty expected file means dist was not built. Without this check, a broken decode could
    // pass against empty bytes.
    ASSERT_FALSE(expected.empty()) << "dist/ is built before the table";
    EXPECT_EQ(asset->bytes, expected);
  }
}

TEST(AssetTable, LooksUpExactPathsOnly) {
  // Each spelling differs from a stored key only by case, a query string, a missing or extra
  // slash, or a dot segment. find_asset must therefore compare whole paths without normalising
  // them.
  for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/assets/", "/../index.html"}) {
    EXPECT_FALSE(find_asset(path).has_value()) << path;
  }
}

TEST(AssetTable, ADamagedStreamDecodesToNothing) {
  // Entry 0 is taken to be /index.html, since the last check compares its decoded bytes with that
  // built file.
  const EmbeddedAsset& page = embedded_assets()[0];
  EmbeddedAsset cut = page;
  // Halving the compressed stream cuts it mid-stream, so the decoder has to report failure rather
  // than return a partial prefix.
  cut.brotli = cut.brotli.substr(0, cut.brotli.size() / 2);
  EXPECT_EQ(decode_asset(cut), std::nullopt);
  // The fields are given as path, content type, then the compressed bytes.
  EmbeddedAsset garbage{"/x", "text/html", "\xff\xff\xff\xff not brotli"};
  EXPECT_EQ(decode_asset(garbage), std::nullopt);
  EXPECT_EQ(decode_asset(page), read_dist("/index.html"));
}

}  // namespace
}  // namespace velkor::platform
