#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace velkor {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"abc", true, "abc"},
      {"岚舟", true, "岚舟"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE5\xB2", false, "\xEF\xBF\xBD"},                              // cut-off sequence
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\u3000 \t岚舟 取数\u00A0\n"), "岚舟 取数");
  EXPECT_EQ(trim_unicode("\u2028\u2029"), "");
  EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  // bytes that are no whole character are not white space, at either end
  EXPECT_EQ(trim_unicode("a\xFF "), "a\xFF");
  EXPECT_EQ(trim_unicode(" \xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim_unicode("x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim_unicode("\x80\x80\x80\x80 \xC2\xA0"), "\x80\x80\x80\x80");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80\x80"), "\x80");
}

TEST(Utf8, CutsCountCodePoints) {
  EXPECT_EQ(take_code_points("岚舟取数", 2), "岚舟");
  EXPECT_EQ(take_code_points("ab", 5), "ab");
  EXPECT_EQ(take_code_points("😀x", 1), "😀");
  EXPECT_EQ(count_code_points("😀岚a"), 3u);
}

TEST(HttpStatus, StandardText) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(Json, LenientReadingReplacesLoneSurrogatesAndBadBytes) {
  struct Case {
    std::string in;
    std::string text;
  } cases[] = {
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {"\"a\xFF\"", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_lenient(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    EXPECT_EQ(v->get<std::string>(), c.text) << c.in;
  }
  EXPECT_FALSE(parse_json_lenient("{"));
}

TEST(Json, StrictErrorsNameLineAndColumn) {
  auto v = parse_json("{\n  \"a\": x}");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("at line 2 column"), std::string::npos) << v.error();
}

TEST(Json, DumpNeverThrowsAndKeepsKeyOrder) {
  Json j = {{"b", 1}, {"a", std::string("x\xFFy")}};
  EXPECT_EQ(dump(j), "{\"a\":\"x\uFFFDy\",\"b\":1}");
  OrderedJson o;
  o["b"] = 1;
  o["a"] = 2;
  EXPECT_EQ(dump(o), "{\"b\":1,\"a\":2}");
}

TEST(Json, StringWriterMatchesTheReadersOwnDump) {
  // Every ASCII byte, escapes at each offset of an eight-byte word, long plain runs, CJK text,
  // invalid UTF-8 and DEL: the fast writer gives the library's output byte for byte.
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  std::vector<std::string> cases = {"", "plain", all, std::string(1000, 'x') + "\"" + std::string(37, 'y'),
                                    "主播今天\n直播间\t转化率\"成交额\"\\", std::string("a\xFF\xFE") + "b\xE4\xB8",
                                    "\x7F\x1F\x01 end"};
  // each character to escape at every offset of a sixteen-byte block, between ASCII and CJK;
  // text that is all escapes (the output grows six times)
  for (char special : {'\x02', '"', '\\', '\n'})
    for (int at = 0; at < 34; ++at) {
      cases.push_back(std::string(at, 'a') + special + std::string(34 - at, 'b'));
      cases.push_back("主播" + std::string(at, 'a') + special + "直播间");
    }
  cases.push_back(std::string(5000, '\x01'));
  for (const auto& text : cases) {
    std::string fast;
    append_json_string(fast, text);
    EXPECT_EQ(fast, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
    EXPECT_EQ(dump(Json(text)), fast);
    // the same literal written in pieces, cut anywhere (inside a character too)
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(16), std::size_t(1) << 18}) {
      std::string joined;
      write_json_string(text, [&](std::string_view s) { joined += s; }, piece);
      EXPECT_EQ(joined, fast) << text << " in pieces of " << piece;
    }
  }
  // appends after what the text already holds
  std::string envelope = "{\"err\":";
  append_json_string(envelope, std::string(40, 'x') + "\n");
  EXPECT_EQ(envelope, "{\"err\":\"" + std::string(40, 'x') + "\\n\"");
}

TEST(Utf8, ValidityAtEveryOffsetOfABlock) {
  // one broken or one valid multi-byte character at each offset of long ASCII and CJK runs
  for (int at = 0; at < 40; ++at) {
    std::string ascii(40, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + "岚" + ascii.substr(at))) << at;
    EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + "\xC3\xA9\xF0\x9F\x98\x80" + ascii.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xFF" + ascii.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xE5\xB2" + ascii.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xED\xA0\x80" + ascii.substr(at))) << at;
    std::string cjk;
    for (int i = 0; i < 20; ++i) cjk += "舟";
    EXPECT_FALSE(is_valid_utf8(cjk.substr(0, at) + "\x80" + cjk.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(cjk + std::string(at, 'a') + "\xE5")) << at;
  }
}

}  // namespace
}  // namespace velkor
