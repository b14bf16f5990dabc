// Hands the web processes started from here on the fontconfig configuration that answers the
// other platforms' interface font names with this system's faces (platform/font_stand_ins.h).
#pragma once
#include <filesystem>

namespace velkor::platform::gtk {

// Looks up this system's sans, Chinese sans and monospace faces, writes the configuration to file
// (in a folder private to the user) and sets FONTCONFIG_FILE to it. Without a base configuration, or
// when the file cannot be written, the environment stays as it was (the page then looks the
// same, only the first screen takes longer). Called before any thread that reads the environment
// exists.
void stand_in_page_fonts(const std::filesystem::path& file);

}  // namespace velkor::platform::gtk
