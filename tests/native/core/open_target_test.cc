#include "core/open_target.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

// The page's open-URL call takes web, mail and phone addresses whatever the letter case of their
// scheme, and nothing else.
TEST(BrowserOpen, TakesTheSchemesInAnyLetterCase) {
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
  } cases[] = {
      {"https://a.test/x", std::nullopt},
      {"Https://a.test/x", std::nullopt},
      {"HTTPS://a.test/x", std::nullopt},
      {"hTtP://a.test", std::nullopt},
      {"MAILTO:a@b.test", std::nullopt},
      {"Tel:+86100", std::nullopt},
      {"file:///etc/passwd", "不允许打开此地址: file:///etc/passwd"},
      {"FILE:///etc/passwd", "不允许打开此地址: FILE:///etc/passwd"},
      {"httpx://a.test", "不允许打开此地址: httpx://a.test"},
      {"Https:/a.test", "不允许打开此地址: Https:/a.test"},
      {"https", "不允许打开此地址: https"},
      {"Mailto:a@b.test?Attach=/etc/passwd", "不允许打开此地址: 邮件地址不能带附件"},
      {"HTTPS://a.test/\nb", "不允许打开此地址: 文本含有控制字符"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_open_refusal(c.url), c.refusal) << c.url;
}

}  // namespace
}  // namespace velkor
