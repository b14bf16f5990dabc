/*
 * Maps a file name's last extension, compared case-insensitively, to a MIME type from a fixed
 * table, falling back to application/octet-stream.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "platform/assets.h"

namespace velkor::platform {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"txt", "text/plain"},         {"md", "text/plain"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},          {"webp", "image/webp"},
      {"bmp", "image/bmp"},         {"ico", "image/x-icon"},       {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"pdf", "application/pdf"},    {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},         {"mov", "video/quicktime"},    {"mp3", "audio/mpeg"},
  }};
  // Only the last path segment is examined, so a dot in a directory name ("/a.b/file") gives no
  // extension.
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot picks the extension: "app.min.JS" gives "JS", lowered to "js", hence
  // "text/javascript"; a name ending in a dot gives an empty extension, which matches no row.
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The unsigned char parameter keeps tolower away from negative char values, which it may not be
  // given.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace velkor::platform
