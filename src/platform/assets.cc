#include "platform/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace velkor::platform {
namespace generated {
extern const Asset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

std::span<const Asset> all_assets() { return {generated::kAssets, generated::kAssetCount}; }

const Asset* find_asset(std::string_view path) {
  for (const Asset& a : all_assets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::string decode_asset(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return {};
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.brotli.data());
  std::size_t avail_in = asset.brotli.size();
  char buffer[64 * 1024];
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return {};  // error, or a stream that ends early
  }
}

}  // namespace velkor::platform
