// The report renderer: runs the report script to its end, outside the sidecar's run slot, and
// answers its whole standard output.
#pragma once
#include <string>
#include <vector>

#include "core/result.h"
#include "runtime/layout.h"

namespace velkor {

inline constexpr std::string_view kReportScript = "velkor_report.py";

// Exit 0: the standard output (invalid UTF-8 replaced). Another exit: the `msg` of the last
// {"t":"error","msg":...} line of the output, else "生成分享文件没成功：" and the trimmed last 800
// characters of the standard error.
Result<std::string> render_report(const std::vector<std::string>& args, const Places& places);

}  // namespace velkor
