// The capture starts: the live-review, Compass and competitor flows. Each start binds a
// loopback capture server, records its port, opens a capture window on the UI thread, waits for
// the window's build and starts the window's probe pull loop.
#pragma once
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/capture_server.h"
#include "capture/capture_state.h"
#include "capture/probe_loop.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace velkor {

struct CaptureEnv {
  platform::AppHandle app;
  std::shared_ptr<CaptureState> state;
  boost::asio::io_context& io;  // runs the capture servers and the pull loops' timers
  PullTiming timing;
};

// The cause given for an absolute address whose scheme is neither http nor https.
inline constexpr std::string_view kCaptureSchemeCause = "only http and https addresses can be captured";

// The sentences that end the wait for a page capture whose window the seller closed, or whose page
// could not be loaded (the engine's cause follows in full-width brackets).
inline constexpr std::string_view kReviewWindowClosedText = "抖音取数窗口已关闭，这次没有取到数据";
inline constexpr std::string_view kCompassWindowClosedText = "罗盘取数窗口已关闭，这次没有取到数据";
inline constexpr std::string_view kReviewPageFailedText = "抖音页没能打开，请检查网络连接后重新取数";
inline constexpr std::string_view kCompassPageFailedText = "罗盘页没能打开，请检查网络连接后重新取数";
// The same for a competitor search or sampling window; the page puts the competitor's name before it.
inline constexpr std::string_view kCompetitorWindowClosedText = "竞品窗口已关闭";
inline constexpr std::string_view kCompetitorPageFailedText = "竞品页没能打开，请检查网络连接";

// Checks that `url` is an absolute http or https address and returns it as the window should
// load it. Failure: "URL 非法: {}" ("relative URL without a base" for a text without a scheme).
// The starts check the address before they close, clear or bind anything.
Result<std::string> parse_capture_url(std::string_view url);

// start_capture (CaptureFlow::Review) and start_compass_capture (CaptureFlow::Compass).
// Success: the capture server's port as a JSON number.
Result<Json> start_page_capture(const CaptureEnv& env, CaptureFlow flow, std::string_view url);

// start_competitor_capture. Success: the capture server's port as a JSON number.
Result<Json> start_competitor_capture_flow(const CaptureEnv& env, std::string_view mode, std::string_view url,
                                           std::uint64_t interval_secs);

// "竞品搜索 · 取数中" for the mode "search" (exact bytes), else "竞品监控 · 采集中".
std::string_view competitor_title(std::string_view mode);

// window.__VELKOR_COMPETITOR_CFG__ = {"intervalMs":N,"mode":"..."}; with N = seconds x 1000,
// saturating at the largest unsigned 64-bit value.
std::string competitor_config_script(std::string_view mode, std::uint64_t interval_secs);

}  // namespace velkor
