// The record commands read only regular files: a FIFO in a record folder is reported or skipped,
// never waited on, and an artifact past its limit is refused with a sentence instead of being read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "records/artifacts.h"
#include "records/records_support.h"

namespace velkor {
namespace {

// Four FIFOs stand where run-1's journal, two artifacts and the scheduler state would be, beside
// run-2's readable journal and report. Each command runs under returns_in_time, so one that opens
// a FIFO for reading fails after 20 s instead of hanging the suite.
TEST(RecordReads, AFifoInTheRecordFoldersIsNeverWaitedOn) {
  DataHome home;
  const fs::path root = home.root();
  put(root / "journal" / "run-2.jsonl", "{\"type\":\"run_start\",\"sessionKey\":\"A场\"}\n{\"type\":\"run_done\"}\n");
  put(root / "artifacts" / "run-2" / "report.txt", "报告");
  fs::create_directories(root / "artifacts" / "run-1");
  const std::vector<fs::path> fifos = {root / "journal" / "run-1.jsonl", root / "artifacts" / "run-1" / "transcript.txt",
                                       root / "artifacts" / "run-2" / "backend.txt", root / "scheduler.json"};
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;

  struct Case {
    const char* command;
    Json args;
    std::function<void(const Result<Json>&)> check;
  };
  auto refused = [](const char* text) {
    return [text](const Result<Json>& r) {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), text);
    };
  };
  const Case cases[] = {
      {"journal_read", Json{{"runId", "run-1"}},
       refused("读 journal 失败: 不是普通文件")},
      {"journal_list", Json::object(),
       [](const Result<Json>& r) {
         ASSERT_TRUE(r) << r.error();
         // Two rows come back. run-1 carries a read_error, no events and finished false. run-2
         // carries its two events and finished true from run_done.
         ASSERT_EQ(r->size(), 2u);
         for (const auto& j : *r) {
           bool pipe = j["run_id"] == "run-1";
           if (pipe) EXPECT_EQ(j.value("read_error", ""), "读 journal 失败: 不是普通文件") << j.dump();
           else EXPECT_EQ(j.value("events", -1), 2) << j.dump();
           EXPECT_EQ(j.contains("events"), !pipe) << j.dump();
           EXPECT_EQ(j["finished"], !pipe) << j.dump();
         }
       }},
      {"artifact_read", Json{{"runId", "run-1"}, {"name", "transcript"}},
       refused("读产物失败: 不是普通文件")},
      {"asset_scan", Json::object(),
       [](const Result<Json>& r) {
         ASSERT_TRUE(r) << r.error();
         // Only the report is found; the transcript FIFO in run-1 and the backend FIFO in run-2
         // are passed over rather than reported.
         ASSERT_EQ(r->size(), 1u) << r->dump();
         EXPECT_EQ((*r)[0]["id"], "art:run-2:report");
         EXPECT_EQ((*r)[0]["title"], "A场 · 复盘报告");
       }},
      {"scheduler_state", Json::object(),
       refused("读定时任务状态失败: 不是普通文件")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    c.check(returns_in_time(fifos, [&] { return call(c.command, c.args); }));
  }
}

TEST(RecordReads, AnArtifactPastTheLimitIsRefusedWithASentence) {
  DataHome home;
  const fs::path run = home.root() / "artifacts" / "r";
  fs::create_directories(run);
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool read;
  } cases[] = {{"exact", records::kArtifactReadLimit, true}, {"over", records::kArtifactReadLimit + 1, false}, {"huge", 200'000'000, false}};
  for (const auto& c : cases) {
    const fs::path file = run / (std::string(c.name) + ".txt");
    put(file, "");
    fs::resize_file(file, c.size);  // sparse: no disk is spent on it
    auto r = call("artifact_read", Json{{"runId", "r"}, {"name", c.name}});
    if (c.read) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->get_ref<const std::string&>().size(), c.size) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), records::kArtifactTooLargeText) << c.name;
      // Also pins the literal sentence, so a change to the constant shows up here.
      EXPECT_EQ(r.error(), "读产物失败: 文件超过 32 MiB");
    }
  }
}

}  // namespace
}  // namespace velkor
