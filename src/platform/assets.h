// The front end's files, embedded into the executable Brotli-compressed and keyed by request path
// ("/index.html", "/assets/…", "/fonts/…"). The app scheme looks a request up here and serves the
// decoded bytes with the entry's content type.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velkor::platform {

struct Asset {
  std::string_view path, mime;
  std::string_view brotli;
};

// The entry for exactly this path, or nullptr.
const Asset* find_asset(std::string_view path);

// The entry's bytes, decompressed. The table is built from valid streams, so this cannot fail for
// a table entry; a damaged stream gives an empty text.
std::string decode_asset(const Asset& asset);

// Every entry, in table order.
std::span<const Asset> all_assets();

}  // namespace velkor::platform
