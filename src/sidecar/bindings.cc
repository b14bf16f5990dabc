// Command bodies of this folder: thin wrappers over the clip folder, the sidecar run and the
// report renderer.
#include "lib/command_bodies.h"
#include "runtime/layout.h"
#include "sidecar/clip_dir.h"
#include "sidecar/report.h"
#include "sidecar/sidecar.h"

namespace velkor::commands {

// The "envs" list may be absent and then counts as empty; the started process id comes back as the
// JSON result, and any refusal from clip_spawn_run is passed on as the failure text.
VELKOR_COMMAND(clip_spawn) {
  ClipSpawnRequest request{args.text_list("args"), args.opt_text("script"),
                           args.opt_text_list("envs").value_or(std::vector<std::string>{})};
  auto pid = clip_spawn_run(ctx.app, request, current_places());
  if (!pid) return fail(pid.error());
  return Json(*pid);
}

// Always answers null: the page is not told whether a run was found and stopped.
VELKOR_COMMAND(clip_stop) {
  clip_stop_run();
  return Json(nullptr);
}

VELKOR_COMMAND(clip_root) {
  auto clip = open_clip_dir();
  if (!clip) return fail(clip.error());
  return Json(path_text(*clip));
}

// The clip folder is opened and made anew for each command, and the answer is the full path
// written, not the relative one given.
VELKOR_COMMAND(clip_write) {
  auto clip = open_clip_dir();
  if (!clip) return fail(clip.error());
  auto path = clip_write_file(*clip, args.text("rel"), args.text("content"));
  if (!path) return fail(path.error());
  return Json(*path);
}

VELKOR_COMMAND(clip_read) {
  auto clip = open_clip_dir();
  if (!clip) return fail(clip.error());
  // A missing file already comes back from clip_read_file as null, so the result is passed on
  // unchanged.
  return clip_read_file(*clip, args.text("rel"));
}

VELKOR_COMMAND(clip_list_dirs) {
  auto clip = open_clip_dir();
  if (!clip) return fail(clip.error());
  return clip_list_subdirs(*clip, args.text("rel"));
}

// The path is used as given, not joined to the clip folder, so it may name a file anywhere.
VELKOR_COMMAND(clip_src_fingerprint) { return source_fingerprint(args.text("path")); }

VELKOR_COMMAND(report_render) {
  auto out = render_report(args.text_list("args"), current_places());
  if (!out) return fail(out.error());
  return Json(*out);
}

}  // namespace velkor::commands
