#include "platform/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velkor::platform {
namespace {

std::string read_dist(std::string_view path) {
  std::ifstream in(std::filesystem::path(VELKOR_BINARY_DIR) / "dist" / std::filesystem::path(path).relative_path(),
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, HoldsExactlyTheTenFilesAndEachDecodesToTheBuiltBytes) {
  const struct {
    std::string_view path, mime;
  } want[] = {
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
  ASSERT_EQ(embedded_assets().size(), std::size(want));
  for (const auto& w : want) {
    SCOPED_TRACE(std::string(w.path));
    const auto asset = find_asset(w.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, w.mime);
    const std::string expected = read_dist(w.path);
    ASSERT_FALSE(expected.empty()) << "dist/ is built before the table";
    EXPECT_EQ(asset->bytes, expected);
  }
}

TEST(AssetTable, LooksUpExactPathsOnly) {
  for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/assets/", "/../index.html"}) {
    EXPECT_FALSE(find_asset(path).has_value()) << path;
  }
}

TEST(AssetTable, ADamagedStreamDecodesToNothing) {
  const EmbeddedAsset& page = embedded_assets()[0];
  EmbeddedAsset cut = page;
  cut.brotli = cut.brotli.substr(0, cut.brotli.size() / 2);
  EXPECT_EQ(decode_asset(cut), std::nullopt);
  EmbeddedAsset garbage{"/x", "text/html", "\xff\xff\xff\xff not brotli"};
  EXPECT_EQ(decode_asset(garbage), std::nullopt);
  EXPECT_EQ(decode_asset(page), read_dist("/index.html"));
}

}  // namespace
}  // namespace velkor::platform
