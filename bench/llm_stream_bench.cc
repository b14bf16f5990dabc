// Streamed chat replies: the parser's throughput over a reply in the shape an endpoint sends
// (server-sent event lines, one chunk object per piece, reasoning first, then the answer), fed in
// network-sized pieces; and the cost of one `llm-delta` (payload built and serialised for the page).
#include <benchmark/benchmark.h>

#include "platform/app.h"
#include "platform/event_batch.h"
#include "services/llm_client.h"

namespace {

using velkor::Json;
using velkor::OrderedJson;
using velkor::Result;
using velkor::services::DeltaKind;
using velkor::services::StreamParser;

// About 1 MB of reply: 1,500 reasoning pieces and 3,500 answer pieces of a few characters each,
// every chunk carrying the id, model and timing members endpoints add, with keep-alive comments.
std::string recorded_reply() {
  static const char* words[] = {"主播", "今天", "直播间", "转化率", "成交额", "，", "话术", "节奏", "福利", "。\n"};
  std::string out;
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
    out += "data: " + velkor::dump(c) + "\n\n";
    if (++n % 200 == 0) out += ": keep-alive\n\n";
  };
  for (int i = 0; i < 1500; ++i) chunk("reasoning_content", std::string(words[i % 10]) + words[(i * 7) % 10]);
  for (int i = 0; i < 3500; ++i) chunk("content", std::string(words[(i * 3) % 10]) + words[(i + 1) % 10]);
  out += "data: [DONE]\n\n";
  return out;
}

// What a desktop backend does with an event: serialise the payload for the page.
class SerialisingApp final : public velkor::platform::App {
 public:
  void post_to_ui(std::function<void()>) override {}
  bool on_ui_thread() const override { return false; }
  void emit(std::string_view event, const OrderedJson& payload) override {
    last = std::string(event) + velkor::dump(payload);
    benchmark::DoNotOptimize(last.data());
  }
  Result<void> build_window(const velkor::platform::WindowSpec&) override { return {}; }
  bool has_window(std::string_view) override { return false; }
  Result<void> show_window(std::string_view) override { return {}; }
  Result<void> unminimize_window(std::string_view) override { return {}; }
  Result<void> focus_window(std::string_view) override { return {}; }
  Result<void> hide_window(std::string_view) override { return {}; }
  Result<void> close_window(std::string_view) override { return {}; }
  Result<void> eval(std::string_view, std::string, velkor::platform::EvalCallback) override { return {}; }
  void exit(int) override {}
  std::string last;
};

void feed_all(benchmark::State& state, const velkor::services::DeltaSink& sink) {
  const std::string reply = recorded_reply();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    StreamParser parser(sink);
    for (std::size_t at = 0; at < reply.size(); at += piece)
      if (!parser.feed(std::string_view(reply).substr(at, piece))) break;
    benchmark::DoNotOptimize(parser.content().size());
    events += parser.content().empty() ? 0 : 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

// The parser alone (the sink does nothing).
void BM_StreamParser(benchmark::State& state) {
  feed_all(state, [](DeltaKind, std::string_view p) -> Result<void> {
    benchmark::DoNotOptimize(p.data());
    return {};
  });
}
BENCHMARK(BM_StreamParser)->Arg(1400)->Arg(16384)->Arg(64);

// The parser with every piece sent as an `llm-delta` to an app that serialises it.
void BM_StreamParserWithEvents(benchmark::State& state) {
  SerialisingApp app;
  feed_all(state, [&](DeltaKind k, std::string_view p) -> Result<void> {
    app.emit("llm-delta", velkor::services::llm_delta_payload("r_lx2k9_ab12", k, p));
    return {};
  });
}
BENCHMARK(BM_StreamParserWithEvents)->Arg(1400);

// The native side of the page path for every piece: its payload written as JSON text, the pieces
// of one read handed to the event batch together, and each read's batch turned into page script
// (as the UI thread does when it takes a turn's events).
void BM_StreamParserIntoPageScript(benchmark::State& state) {
  velkor::platform::EventBatch batch;
  std::vector<std::string> gathered;
  std::size_t script_bytes = 0;
  const std::string reply = recorded_reply();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    StreamParser parser([&](DeltaKind k, std::string_view p) -> Result<void> {
      gathered.push_back(velkor::services::llm_delta_json("r_lx2k9_ab12", k, p));
      return {};
    });
    for (std::size_t at = 0; at < reply.size(); at += piece) {
      if (!parser.feed(std::string_view(reply).substr(at, piece))) break;
      batch.add_json_all("llm-delta", std::move(gathered));
      gathered.clear();
      script_bytes += velkor::platform::delivery_script(batch.take(), [](std::string_view) { return true; }).size();
    }
  }
  benchmark::DoNotOptimize(script_bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["pieces_per_s"] = benchmark::Counter(5000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamParserIntoPageScript)->Arg(16384);

// One `llm-delta`: the payload built in its fixed order and serialised.
void BM_OneLlmDelta(benchmark::State& state) {
  SerialisingApp app;
  for (auto _ : state)
    app.emit("llm-delta", velkor::services::llm_delta_payload("r_lx2k9_ab12", DeltaKind::Content, "直播间转化率"));
}
BENCHMARK(BM_OneLlmDelta);

}  // namespace

BENCHMARK_MAIN();
