// What may be handed to the desktop's opener: the checks every way of opening a link shares (the
// open_external command, the page's open-URL call and a link clicked in the page).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr std::string_view kOpenDashText = "不能打开以“-”开头的文本";
inline constexpr std::string_view kOpenControlText = "文本含有控制字符";
inline constexpr std::string_view kMailAttachmentText = "邮件地址不能带附件";

// Why the text may not go to the opener, or nullopt: it begins with "-" (the opener would take it
// as an option), holds a control character (C0, DEL, C1), or is a mail address (mailto, any
// letter case) whose query asks for an attachment: a parameter named attach… ("attach",
// "attachment") after percent-decoding the address again and again, the parameters split on "&"
// and ";". The scheme itself is the caller's to check.
std::optional<std::string_view> open_target_refusal(std::string_view target);

// True when the text begins with the scheme (given with its colon, in lower case: "https:"), the
// scheme's letters in any case, as addresses allow ("Https://…").
bool has_scheme(std::string_view target, std::string_view scheme);

// The failure text of the page's open-URL call for an address the browser may not be handed,
// or nullopt: only mailto, tel, http:// and https:// addresses (scheme in any letter case) pass,
// then the checks of open_target_refusal. "不允许打开此地址: " followed by the address or the reason.
std::optional<std::string> browser_open_refusal(std::string_view url);

}  // namespace velkor
