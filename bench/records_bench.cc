// Saved-items index and journal listing over large record folders:
//   asset_scan: 10,000 artifacts in 2,000 runs (each run with its journal), 500 clip batches and
//               200 diagnosis records; and a smaller set below the 2,000-item cap, where every
//               group is read;
//   journal_list: 5,000 journals of 12 lines.
// Goal: each under 300 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/fs.h"
#include "records/asset_scan.h"
#include "records/journal.h"

namespace {

namespace fs = std::filesystem;

// A scratch data home: mkdtemp makes a fresh, uniquely named folder under the system temp
// directory, and the destructor removes it with everything written into it; use() points
// XDG_DATA_HOME at the base for the scans that follow, while the records themselves are written
// under root().
struct Home {
  fs::path base;
  explicit Home(const char* name) {
    // mkdtemp fills in the XXXXXX suffix in place, which is why the template is a mutable string
    // whose buffer is handed over.
    std::string tmpl = (fs::temp_directory_path() / (std::string("velkor-bench-") + name + "-XXXXXX")).string();
    base = ::mkdtemp(tmpl.data());
  }
  ~Home() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(base, ec);
  }
  fs::path root() const { return base / "team.velkor.client"; }
  void use() const { ::setenv("XDG_DATA_HOME", base.c_str(), 1); }
};

// Parent folders are made first, so callers can name any depth; the write's result is not checked.
void put(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  (void)velkor::write_file(path, data);
}

// Repeats the sentence until there are at least `bytes` bytes, then steps the cut back past UTF-8
// continuation bytes (10xxxxxx) so no character is split, and appends `fill`; the result is at
// most bytes + 1 long.
std::string text_of(std::size_t bytes, char fill) {
  std::string s;
  while (s.size() < bytes) s += "直播复盘：成交 1280 单，转化率 3.4%。";
  // cut on a character boundary, then close with `fill`
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  s += fill;
  return s;
}

// Cycled by a % 5, so with per_run above 5 the names repeat and later writes land on the same
// file.
const char* kNames[] = {"report", "backend", "transcript", "chat_transcript", "notes"};

// For run r: journal/run-r.jsonl with three lines, and artifacts/run-r/<name>.txt of 1024 + 512 ×
// (a % 8) bytes plus one, e.g. a = 3 gives 2560 + 1; batch folders are ST-b when b % 3 is 0 (ST-0,
// ST-3) and CL-b otherwise.
void make_assets(const Home& home, int runs, int per_run, int batches, int diags) {
  for (int r = 0; r < runs; ++r) {
    std::string run = "run-" + std::to_string(r);
    put(home.root() / "journal" / (run + ".jsonl"),
        "{\"type\":\"run_start\",\"sessionKey\":\"第" + std::to_string(r) + "场\"}\n{\"type\":\"step\"}\n{\"type\":\"run_done\"}\n");
    for (int a = 0; a < per_run; ++a)
      put(home.root() / "artifacts" / run / (std::string(kNames[a % 5]) + ".txt"), text_of(1024 + 512 * (a % 8), 'a'));
  }
  for (int b = 0; b < batches; ++b)
    put(home.root() / "clip" / ((b % 3 ? "CL-" : "ST-") + std::to_string(b)) / "edit_list.json",
        "{\"clips\":[{\"src\":\"a.mp4\",\"in\":1.5,\"out\":9.25}],\"title\":\"批次" + std::to_string(b) + "\"}");
  for (int d = 0; d < diags; ++d)
    put(home.root() / "diag" / ("diag-17000000" + std::to_string(10000 + d) + ".json"), text_of(3000, '}'));
}

// Only asset_scan is timed; the folder is built once before the loop, and `items` reports the size
// of the last result, or 0 after a failed scan.
void BM_AssetScan(benchmark::State& state, int runs, int per_run, int batches, int diags) {
  auto home = std::make_unique<Home>("assets");
  make_assets(*home, runs, per_run, batches, diags);
  // XDG_DATA_HOME is process-wide, so each benchmark sets it again for its own folder before
  // timing.
  home->use();
  std::size_t items = 0;
  for (auto _ : state) {
    auto r = velkor::records::asset_scan();
    if (!r) state.SkipWithError(r.error().c_str());
    items = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["items"] = static_cast<double>(items);
}

// Each of the 5,000 journals holds 11 step lines and ends with run_done when j is odd and paused
// when j is even.
void BM_JournalList(benchmark::State& state) {
  auto home = std::make_unique<Home>("journals");
  std::string body;
  for (int i = 0; i < 11; ++i)
    body += "{\"type\":\"step\",\"i\":" + std::to_string(i) + ",\"note\":\"抓取逐字稿 第" + std::to_string(i) + "段\",\"ms\":1700000000000}\n";
  for (int j = 0; j < 5000; ++j)
    put(home->root() / "journal" / ("run-" + std::to_string(j) + ".jsonl"), body + (j % 2 ? "{\"type\":\"run_done\"}\n" : "{\"type\":\"paused\"}\n"));
  home->use();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto r = velkor::records::journal_list();
    if (!r) state.SkipWithError(r.error().c_str());
    listed = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["journals"] = static_cast<double>(listed);
}

// 2,000 runs × 5 artifacts gives 10,000 artifacts.
BENCHMARK_CAPTURE(BM_AssetScan, 10000_artifacts_500_batches_200_diag, 2000, 5, 500, 200)->Unit(benchmark::kMillisecond);
// 260 runs × 5 artifacts gives 1,300 artifacts.
BENCHMARK_CAPTURE(BM_AssetScan, 1300_artifacts_500_batches_200_diag, 260, 5, 500, 200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
