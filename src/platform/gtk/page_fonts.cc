#include "platform/gtk/page_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fs.h"
#include "platform/font_stand_ins.h"

namespace velkor::platform::gtk {
namespace {

// The family fontconfig picks for the pattern, if that face has the character (0: any face).
std::string face_for(const char* pattern_text, FcChar32 must_have) {
  std::string family;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
  if (!pattern) return family;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    FcCharSet* chars = nullptr;
    bool covers = !must_have || (FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                                 FcCharSetHasChar(chars, must_have));
    if (covers && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) family = reinterpret_cast<char*>(name);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

}  // namespace

void stand_in_page_fonts(const std::filesystem::path& file) {
  // The configuration fontconfig would read: the user's FONTCONFIG_FILE resolved as fontconfig
  // resolves it (a bare name is looked up in its configuration folder), else the system's; none
  // when that file does not exist.
  // The start after an update is this application's own: it inherits the variable naming this
  // file, which must not include itself.
  if (const char* inherited = std::getenv("FONTCONFIG_FILE"); inherited && file == std::filesystem::path(inherited))
    ::unsetenv("FONTCONFIG_FILE");
  std::string base;
  if (FcChar8* found = FcConfigFilename(nullptr)) {
    base = reinterpret_cast<char*>(found);
    FcStrFree(found);
  }
  if (base.empty() || file == std::filesystem::path(base)) return;
  SystemFaces faces{face_for("sans-serif", 0), face_for("sans-serif:lang=zh-cn", 0x4E2D), face_for("monospace", 0)};
  if (auto r = write_file(file, font_stand_in_config(base, faces)); !r) {
    std::fprintf(stderr, "[velkor] page fonts: %s\n", r.error().c_str());
    return;
  }
  ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
}

}  // namespace velkor::platform::gtk
