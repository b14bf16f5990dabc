// The application configuration carried inside the executable (config/app.json and the default
// window icon): identity, the main window, the icon.
#pragma once
#include <string>

#include "core/result.h"
#include "platform/app.h"

namespace velkor {

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string version;  // the one version source: the build's project version
  platform::WindowSpec main_window;
  std::string icon_png;  // 32 x 32 RGBA PNG
};

// Reads the embedded configuration. Fails only when the embedded text is malformed.
Result<AppConfig> load_app_config();

// Reads a configuration from its JSON text and icon bytes.
Result<AppConfig> parse_app_config(std::string_view json_text, std::string_view icon_png);

}  // namespace velkor
