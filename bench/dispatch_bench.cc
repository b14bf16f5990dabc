// Dispatch cost per call: the name lookup and the argument checks (the part of a call that runs
// before its task starts).
#include <benchmark/benchmark.h>

#include "lib/dispatcher.h"

namespace {

using velkor::Json;

void BM_LookupAndCheck(benchmark::State& state, const char* name, Json args) {
  for (auto _ : state) {
    const velkor::CommandSpec* desc = velkor::find_command(name);
    auto ok = velkor::check_args(*desc, args);
    benchmark::DoNotOptimize(ok);
  }
}

void BM_UnknownName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velkor::find_command("no_such_command"));
}

BENCHMARK_CAPTURE(BM_LookupAndCheck, llm_chat_stream, "llm_chat_stream",
                  Json{{"callId", "c1"}, {"base", "https://x"}, {"apiKey", "k"}, {"model", "m"},
                       {"system", "s"}, {"user", "u"}, {"maxTokens", 4096}, {"timeoutSec", 600}});
BENCHMARK_CAPTURE(BM_LookupAndCheck, get_capture, "get_capture", Json{{"kind", "transcript"}});
BENCHMARK_CAPTURE(BM_LookupAndCheck, quit_app, "quit_app", Json::object());
BENCHMARK(BM_UnknownName);

}  // namespace

BENCHMARK_MAIN();
