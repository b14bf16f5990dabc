#include "capture/capture_start.h"

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <optional>

#include "capture/capture_windows.h"
#include "embedded/probes.h"

namespace velkor {
namespace {

constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 800;

// What a flow gives its window, its wait and its pull loop.
struct WindowFlow {
  std::string label;
  std::string title;
  std::string_view probe;
  std::optional<std::string> pre_script;
  std::string tag;
  std::string lost_text;           // the opener was dropped without answering
  std::string build_failure_text;  // "...: {}" with the framework's text
  bool trace = false;              // the Compass start traces its hand-over on standard error
  std::function<void(std::string)> on_gone;  // the window's end, as WindowSpec::on_gone
};

// The wait for a page capture ends when the seller closes its window or its page cannot be
// loaded: the sentence is filed as a captured value {"captureEnded": text}, which the page's wait
// takes as its failure and shows as it is, into the flow's slots that hold no value yet (a value captured before stays).
// A competitor search files it the same way into its rooms slot; a competitor sampling keeps it
// beside its samples, and the next take of the samples hands it out with them.
// A window the program closed itself (a stop, a newer start of the flow) no longer holds the
// flow's port, and its end files nothing.
std::function<void(std::string)> page_capture_end(std::shared_ptr<CaptureState> store, CaptureFlow flow,
                                                  std::uint16_t port, bool search = false) {
  auto told = std::make_shared<bool>(false);  // the first end counts; UI thread only
  return [store = std::move(store), flow, port, search, told](std::string why) {
    auto& port_slot = flow == CaptureFlow::Review    ? store->douyin_port
                      : flow == CaptureFlow::Compass ? store->compass_port
                                                     : store->competitor_port;
    if (*told || port_slot.peek() != port) return;
    *told = true;
    std::string_view closed = flow == CaptureFlow::Review    ? kReviewWindowClosedText
                              : flow == CaptureFlow::Compass ? kCompassWindowClosedText
                                                             : kCompetitorWindowClosedText;
    std::string_view failed = flow == CaptureFlow::Review    ? kReviewPageFailedText
                              : flow == CaptureFlow::Compass ? kCompassPageFailedText
                                                             : kCompetitorPageFailedText;
    std::string text = why.empty() ? std::string(closed) : std::string(failed) + "（" + why.substr(0, 200) + "）";
    if (flow == CaptureFlow::Competitor && !search) {
      store->competitor_ended.put_if_empty(std::optional<std::string>(std::move(text)));
      return;
    }
    Json ended = Json::object();
    ended["captureEnded"] = std::move(text);
    switch (flow) {
      case CaptureFlow::Review:
        store->transcript.put_if_empty(std::optional<Json>(ended));
        store->lives.put_if_empty(std::optional<Json>(ended));
        break;
      case CaptureFlow::Compass: store->backend.put_if_empty(std::optional<Json>(std::move(ended))); break;
      case CaptureFlow::Competitor: store->competitor_rooms.put_if_empty(std::optional<Json>(std::move(ended))); break;
    }
  };
}

bool is_capture_end_mark(const std::optional<Json>& v) {
  return v && v->is_object() && v->size() == 1 && v->contains("captureEnded") && v->at("captureEnded").is_string();
}

void trace_line(bool on, const std::string& line) {
  if (on) std::fprintf(stderr, "[velkor] compass: %s\n", line.c_str());
}

// Hands the window build to the UI thread and waits, with no time limit, for its outcome.
Result<void> open_window_and_wait(const CaptureEnv& env, WindowFlow flow, std::string address, std::uint16_t port) {
  using Answer = std::promise<Result<void>>;
  auto answer = std::make_shared<Answer>();
  std::future<Result<void>> outcome = answer->get_future();
  bool trace = flow.trace;

  platform::WindowSpec desc{flow.label, std::move(address), flow.title, kWindowWidth, kWindowHeight, {}, {},
                           flow.on_gone};
  std::weak_ptr<platform::App> weak_app = env.app;
  platform::App* ui = env.app.get();  // the opener runs on this application's own UI thread
  auto opener = [ui, weak_app, desc = std::move(desc), flow, answer, io = &env.io, timing = env.timing,
                 store = env.state]() mutable {
    trace_line(flow.trace, "主线程闭包已执行");
    Result<void> result;
    if (auto built = ui->build_window(desc); built) {
      trace_line(flow.trace, "建窗成功，异步注入探针");
      start_probe_pull_loop(*io,
                            ProbeSession{weak_app, desc.label, flow.pre_script, flow.probe, flow.tag, store},
                            timing);
    } else {
      result = fail(flow.build_failure_text + built.error());
    }
    trace_line(flow.trace, "发送 oneshot 结果");
    answer->set_value(std::move(result));
  };
  trace_line(trace, "准备派发主线程建窗 port=" + std::to_string(port));
  // Keep no reference of our own: if the UI thread drops the task unrun, the promise breaks.
  answer.reset();
  env.app->post_to_ui(std::move(opener));
  trace_line(trace, "已派发，等待主线程回执");
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return fail(flow.lost_text);
  }
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> parse_capture_url(std::string_view url) {
  const std::string prefix = "URL 非法: ";
  // As browsers read an address: surrounding controls and blanks go, tabs and line breaks inside too.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string text;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  std::size_t i = 0;
  if (text.empty() || !ascii_alpha(text[0])) return fail(prefix + "relative URL without a base");
  while (i < text.size() && (ascii_alpha(text[i]) || ascii_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.'))
    ++i;
  if (i == text.size() || text[i] != ':') return fail(prefix + "relative URL without a base");
  std::string scheme = text.substr(0, i);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Every capture flow loads an outside web page; other schemes (local files, scripts, data, the
  // application's own) have no place in a capture window.
  if (scheme != "http" && scheme != "https") return fail(prefix + std::string(kCaptureSchemeCause));

  // The address is checked by libcurl's parser (host, port) and the window gets the parsed form,
  // as browsers read it ("https:/x" and "https:x" are https://x/).
  std::size_t k = i + 1;
  while (k < text.size() && (text[k] == '/' || text[k] == '\\')) ++k;
  text = scheme + "://" + text.substr(k);
  CURLU* handle = curl_url();
  if (!handle) return fail(prefix + "out of memory");
  CURLUcode code = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE);
  char* parsed = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(handle, CURLUPART_URL, &parsed, 0);
  if (parsed) text = parsed;
  curl_free(parsed);
  curl_url_cleanup(handle);
  if (code != CURLUE_OK) return fail(prefix + curl_url_strerror(code));
  return text;
}

std::string_view competitor_title(std::string_view mode) {
  return mode == "search" ? "竞品搜索 · 取数中" : "竞品监控 · 采集中";
}

std::string competitor_config_script(std::string_view mode, std::uint64_t interval_secs) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t interval_ms = interval_secs > kMax / 1000 ? kMax : interval_secs * 1000;
  Json cfg = Json::object();
  cfg["intervalMs"] = interval_ms;
  cfg["mode"] = std::string(mode);
  return "window.__VELKOR_COMPETITOR_CFG__ = " + dump(cfg) + ";";
}

Result<Json> start_page_capture(const CaptureEnv& env, CaptureFlow flow, std::string_view url) {
  const bool review = flow == CaptureFlow::Review;
  auto& port_slot = review ? env.state->douyin_port : env.state->compass_port;
  auto label_of = review ? douyin_capture_label : compass_capture_label;
  // The address is checked before anything is touched: a refused start keeps what was captured
  // and leaves no server behind.
  auto address = parse_capture_url(url);
  if (!address) return fail(address.error());

  if (auto previous = port_slot.take()) close_window_on_main(*env.app, label_of(*previous));
  if (review) {
    env.state->transcript.clear();
    env.state->lives.clear();
  } else {
    // An earlier Compass window that ended while nothing waited left its end mark here; it is no
    // word about the window this start opens, whose wait would otherwise end at once. A real
    // value that came late stays for the next take. No earlier window can file a mark from here
    // on: its port is no longer the flow's.
    env.state->backend.clear_if(is_capture_end_mark);
  }
  auto listener = bind_capture_listener(env.io);
  if (!listener) return fail(listener.error());
  auto port = listener_port(*listener);
  if (!port) return fail(port.error());
  port_slot.replace(*port);
  serve_capture(std::move(*listener), *port, flow, env.state);

  std::string label = label_of(*port);

  WindowFlow window;
  window.label = std::move(label);
  if (review) {
    window.title = "抖音复盘 · 取数中";
    window.probe = embedded::probes::probe_js;
    window.tag = "douyin";
    window.lost_text = "打开抖音页时主线程失联";
    window.build_failure_text = "打开抖音页失败: ";
  } else {
    window.title = "罗盘 · 取数中";
    window.probe = embedded::probes::probe_compass_js;
    window.tag = "compass";
    window.lost_text = "打开罗盘页时主线程失联";
    window.build_failure_text = "打开罗盘页失败: ";
    window.trace = true;
  }
  window.on_gone = page_capture_end(env.state, flow, *port);
  if (auto opened = open_window_and_wait(env, std::move(window), std::move(*address), *port); !opened)
    return fail(opened.error());
  trace_line(!review, "回执收到，命令返回 port=" + std::to_string(*port));
  return Json(*port);
}

Result<Json> start_competitor_capture_flow(const CaptureEnv& env, std::string_view mode, std::string_view url,
                                           std::uint64_t interval_secs) {
  auto address = parse_capture_url(url);
  if (!address) return fail(address.error());
  auto listener = bind_capture_listener(env.io);
  if (!listener) return fail(listener.error());
  auto port = listener_port(*listener);
  if (!port) return fail(port.error());
  env.state->competitor_port.replace(*port);
  serve_capture(std::move(*listener), *port, CaptureFlow::Competitor, env.state);
  env.state->competitor_rooms.clear();
  env.state->competitor_samples.clear();
  env.state->competitor_ended.clear();

  std::string label = competitor_capture_label(*port);

  WindowFlow window;
  window.label = std::move(label);
  window.title = std::string(competitor_title(mode));
  window.probe = embedded::probes::probe_competitor_js;
  window.pre_script = competitor_config_script(mode, interval_secs);
  window.tag = "competitor";
  window.lost_text = "打开竞品页时主线程失联";
  window.build_failure_text = "打开竞品页失败: ";
  window.on_gone = page_capture_end(env.state, CaptureFlow::Competitor, *port, mode == "search");
  if (auto opened = open_window_and_wait(env, std::move(window), std::move(*address), *port); !opened)
    return fail(opened.error());
  return Json(*port);
}

}  // namespace velkor
