// The embedded front-end files that the app scheme serves to the main page: the front-end build
// (dist/), each file stored Brotli-compressed in a table generated at build time
// (tools/gen-asset-table.mjs) and keyed by its request path ("/index.html", "/assets/…",
// "/fonts/…"). `find_asset` decodes one entry by its request path.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::platform {

struct Asset {
  std::string bytes;         // the file's decoded bytes
  std::string content_type;  // "text/html", "text/javascript" or "font/woff2"
};

// The entry for a request path (always starting with "/"), or nullopt for an unknown path. Only
// exact paths match: no query, no normalisation.
std::optional<Asset> find_asset(std::string_view path);

// Content type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

// One row of the generated table, still compressed.
struct EmbeddedAsset {
  std::string_view path, mime;
  std::string_view brotli;
};

// Every row of the table, in build order.
std::span<const EmbeddedAsset> embedded_assets();

// A row's bytes, decompressed; a damaged stream gives nullopt.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

}  // namespace velkor::platform
