/*
 * Runs the report script with the sidecar interpreter until it exits and answers its whole
 * standard output. On a nonzero exit the failure text is the script's own error record, found by
 * reading standard output lines from the end. When no such record exists, it is the trimmed tail
 * of standard error, cut on whole characters.
 */
#include "sidecar/report.h"

#include "core/json.h"
#include "core/process.h"
#include "core/text.h"
#include "sidecar/sidecar.h"

namespace velkor {

namespace {

// The msg of the last line (from the end back) that is a JSON object with t "error" and a text
// msg.
std::optional<std::string> last_error_line(std::string_view out) {
  std::size_t end = out.size();
  // With "a\nb\n", "b" is examined first, then "a".
  if (!out.empty() && out.back() == '\n') --end;  // the text after the last "\n" is no line
  while (true) {
    // Searching from end - 1 finds the newline before the current line, not the one that ends it.
    std::size_t nl = end == 0 ? std::string_view::npos : out.rfind('\n', end - 1);
    std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = out.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that are not JSON objects, or that lack t "error" with a text msg, are skipped; the
    // first match from the end wins.
    if (auto v = parse_json(line); v && v->is_object()) {
      auto t = v->find("t");
      auto msg = v->find("msg");
      if (t != v->end() && *t == "error" && msg != v->end() && msg->is_string()) return msg->get<std::string>();
    }
    // The first line was examined without a match, so there is no record.
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

std::string last_code_points(std::string_view text, std::size_t n) {
  std::size_t count = count_code_points(text);
  if (count <= n) return std::string(text);
  // Example: 802 code points with n 800 skip 2. Each step passes one lead byte and its
  // continuation bytes, so no character is cut.
  std::size_t skip = count - n;
  std::size_t i = 0;
  while (skip > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return std::string(text.substr(i));
}

}  // namespace

Result<std::string> render_report(const std::vector<std::string>& args, const Places& places) {
  if (!places.resource_dir) return fail(resource_dir_error(places.resource_dir.error()));
  std::string interpreter = sidecar_python(places);
  SpawnSpec desc;
  desc.program = interpreter;
  // "-u" keeps Python from buffering output.
  desc.args.push_back("-u");
  desc.args.push_back(script_path(*places.resource_dir, kReportScript).native());
  desc.args.insert(desc.args.end(), args.begin(), args.end());
  desc.env = current_environment();
  // Makes the script write UTF-8 and replace characters it cannot encode instead of failing.
  set_env_entry(desc.env, "PYTHONIOENCODING", "utf-8:replace");

  auto ran = run_collect(std::move(desc));
  if (!ran) return fail(spawn_error_text(interpreter, ran.error()));
  std::string out = utf8_lossy(ran->out);
  // Exit 0 answers the output even if it contains an error line.
  if (ran->code == 0) return out;
  if (auto msg = last_error_line(out)) return fail(std::move(*msg));
  std::string tail = last_code_points(utf8_lossy(ran->err), 800);
  return fail("生成分享文件没成功：" + std::string(trim_unicode(tail)));
}

}  // namespace velkor
