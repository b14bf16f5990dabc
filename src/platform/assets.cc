/*
 * Finds a request path by a linear scan of the build-time table, then streams that row's Brotli
 * bytes through a fresh decoder into a string; nothing is cached, so each lookup decodes again.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace velkor::platform {
namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

std::span<const EmbeddedAsset> embedded_assets() { return {generated::kAssets, generated::kAssetCount}; }

std::optional<std::string> decode_asset(const EmbeddedAsset& asset) {
  // The unique_ptr's deleter frees the decoder on every return path, the failing ones included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.brotli.data());
  std::size_t avail_in = asset.brotli.size();
  // Output drains 64 KiB per turn: a 200 KiB file takes four turns (64, 64, 64, then 8).
  char buffer[64 * 1024];
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is checked, so the last partial buffer is kept when decoding
    // succeeds.
    out.append(buffer, sizeof buffer - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // damaged or cut short
  }
}

std::optional<Asset> find_asset(std::string_view path) {
  for (const EmbeddedAsset& a : embedded_assets()) {
    // Exact comparison; the first matching row decides, and if it fails to decode the search ends
    // there.
    if (a.path != path) continue;
    auto bytes = decode_asset(a);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), std::string(a.mime)};
  }
  return std::nullopt;
}

}  // namespace velkor::platform
