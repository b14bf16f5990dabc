// Journal appends and the journal heads of the saved-items index, each timed against its floor in
// the same run, the two timed in turn so that both see the same machine:
//   journal_append: 2,000 appends to one run against 2,000 appends to 2,000 runs (one each). An
//                   append costs the same however long its journal is; goal: ratio <= 1.5.
//   asset_scan:     10,000 journals (a run_start record, then 200 further records, about 40 KiB
//                   each) scanned warm, against opening each file, reading its first 4 KiB once
//                   and closing it; goal: ratio <= 2.
// The ratio counter is the median of the per-round ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.h"
#include "records/asset_scan.h"
#include "records/journal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Home {
  fs::path base;
  explicit Home(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("velkor-bench-") + name + "-XXXXXX")).string();
    base = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path root() const { return base / "team.velkor.client"; }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const std::string kEvent =
    R"({"type":"step","step":"transcript","ms":1717000000000,"note":"抓取逐字稿 第 3 段，共 1280 字"})";

void BM_JournalAppendOneRunVsManyRuns(benchmark::State& state) {
  constexpr int kAppends = 2000;
  std::vector<double> ratios;
  double one_total = 0, many_total = 0;
  int round = 0;
  for (auto _ : state) {
    Home home("journal-append");
    const std::string one_run = "one-" + std::to_string(round);
    auto t0 = Clock::now();
    for (int i = 0; i < kAppends; ++i) {
      auto r = velkor::records::journal_append(one_run, kEvent);
      if (!r) state.SkipWithError(r.error().c_str());
    }
    double one = seconds_since(t0);
    auto t1 = Clock::now();
    for (int i = 0; i < kAppends; ++i) {
      auto r = velkor::records::journal_append("many-" + std::to_string(round) + "-" + std::to_string(i), kEvent);
      if (!r) state.SkipWithError(r.error().c_str());
    }
    double many = seconds_since(t1);
    one_total += one;
    many_total += many;
    ratios.push_back(one / many);
    ++round;
  }
  state.counters["one_run_ms"] = one_total / round * 1000;
  state.counters["many_runs_ms"] = many_total / round * 1000;
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_JournalAppendOneRunVsManyRuns)->Unit(benchmark::kMillisecond)->Iterations(7);

// Reads each file's first 4 KiB once: the least a scan of the heads can do.
std::size_t read_heads(const fs::path& dir) {
  std::size_t bytes = 0;
  char block[4096];
  for (const auto& entry : fs::directory_iterator(dir)) {
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) bytes += static_cast<std::size_t>(n);
    ::close(fd);
  }
  return bytes;
}

void BM_AssetScanJournalHeadsVsFirst4KiB(benchmark::State& state) {
  constexpr int kJournals = 10000;
  Home home("journal-heads");
  const fs::path dir = home.root() / "journal";
  fs::create_directories(dir);
  std::string rest;
  for (int i = 0; i < 200; ++i) rest += kEvent + "\n";
  for (int j = 0; j < kJournals; ++j) {
    std::string run = "run-" + std::to_string(j);
    (void)velkor::write_file(dir / (run + ".jsonl"),
                             R"({"type":"run_start","sessionKey":"第)" + std::to_string(j) + R"(场","ms":1717000000000})" +
                                 "\n" + rest);
  }
  // warm: every file read once
  benchmark::DoNotOptimize(read_heads(dir));
  (void)velkor::records::asset_scan();

  std::vector<double> ratios;
  double scan_total = 0, floor_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    // which goes first alternates, so that neither always finds the caches as the other left them
    double scan = 0, floor = 0;
    for (int turn = 0; turn < 2; ++turn) {
      auto t0 = Clock::now();
      if ((turn + rounds) % 2 == 0) {
        auto items = velkor::records::asset_scan();
        scan = seconds_since(t0);
        if (!items) state.SkipWithError(items.error().c_str());
      } else {
        benchmark::DoNotOptimize(read_heads(dir));
        floor = seconds_since(t0);
      }
    }
    scan_total += scan;
    floor_total += floor;
    ratios.push_back(scan / floor);
    ++rounds;
  }
  state.counters["scan_ms"] = scan_total / rounds * 1000;
  state.counters["floor_ms"] = floor_total / rounds * 1000;
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_AssetScanJournalHeadsVsFirst4KiB)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
