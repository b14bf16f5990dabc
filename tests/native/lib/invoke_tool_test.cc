// The headless command runner, run as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Run {
  int code;
  std::string out;
};

Run run(const std::string& cmd) {
  std::string full = cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

const std::string kTool = std::string(VELKOR_BINARY_DIR) + "/velkor-invoke";

TEST(InvokeTool, OneCommandFromArguments) {
  auto unknown = run(kTool + " no_such_cmd '{}'");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "Command no_such_cmd not found\n");
  auto missing = run(kTool + " append_event_log '{}'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "command append_event_log missing required key event\n");
}

TEST(InvokeTool, LinesFromStandardInput) {
  auto r = run("printf '%s\\n' '{\"cmd\":\"no_such_cmd\",\"args\":{}}' 'not json' "
               "'{\"cmd\":\"diag_list\",\"args\":{\"limit\":1.5}}' | " + kTool);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\"err\":\"Command no_such_cmd not found\"}\n"
            "{\"err\":\"expected a line {\\\"cmd\\\": NAME, \\\"args\\\": {...}}\"}\n"
            "{\"err\":\"invalid args `limit` for command `diag_list`: invalid type: floating point `1.5`, expected i64\"}\n");
}

}  // namespace
