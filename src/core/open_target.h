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

}  // namespace velkor
