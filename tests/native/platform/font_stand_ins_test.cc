/*
 * Checks the fontconfig XML that font_stand_in_config writes. It opens with a header that includes
 * the given base config, then has one match rule per entry of page_font_stand_ins. Each rule
 * replaces a page's font name with the face given for that entry's kind. Text placed in the XML is
 * escaped, and a kind given an empty face gets no rule for its names.
 */
#include "platform/font_stand_ins.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor::platform {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search restarts one past each hit, so overlapping matches count too. The tests require
  // exactly one match per rule.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FontStandIns, EachNameAsksForItsKindsFaceAndNothingElse) {
  // The faces are passed in the order sans, CJK sans, monospace, matching the three FontKind cases
  // the loop below maps.
  std::string conf =
      font_stand_in_config("/etc/fonts/fonts.conf", {"DejaVu Sans", "Noto Sans CJK SC", "DejaVu Sans Mono"});
  EXPECT_EQ(conf.substr(0, conf.find("  <match")),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n");
  // In each rule, the edit's string list keeps the page's own name ahead of the chosen face.
  EXPECT_NE(conf.find("  <match target=\"pattern\"><test name=\"family\" qual=\"first\"><string>PingFang SC</string>"
                      "</test><edit name=\"family\" mode=\"assign_replace\" binding=\"same\"><string>PingFang SC</string>"
                      "<string>Noto Sans CJK SC</string></edit></match>\n"),
            std::string::npos);
  for (const auto& s : page_font_stand_ins()) {
    std::string face = s.kind == FontKind::Sans      ? "DejaVu Sans"
                       : s.kind == FontKind::CjkSans ? "Noto Sans CJK SC"
                                                     : "DejaVu Sans Mono";
    std::string name = "<string>" + std::string(s.name) + "</string>";
    EXPECT_EQ(count(conf, "qual=\"first\">" + name + "</test><edit name=\"family\" mode=\"assign_replace\" binding=\"same\">" +
                              name + "<string>" + face + "</string></edit>"),
              1u)
        << s.name;
  }
  // Together with the per-name counts of 1, this shows there are no extra rules: exactly one per
  // entry.
  EXPECT_EQ(count(conf, "<match target=\"pattern\">"), page_font_stand_ins().size());
}

TEST(FontStandIns, AKindWithoutAFaceKeepsItsNamesAndTextIsEscaped) {
  // The empty middle face leaves the CJK kind without a face, so its names must be absent from the
  // output below.
  std::string conf = font_stand_in_config("/home/a&b/<fonts>.conf", {"Sans & \"Co\"", "", "Mono's"});
  EXPECT_NE(conf.find("<include ignore_missing=\"yes\">/home/a&amp;b/&lt;fonts&gt;.conf</include>"), std::string::npos);
  EXPECT_NE(conf.find("<string>Sans &amp; &quot;Co&quot;</string>"), std::string::npos);
  EXPECT_NE(conf.find("<string>Mono&apos;s</string>"), std::string::npos);
  EXPECT_EQ(conf.find("PingFang SC"), std::string::npos);
  EXPECT_EQ(conf.find("Microsoft YaHei UI"), std::string::npos);
  EXPECT_NE(conf.find("<string>Segoe UI</string>"), std::string::npos);
  EXPECT_NE(conf.find("<string>Menlo</string>"), std::string::npos);
  // 14 is the length of the closing tag plus its newline.
  EXPECT_EQ(conf.substr(conf.size() - 14), "</fontconfig>\n");
}

}  // namespace
}  // namespace velkor::platform
