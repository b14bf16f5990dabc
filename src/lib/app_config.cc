/*
 * Builds the AppConfig from the JSON text and icon bytes embedded in the executable. Every
 * failure, from parsing, a missing key, a wrong type or an empty icon, becomes one text that
 * begins "application configuration:".
 */
#include "lib/app_config.h"

#include "core/json.h"
#include "embedded/config.h"

namespace velkor {

// at() and get<> throw on a missing key or a wrong type, and the catch below turns that into the
// failure text. Only minWidth and minHeight may be absent. The version comes from the build's
// macro, not from the JSON.
Result<AppConfig> parse_app_config(std::string_view json_text, std::string_view icon_png) {
  auto doc = parse_json(json_text);
  if (!doc) return fail("application configuration: " + doc.error());
  try {
    AppConfig c;
    c.product_name = doc->at("productName").get<std::string>();
    c.identifier = doc->at("identifier").get<std::string>();
    c.version = VELKOR_VERSION;
    const Json& w = doc->at("mainWindow");
    c.main_window.label = w.at("label").get<std::string>();
    c.main_window.url = w.at("url").get<std::string>();
    c.main_window.title = w.at("title").get<std::string>();
    c.main_window.width = w.at("width").get<int>();
    c.main_window.height = w.at("height").get<int>();
    if (w.contains("minWidth")) c.main_window.min_width = w.at("minWidth").get<int>();
    if (w.contains("minHeight")) c.main_window.min_height = w.at("minHeight").get<int>();
    if (icon_png.empty()) return fail("application configuration: no default window icon");
    c.icon_png = std::string(icon_png);
    return c;
  } catch (const std::exception& e) {
    return fail(std::string("application configuration: ") + e.what());
  }
}

// Passes the embedded blobs as they are, so only malformed embedded content can make this fail.
Result<AppConfig> load_app_config() {
  return parse_app_config(embedded::config::app_json, embedded::config::_32x32_png);
}

}  // namespace velkor
