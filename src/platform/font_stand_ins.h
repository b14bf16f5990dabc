// The page's font stacks name the interface faces of the platforms it was designed on ("Segoe UI",
// "PingFang SC", "Menlo", ...). None of them exists on this system, and the web engine pays for
// each missing name at every size and weight it lays out: fontconfig expands the name with the
// system's hundred default families, the engine weighs each of them before it accepts or refuses
// the face it is given, and the Chinese text then goes through a lookup per character. The
// desktop layer therefore hands its web processes a fontconfig configuration that answers each of
// these names with this system's face of the same kind and nothing else, so that the first lookup
// settles it. The page looks the same: the names stand in for the faces the stacks fall back to
// anyway.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace velkor::platform {

enum class FontKind { Sans, CjkSans, Mono };

struct FontStandIn {
  std::string_view name;
  FontKind kind;
};

// Every name in the page's stacks that only other platforms have, with the kind of face it is.
std::span<const FontStandIn> page_font_stand_ins();

// This system's face for each kind (a family name); an empty one leaves that kind's names as
// they are.
struct SystemFaces {
  std::string sans, cjk_sans, mono;
};

// The configuration: the base configuration (the one fontconfig would otherwise read) included
// first, then for every mapped name a rule that makes a pattern asking first for the name ask for
// the name and the face only.
std::string font_stand_in_config(const std::string& base, const SystemFaces& faces);

}  // namespace velkor::platform
