// Opening links, files and folders with the desktop's opener (`xdg-open`), and the speech
// placeholder command.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor::records {

// How long open_external waits for the opener to report an outcome; an opener still running
// after that has taken the request (it is reaped in the background).
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// Starts `xdg-open <target>` (found on PATH, argument vector, no shell, standard input from
// /dev/null). A text beginning with "-" (it would be taken as an option) or holding control
// characters is refused, and so is anything but a web address (http, https), a mail address
// (mailto, without an attachment) or a folder inside the clip folder (the workbenches' delivery
// folders). Failure: "打开外部链接失败: {}".
Result<void> open_external(std::string_view target, std::chrono::milliseconds wait = kOpenerWait);

// The fixed answer of the speech placeholder, naming the audio path unchanged.
std::string asr_transcribe(std::string_view audio_path);

}  // namespace velkor::records
