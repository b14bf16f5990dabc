// Command bodies of the capture flows.
#include "capture/capture_commands.h"
#include "capture/capture_io.h"
#include "capture/capture_start.h"
#include "capture/capture_windows.h"
#include "lib/command_bodies.h"

namespace velkor::commands {

namespace {
// Bundles the context's app and capture store with the process-wide capture loop and a default
// fourth member.
CaptureEnv capture_env(const CommandContext& ctx) { return CaptureEnv{ctx.app, ctx.capture, capture_io(), {}}; }
}  // namespace

// The kind goes through unchecked; take_capture words the failure for an unknown one.
VELKOR_COMMAND(get_capture) { return take_capture(*ctx.capture, args.text("kind")); }

// The windows are closed first, and the command then answers null.
VELKOR_COMMAND(stop_capture) {
  close_capture_windows(*ctx.app, *ctx.capture);
  return Json();
}

VELKOR_COMMAND(close_competitor_capture) {
  close_competitor_window(*ctx.app, *ctx.capture);
  return Json();
}

VELKOR_COMMAND(start_capture) { return start_page_capture(capture_env(ctx), CaptureFlow::Review, args.text("url")); }

VELKOR_COMMAND(start_compass_capture) {
  return start_page_capture(capture_env(ctx), CaptureFlow::Compass, args.text("url"));
}

// The interval is read as an unsigned integer; the mode and url are passed on as text.
VELKOR_COMMAND(start_competitor_capture) {
  return start_competitor_capture_flow(capture_env(ctx), args.text("mode"), args.text("url"),
                                       args.unsigned_integer("intervalSecs"));
}

}  // namespace velkor::commands
