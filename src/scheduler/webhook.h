// Posting a plain-text message to a Feishu group custom-bot webhook whose whole address the
// caller gives. The address is a secret of the user's: it never appears in a failure text or a
// log line.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor::scheduler {

struct WebhookOptions {
  std::chrono::milliseconds timeout{15000};
  std::string ca_file{};  // tests only: trust the roots in this PEM file
};

// Texts longer than 60000 characters are cut to their first 60000 with a note added.
std::string webhook_text(std::string_view text);

// Checks the address and the text, sends one POST with the JSON body
// {"content":{"text":...},"msg_type":"text"} and answers the reply's body text for a 2xx status.
Result<std::string> feishu_webhook_post(std::string_view url, std::string_view text, const WebhookOptions& options = {});

}  // namespace velkor::scheduler
