// Chat replies end to end against raw libcurl, on the same loopback server and the same reply, in
// one run. The server answers every POST with the same recorded reply in one of two shapes: each
// server-sent event in a write of its own (as each piece is flushed), or the whole body in one
// write (as a proxy or a fast endpoint hands it on); a whole reply is always one write. Every
// round times raw and each path back to back, and a path's speed is the median over the rounds of
// raw time / path time. Paths:
//   raw        libcurl alone: the same POST, the body read and dropped (stream) or kept (whole)
//   stream     llm_chat_stream in process, pieces dropped
//   events     the `llm_chat_stream` command in process, every piece an `llm-delta` event taken by
//              the desktop layer's event batch and turned into its page script
//   runner     `velkor-invoke` reading the command from standard input and printing every piece
//              as an event line (process start included); and one runner kept running, given one
//              command line per call (the long-lived runner; its start is not timed)
//   whole      `llm_chat` in process; through `velkor-invoke` with the command as arguments
//              (process start included); and through the running runner, one line per call
//   start      `velkor-invoke` with an unknown command: the process start alone, for reference
// Prints each path's median time and speed, the page faults per call (of the process for raw and
// in process, of the child for the runner), and the load average before and after. Then the
// runner's memory: one runner takes streamed replies until it has printed --memory-events events
// (0: skipped), its resident size read after 10,000 and at the end.
//
// usage: llm_paths_bench [--rounds N] [--invoke PATH] [--memory-events N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_state.h"
#include "core/json.h"
#include "lib/dispatcher.h"
#include "platform/app.h"
#include "platform/event_batch.h"
#include "services/llm_client.h"

extern char** environ;

namespace {

using velkor::Json;
using velkor::OrderedJson;
using velkor::Result;
using Clock = std::chrono::steady_clock;

// --- the reply -----------------------------------------------------------------------------------

// About 1 MB of stream: 1,500 reasoning pieces and 3,500 answer pieces of a few characters, every
// chunk carrying the members endpoints add, with keep-alive comments. Returned as its events.
std::vector<std::string> stream_events() {
  static const char* words[] = {"主播", "今天", "直播间", "转化率", "成交额", "，", "话术", "节奏", "福利", "。\n"};
  std::vector<std::string> out;
  int n = 0;
  auto chunk = [&](const char* member, const std::string& piece) {
    Json c = {{"id", "chatcmpl-8f3a1c2b9d"},
              {"object", "chat.completion.chunk"},
              {"created", 1717000000 + n / 50},
              {"model", "model-large-2024"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", Json{{member, piece}}},
                                            {"logprobs", nullptr},
                                            {"finish_reason", nullptr}}})}};
    out.push_back("data: " + velkor::dump(c) + "\n\n");
    if (++n % 200 == 0) out.push_back(": keep-alive\n\n");
  };
  for (int i = 0; i < 1500; ++i) chunk("reasoning_content", std::string(words[i % 10]) + words[(i * 7) % 10]);
  for (int i = 0; i < 3500; ++i) chunk("content", std::string(words[(i * 3) % 10]) + words[(i + 1) % 10]);
  out.push_back("data: [DONE]\n\n");
  return out;
}

// A whole reply of about 4 MB of answer text.
std::string whole_reply() {
  std::string text;
  static const char* lines[] = {"## 复盘结论\n", "主播今天的直播间转化率偏低，成交额主要集中在前半场。\n",
                                "话术节奏：福利款讲解过长，\"引导下单\"出现得太晚。\n", "- 建议：开场五分钟内上主推款\n"};
  for (int i = 0; text.size() < 4'000'000; ++i) text += lines[i % 4];
  Json reply = {{"id", "chatcmpl-8f3a1c2b9d"},
                {"object", "chat.completion"},
                {"model", "model-large-2024"},
                {"choices", Json::array({Json{{"index", 0},
                                              {"message", Json{{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})},
                {"usage", Json{{"prompt_tokens", 1200}, {"completion_tokens", 300000}}}};
  return velkor::dump(reply);
}

// --- the loopback server ---------------------------------------------------------------------------

class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      std::perror("listen");
      std::exit(2);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // What the next requests get: the pieces, each written on its own, or all in one write.
  void set_reply(std::vector<std::string> pieces, const char* type, bool one_write = false) {
    if (one_write && pieces.size() > 1) {
      std::string all;
      for (const auto& p : pieces) all += p;
      pieces = {std::move(all)};
    }
    std::size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    auto reply = std::make_shared<Reply>();
    reply->head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " +
                  std::to_string(n) + "\r\nConnection: close\r\n\r\n";
    reply->pieces = std::move(pieces);
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }

 private:
  struct Reply {
    std::string head;
    std::vector<std::string> pieces;
  };
  static bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(std::size_t(n));
    }
    return true;
  }
  // The head and a body of one piece in one call, nothing copied.
  static bool write_both(int fd, std::string_view head, std::string_view body) {
    iovec v[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = 2;
    ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0) return false;
    std::size_t sent = std::size_t(n);
    if (sent < head.size()) return write_all(fd, head.substr(sent)) && write_all(fd, body);
    return write_all(fd, body.substr(sent - head.size()));
  }
  void serve() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // the request: its head, then Content-Length bytes of body
      std::string in;
      char buf[65536];
      std::size_t need = std::string::npos;
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
        if (need == std::string::npos) {
          auto end = in.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          std::size_t length = 0;
          for (const char* key : {"Content-Length: ", "content-length: "})
            if (auto at = in.find(key); at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
          need = end + 4 + length;
        }
      }
      std::shared_ptr<const Reply> reply;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
      }
      if (reply->pieces.size() == 1) {
        write_both(c, reply->head, reply->pieces[0]);
      } else if (write_all(c, reply->head)) {
        for (const auto& p : reply->pieces)
          if (!write_all(c, p)) break;
      }
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::shared_ptr<const Reply> reply_;
};

// --- the paths -------------------------------------------------------------------------------------

velkor::services::ChatArgs chat_args(const std::string& base) {
  velkor::services::ChatArgs a;
  a.base = base;
  a.api_key = "sk-bench";
  a.model = "model-large-2024";
  a.system = "你是直播复盘助手。";
  a.user = "请复盘这场直播。";
  a.max_tokens = 8192;
  return a;
}

Json command_args(const std::string& base, bool stream) {
  Json a = {{"base", base},     {"apiKey", "sk-bench"},  {"model", "model-large-2024"},
            {"system", "你是直播复盘助手。"}, {"user", "请复盘这场直播。"}, {"maxTokens", 8192}};
  if (stream) a["callId"] = "r_bench_1";
  return a;
}

// libcurl alone: the same request, the body dropped or kept.
std::size_t raw(const std::string& base, bool stream) {
  struct Sink {
    bool keep;
    std::string body;
    std::size_t bytes = 0;
  } sink{!stream, {}, 0};
  std::string body = velkor::services::chat_request_body(chat_args(base), stream);
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string url = base + "/chat/completions";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
    auto* k = static_cast<Sink*>(u);
    if (k->keep) k->body.append(d, s * n);
    k->bytes += s * n;
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return sink.bytes;
}

// The desktop layer's native side of an event: the payload encoded into the batch, and a UI
// thread that takes each turn's events and builds the page script.
class BatchingApp final : public velkor::platform::App {
 public:
  BatchingApp() : ui_([this] { loop(); }) {}
  ~BatchingApp() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ui_.join();
  }
  void post_to_ui(std::function<void()>) override {}
  bool on_ui_thread() const override { return false; }
  void emit(std::string_view event, const OrderedJson& payload) override { emit_json(event, velkor::dump(payload)); }
  void emit_json(std::string_view event, std::string payload_json) override {
    if (batch_.add_json(event, std::move(payload_json))) {
      std::lock_guard lock(mu_);
      pending_ = true;
      cv_.notify_all();
    }
  }
  void emit_json_all(std::string_view event, std::vector<std::string> payloads_json) override {
    if (batch_.add_json_all(event, std::move(payloads_json))) {
      std::lock_guard lock(mu_);
      pending_ = true;
      cv_.notify_all();
    }
  }
  // Waits until every event emitted so far has been turned into script.
  void drain() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_ && !busy_; });
    lock.unlock();
    if (!batch_.take().empty()) std::abort();
  }
  std::size_t script_bytes() const { return script_bytes_; }
  Result<void> build_window(const velkor::platform::WindowSpec&) override { return {}; }
  bool has_window(std::string_view) override { return false; }
  Result<void> show_window(std::string_view) override { return {}; }
  Result<void> unminimize_window(std::string_view) override { return {}; }
  Result<void> focus_window(std::string_view) override { return {}; }
  Result<void> hide_window(std::string_view) override { return {}; }
  Result<void> close_window(std::string_view) override { return {}; }
  Result<void> eval(std::string_view, std::string, velkor::platform::EvalCallback) override { return {}; }
  void exit(int) override {}

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) return;
      pending_ = false;
      busy_ = true;
      lock.unlock();
      auto items = batch_.take();
      std::string script = velkor::platform::delivery_script(items, [](std::string_view) { return true; });
      script_bytes_ += script.size();
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }
  velkor::platform::EventBatch batch_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false, busy_ = false, stop_ = false;
  std::size_t script_bytes_ = 0;
  std::thread ui_;
};

// Starts the runner with its standard input and output on pipes, writes `input`, reads all output.
// `faults` receives the child's minor page faults.
std::string run_process(const std::vector<std::string>& argv, const std::string& input, long* faults = nullptr) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror("spawn");
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(std::size_t(n));
  }
  ::close(in[1]);
  // Read straight into the result, as much as the pipe holds at a time.
  std::string output(std::size_t(1) << 20, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == output.size()) output.resize(output.size() * 2);
    ssize_t n = ::read(out[0], output.data() + used, output.size() - used);
    if (n <= 0) break;
    used += std::size_t(n);
  }
  output.resize(used);
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (faults) *faults = ru.ru_minflt;
  return output;
}

long own_faults() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// One path's figures over the rounds: time, speed against the raw time of the same round, faults.
struct Path {
  std::vector<double> ms, ratio;
  std::vector<long> faults;
  void add(double t, double raw_t, long f) {
    ms.push_back(t);
    ratio.push_back(raw_t / t);
    faults.push_back(f);
  }
};

// The runner in line mode, kept running: commands written one at a time, output read line by line.
class Runner {
 public:
  explicit Runner(const std::string& exe) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, args, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Runner() {
    ::close(in_);
    std::string rest;
    while (read_line(rest)) {
    }
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Sends one command line; returns the number of event lines printed before its answer.
  std::size_t call(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(in_, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(std::size_t(n));
    }
    std::size_t events = 0;
    std::string l;
    while (read_line(l)) {
      if (l.starts_with("{\"event\"")) ++events;
      else return events;
    }
    std::abort();
  }
  // Resident size in KiB.
  long rss_kib() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (f >> key) {
      if (key == "VmRSS:") {
        f >> value;
        return value;
      }
    }
    return 0;
  }

 private:
  bool read_line(std::string& line) {
    std::size_t from = at_;  // where no line feed has been seen yet
    for (;;) {
      if (auto nl = buf_.find('\n', from); nl != std::string::npos) {
        line.assign(buf_, at_, nl - at_);
        at_ = nl + 1;
        return true;
      }
      from = buf_.size() - at_;
      buf_.erase(0, at_);
      at_ = 0;
      char chunk[1 << 16];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, std::size_t(n));
    }
  }
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buf_;
  std::size_t at_ = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "llm_paths_bench: %s\n", what);
    std::exit(1);
  }
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, load[0], load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
}

void row(const char* name, const Path& p, double goal) {
  double speed = median(p.ratio);
  std::vector<double> f(p.faults.begin(), p.faults.end());
  std::printf("  %-40s %8.2f ms  speed 1/%-6.2f (goal 1/%g) %-10s faults/call %6.0f\n", name, median(p.ms), 1 / speed,
              goal, speed >= 1 / goal ? "ok" : "BELOW GOAL", median(f));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  long memory_events = 1'000'000;
  std::string invoke = (std::filesystem::path(argv[0]).parent_path().parent_path() / "velkor-invoke").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--invoke") == 0) invoke = argv[i + 1];
    if (std::strcmp(argv[i], "--memory-events") == 0) memory_events = std::atol(argv[i + 1]);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Server server;
  const std::string base = server.base();
  auto events = stream_events();
  std::size_t stream_bytes = 0;
  for (const auto& e : events) stream_bytes += e.size();
  const std::string whole = whole_reply();

  auto dispatcher_ctx = [](velkor::platform::AppHandle app) {
    return velkor::CommandContext{std::move(app), std::make_shared<velkor::CaptureState>()};
  };
  const std::string stream_line =
      velkor::dump(Json{{"cmd", "llm_chat_stream"}, {"args", command_args(base, true)}}) + "\n";

  print_load("before");
  std::printf("stream reply: %zu bytes, 5,000 pieces; whole reply: %zu bytes; %d rounds; medians of the rounds\n",
              stream_bytes, whole.size(), rounds);

  // --- streamed, in both server shapes ---
  for (bool one_write : {false, true}) {
    server.set_reply(events, "text/event-stream", one_write);
    Path raw_p, stream_p, events_p, runner_p, running_p;
    Runner running(invoke);
    for (int r = 0; r < rounds; ++r) {
      long f0 = own_faults();
      double raw_t = time_ms([&] { check(raw(base, true) == stream_bytes, "raw stream: short body"); });
      raw_p.add(raw_t, raw_t, own_faults() - f0);
      f0 = own_faults();
      double t = time_ms([&] {
        std::size_t pieces = 0;
        auto got = velkor::services::llm_chat_stream(chat_args(base), [&](velkor::services::DeltaKind, std::string_view) -> Result<void> {
          ++pieces;
          return {};
        });
        check(got && pieces == 5000, "stream: wrong result");
      });
      stream_p.add(t, raw_t, own_faults() - f0);
      auto app = std::make_shared<BatchingApp>();
      f0 = own_faults();
      t = time_ms([&] {
        auto got = velkor::run_command("llm_chat_stream", command_args(base, true), dispatcher_ctx(app));
        app->drain();
        check(got.has_value(), "events: failed");
      });
      events_p.add(t, raw_t, own_faults() - f0);
      check(app->script_bytes() > stream_bytes / 4, "events: no page script");
      long child = 0;
      t = time_ms([&] {
        std::string out = run_process({invoke}, stream_line, &child);
        check(std::count(out.begin(), out.end(), '\n') == 5001, "runner: expected 5,000 event lines and the answer");
      });
      runner_p.add(t, raw_t, child);
      t = time_ms([&] { check(running.call(stream_line) == 5000, "running runner: expected 5,000 event lines"); });
      running_p.add(t, raw_t, 0);
    }
    std::printf("streamed reply, server writes %s:\n", one_write ? "the whole body at once" : "each event apart");
    std::printf("  %-40s %8.2f ms  %40s faults/call %6.0f\n", "raw libcurl", median(raw_p.ms), "",
                median(std::vector<double>(raw_p.faults.begin(), raw_p.faults.end())));
    row("in process, pieces dropped", stream_p, 1.5);
    row("in process, every piece an event", events_p, 3);
    row("through velkor-invoke, start included", runner_p, 10);
    row("through a running velkor-invoke", running_p, 10);
  }

  // --- whole ---
  server.set_reply({whole}, "application/json");
  const std::string whole_args = velkor::dump(command_args(base, false));
  const std::string whole_line = velkor::dump(Json{{"cmd", "llm_chat"}, {"args", command_args(base, false)}}) + "\n";
  Path w_raw, w_inproc, w_runner, w_running, start;
  Runner running(invoke);
  for (int r = 0; r < rounds; ++r) {
    long f0 = own_faults();
    double raw_t = time_ms([&] { check(raw(base, false) == whole.size(), "raw whole: short body"); });
    w_raw.add(raw_t, raw_t, own_faults() - f0);
    f0 = own_faults();
    double t = time_ms([&] {
      auto got = velkor::run_command("llm_chat", command_args(base, false), dispatcher_ctx(nullptr));
      check(got && got->is_string() && got->get_ref<const std::string&>().size() > 3'900'000, "whole: wrong result");
    });
    w_inproc.add(t, raw_t, own_faults() - f0);
    long child = 0;
    t = time_ms([&] {
      std::string out = run_process({invoke, "llm_chat", whole_args}, "", &child);
      check(out.size() > 3'900'000, "runner whole: short output");
    });
    w_runner.add(t, raw_t, child);
    t = time_ms([&] { check(running.call(whole_line) == 0, "running runner whole: unexpected events"); });
    w_running.add(t, raw_t, 0);
    t = time_ms([&] { run_process({invoke, "no_such_command"}, "", &child); });
    start.add(t, raw_t, child);
  }
  std::printf("whole reply, one write:\n");
  std::printf("  %-40s %8.2f ms  %40s faults/call %6.0f\n", "raw libcurl", median(w_raw.ms), "",
              median(std::vector<double>(w_raw.faults.begin(), w_raw.faults.end())));
  row("llm_chat in process", w_inproc, 2);
  row("llm_chat through velkor-invoke, start included", w_runner, 4);
  row("llm_chat through a running velkor-invoke", w_running, 4);
  std::printf("  %-40s %8.2f ms  %40s faults/call %6.0f\n", "velkor-invoke start alone", median(start.ms), "",
              median(std::vector<double>(start.faults.begin(), start.faults.end())));
  print_load("after");

  // --- the runner's memory over many events ---
  if (memory_events > 0) {
    server.set_reply(events, "text/event-stream", true);
    Runner runner(invoke);
    long printed = 0, rss_10k = 0;
    auto t0 = Clock::now();
    while (printed < memory_events) {
      printed += long(runner.call(stream_line));
      if (!rss_10k && printed >= 10'000) rss_10k = runner.rss_kib();
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long rss_end = runner.rss_kib();
    double growth = double(rss_end) / double(rss_10k);
    std::printf("runner memory: %ld KiB after 10,000 events, %ld KiB after %ld (x%.3f, goal within 10%%) %s; %.0f events/s\n",
                rss_10k, rss_end, printed, growth, growth <= 1.10 ? "ok" : "BELOW GOAL", double(printed) / secs);
  }
  return 0;
}
