// Command bodies of the local records: thin wrappers over the record functions.
#include "core/fs.h"
#include "lib/command_bodies.h"
#include "records/artifacts.h"
#include "records/asset_scan.h"
#include "records/event_log.h"
#include "records/journal.h"
#include "records/shell_open.h"

namespace velkor::commands {

namespace r = velkor::records;

// The event goes on as sent, whatever JSON value it is, stamped with the current time in
// milliseconds. A successful append answers JSON null.
VELKOR_COMMAND(append_event_log) {
  Json event = args.value("event");
  auto done = r::append_event_log(event, now_unix_ms());
  if (!done) return fail(done.error());
  return Json();
}

// Answers the journal's non-blank line count after the append, as a JSON number.
VELKOR_COMMAND(journal_append) {
  std::string run_id = args.text("runId");
  std::string event = args.text("event");
  auto count = r::journal_append(run_id, event);
  if (!count) return fail(count.error());
  return Json(*count);
}

VELKOR_COMMAND(journal_read) { return r::journal_read(args.text("runId")); }

VELKOR_COMMAND(journal_list) { return r::journal_list(); }

VELKOR_COMMAND(artifact_write) {
  std::string run_id = args.text("runId");
  std::string name = args.text("name");
  std::string content = args.text("content");
  auto path = r::artifact_write(run_id, name, content);
  if (!path) return fail(path.error());
  return Json(*path);
}

// The record function answers an optional text inside a Result. A failure becomes a command
// failure, an empty optional becomes JSON null rather than an error, and a present text is
// answered as a string.
VELKOR_COMMAND(artifact_read) {
  std::string run_id = args.text("runId");
  std::string name = args.text("name");
  auto text = r::artifact_read(run_id, name);
  if (!text) return fail(text.error());
  if (!*text) return Json();
  return Json(**text);
}

VELKOR_COMMAND(diag_save) {
  auto name = r::diag_save(args.text("record"), now_unix_ms());
  if (!name) return fail(name.error());
  return Json(*name);
}

// The limit is optional and passed on as given, so the record function decides what an absent
// limit means.
VELKOR_COMMAND(diag_list) { return r::diag_list(args.opt_integer("limit")); }

VELKOR_COMMAND(asset_scan) { return r::asset_scan(); }

VELKOR_COMMAND(open_external) {
  auto opened = r::open_external(args.text("url"));
  if (!opened) return fail(opened.error());
  return Json();
}

// The result is wrapped in Json as it comes, with no failure branch here.
VELKOR_COMMAND(asr_transcribe) { return Json(r::asr_transcribe(args.text("audioPath"))); }

}  // namespace velkor::commands
