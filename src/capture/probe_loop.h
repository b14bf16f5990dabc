// The probe pull loop of a capture window, and the routing of what it pulls out of the page.
//
// Every cycle the loop waits one period, then asks the window's web view (on the UI thread) to
// run the optional pre-script, the probe, and the slot-pull script, which returns the page
// variable window.__VELKOR_CAPTURE__ and empties it. The pulled value is filed by
// route_pulled_slot. The loop does not watch its window: once the window is gone the requests
// file nothing and the loop runs out its cycles.
#pragma once
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "platform/app.h"

namespace velkor {

// Returns the page variable's value (null when empty) and sets it to null in the same run.
inline constexpr std::string_view kSlotPullScript =
    "(function(){var v=window.__VELKOR_CAPTURE__;window.__VELKOR_CAPTURE__=null;return v||null;})()";

struct PullTiming {
  std::chrono::milliseconds period{1200};
  int cycles = 500;
  // Called once on the loop's thread when the last cycle has been posted (tests).
  std::function<void()> on_end;
};

struct ProbeSession {
  std::weak_ptr<platform::App> app;  // the loop never keeps the application alive
  std::string label;                 // the capture window whose web view is asked
  std::optional<std::string> pre_script;
  std::string_view probe;
  std::string tag;  // "douyin", "compass" or "competitor" in trace lines
  std::shared_ptr<CaptureState> store;
};

// Starts the loop as a detached task on `io` and returns at once.
void start_probe_pull_loop(boost::asio::io_context& io, ProbeSession session, PullTiming timing = {});

// Largest pulled text taken in; a longer one files nothing and is told in the trace.
inline constexpr std::size_t kPulledTextLimit = 16 * 1024 * 1024;

// Files a pulled value (the JSON text the web view handed over) into its slot. Returns the
// trace line (ending with a newline) for the kinds "transcript", "backend" and "lives", and for a
// pulled text past kPulledTextLimit.
std::optional<std::string> route_pulled_slot(CaptureState& store, std::string_view tag, std::string_view result);

}  // namespace velkor
