// The embedded front-end files that the app scheme serves to the main page. The table is built
// into the executable; `find_asset` decodes one entry by its request path ("/index.html").
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velkor::platform {

struct Asset {
  std::string bytes;         // the file's decoded bytes
  std::string content_type;  // e.g. "text/html", "text/javascript", "font/woff2"
};

// The entry for a request path (always starting with "/"), or nullopt for an unknown path.
std::optional<Asset> find_asset(std::string_view path);

// Content type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

}  // namespace velkor::platform
