#include "platform/font_stand_ins.h"

#include <array>

namespace velkor::platform {
namespace {

constexpr std::array kStandIns{
    FontStandIn{"-apple-system", FontKind::Sans},      FontStandIn{"BlinkMacSystemFont", FontKind::Sans},
    FontStandIn{"Segoe UI", FontKind::Sans},           FontStandIn{"SF Pro Text", FontKind::Sans},
    FontStandIn{"PingFang SC", FontKind::CjkSans},     FontStandIn{"Microsoft YaHei UI", FontKind::CjkSans},
    FontStandIn{"HarmonyOS Sans SC", FontKind::CjkSans}, FontStandIn{"SFMono-Regular", FontKind::Mono},
    FontStandIn{"SF Mono", FontKind::Mono},            FontStandIn{"Menlo", FontKind::Mono},
    FontStandIn{"Cascadia Code", FontKind::Mono},      FontStandIn{"Consolas", FontKind::Mono},
};

std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

const std::string& face_of(const SystemFaces& faces, FontKind kind) {
  switch (kind) {
    case FontKind::Sans: return faces.sans;
    case FontKind::CjkSans: return faces.cjk_sans;
    case FontKind::Mono: break;
  }
  return faces.mono;
}

}  // namespace

std::span<const FontStandIn> page_font_stand_ins() { return kStandIns; }

std::string font_stand_in_config(const std::string& base, const SystemFaces& faces) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  out += "  <include ignore_missing=\"yes\">" + xml_text(base) + "</include>\n";
  for (const auto& s : kStandIns) {
    const std::string& face = face_of(faces, s.kind);
    if (face.empty()) continue;
    // A pattern asking first for the name asks for exactly the name and the face, bound as firmly:
    // the face matches, and the engine's check that the face answers for the name stays short
    // (it looks at every family of the pattern, and the system's defaults add a hundred).
    std::string name = "<string>" + xml_text(s.name) + "</string>";
    out += "  <match target=\"pattern\"><test name=\"family\" qual=\"first\">" + name +
           "</test><edit name=\"family\" mode=\"assign_replace\" binding=\"same\">" + name + "<string>" +
           xml_text(face) + "</string></edit></match>\n";
  }
  out += "</fontconfig>\n";
  return out;
}

}  // namespace velkor::platform
