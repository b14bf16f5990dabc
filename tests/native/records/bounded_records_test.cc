// Record reads stop at their limits with a sentence, appends take only regular files, and a link
// planted in a record folder is neither read nor written through when it leads out of the data
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "records/artifacts.h"
#include "records/journal.h"
#include "records/records_support.h"

namespace velkor {
namespace {

// A sparse file of `size` bytes: `head` at its start, `tail` at its end, NUL bytes between.
void put_sparse(const fs::path& file, std::string_view head, std::uintmax_t size, std::string_view tail) {
  put(file, head);
  fs::resize_file(file, size - tail.size());
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST(BoundedRecords, AJournalPastTheLimitIsRefusedByTheReadAndSummarisedFromItsEnd) {
  DataHome home;
  const fs::path journal = home.root() / "journal";
  const std::string head = "{\"type\":\"run_start\"}\n{\"type\":\"step\"}\n{\"type\":\"step\"}\n";
  // one byte past the limit, and a journal of 300 MB
  put_sparse(journal / "over.jsonl", head, records::kJournalReadLimit + 1, "\n{\"type\":\"run_done\"}\n");
  put_sparse(journal / "huge.jsonl", head, 300'000'000, "\n{\"type\":\"step\"}\n{\"type\":\"paused\"}");
  put(journal / "small.jsonl", head);
  for (const char* id : {"over", "huge"}) {
    auto r = call("journal_read", Json{{"runId", id}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), records::kJournalTooLargeText);
    EXPECT_EQ(r.error(), "读 journal 失败: 文件超过 32 MiB");
  }
  auto small = call("journal_read", Json{{"runId", "small"}});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->size(), 3u);

  auto list = call("journal_list");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  std::map<std::string, Json> by_id;
  for (const auto& j : *list) by_id[j["run_id"].get<std::string>()] = j;
  // only the end of a journal past the limit is read: its head's events are not counted
  EXPECT_EQ(by_id["over"]["events"], 1);
  EXPECT_EQ(by_id["over"]["last_type"], "run_done");
  EXPECT_EQ(by_id["over"]["finished"], true);
  EXPECT_EQ(by_id["huge"]["events"], 2);
  EXPECT_EQ(by_id["huge"]["last_type"], "paused");
  EXPECT_EQ(by_id["huge"]["finished"], false);
  EXPECT_EQ(by_id["small"]["events"], 3);
  EXPECT_EQ(by_id["small"]["last_type"], "step");
}

TEST(BoundedRecords, ADiagnosisRecordPastTheLimitIsLeftOut) {
  DataHome home;
  const fs::path diag = home.root() / "diag";
  put(diag / "diag-1.json", "{\"problem\":\"p\"}");
  put_sparse(diag / "diag-2.json", "{\"problem\":\"", records::kDiagRecordReadLimit + 1, "\"}");
  put_sparse(diag / "diag-3.json", "{\"problem\":\"", records::kDiagRecordReadLimit, "\"}");
  auto r = call("diag_list", Json{{"limit", 5}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u) << r->dump().substr(0, 200);
  EXPECT_EQ((*r)[0].get_ref<const std::string&>().size(), records::kDiagRecordReadLimit);
  EXPECT_EQ((*r)[1], "{\"problem\":\"p\"}");
}

// Appends to a journal or the event log that is a FIFO are refused at once, small or large; nothing
// waits for a reader.
TEST(BoundedRecords, AppendsRefuseAFifoWithoutWaiting) {
  DataHome home;
  fs::create_directories(home.root() / "journal");
  const fs::path journal = home.root() / "journal" / "run-1.jsonl";
  const fs::path log = home.root() / "event_log.jsonl";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const std::vector<fs::path> fifos = {journal, log};
  for (std::size_t size : {std::size_t(10), std::size_t(1) << 20}) {
    SCOPED_TRACE(size);
    const std::string event = Json{{"type", "step"}, {"text", std::string(size, 'x')}}.dump();
    auto appended = returns_in_time(fifos, [&] { return call("journal_append", Json{{"runId", "run-1"}, {"event", event}}); });
    ASSERT_FALSE(appended) << appended->dump();
    EXPECT_EQ(appended.error(), "打开 journal 失败: 不是普通文件");
    auto logged = returns_in_time(fifos, [&] { return call("append_event_log", Json{{"event", Json::parse(event)}}); });
    ASSERT_FALSE(logged) << logged->dump();
    EXPECT_EQ(logged.error(), "打开日志文件失败: 不是普通文件");
  }
}

// A link in a record folder is read through only while it leads to a place inside the data folder.
TEST(BoundedRecords, ALinkOutOfTheDataFolderIsNotReadThrough) {
  DataHome home;
  const fs::path root = home.root();
  const fs::path outside = home.tmp() / "outside";
  put(outside / "secret.txt", "{\"type\":\"run_done\",\"secret\":1}\n");
  put(root / "artifacts" / "own" / "report.txt", "own report");
  put(root / "journal" / "own.jsonl", "{\"type\":\"run_start\"}\n");
  fs::create_directories(root / "artifacts" / "planted");
  fs::create_symlink(outside / "secret.txt", root / "artifacts" / "planted" / "leak.txt");
  fs::create_symlink(outside, root / "artifacts" / "linked");  // a run folder that is a link
  fs::create_symlink("../../artifacts/own/report.txt", root / "artifacts" / "planted" / "inside.txt");
  fs::create_symlink(outside / "secret.txt", root / "journal" / "leak.jsonl");

  struct Case {
    const char* command;
    Json args;
    std::optional<Json> answer;  // nullopt: refused
    const char* refusal = "";
  } cases[] = {
      {"artifact_read", Json{{"runId", "planted"}, {"name", "leak"}}, std::nullopt, "读产物失败: 链接指向应用数据目录之外"},
      {"artifact_read", Json{{"runId", "linked"}, {"name", "secret"}}, std::nullopt, "读产物失败: 链接指向应用数据目录之外"},
      {"artifact_read", Json{{"runId", "planted"}, {"name", "inside"}}, Json("own report")},
      {"journal_read", Json{{"runId", "leak"}}, std::nullopt, "读 journal 失败: 链接指向应用数据目录之外"},
      {"journal_read", Json{{"runId", "own"}}, Json::parse(R"([{"type":"run_start"}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    auto r = call(c.command, c.args);
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
  // the listing does not read the planted journal either
  auto list = call("journal_list");
  ASSERT_TRUE(list) << list.error();
  for (const auto& j : *list)
    if (j["run_id"] == "leak") {
      EXPECT_EQ(j.value("read_error", ""), "读 journal 失败: 链接指向应用数据目录之外") << j.dump();
      EXPECT_FALSE(j.contains("events")) << j.dump();
    }
  // nor does the index of saved items
  auto scan = call("asset_scan");
  ASSERT_TRUE(scan) << scan.error();
  for (const auto& item : *scan) EXPECT_EQ(item["text"], "own report") << item.dump();
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> contents_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = get(e.path());
  return out;
}

// The writes beside those reads: an append to a journal or the event log and an artifact write
// through a link that leads out of the data folder are refused with the reads' sentence and leave
// everything outside as it was (no file made there either); a link that stays inside is written
// through.
TEST(BoundedRecords, ALinkOutOfTheDataFolderIsNotWrittenThrough) {
  DataHome home;
  const fs::path root = home.root();
  const fs::path outside = home.tmp() / "outside";
  put(outside / "secret.jsonl", "{\"secret\":1}\n");
  put(outside / "secret.txt", "secret");
  fs::create_directories(outside / "runs");
  put(root / "kept" / "journal.jsonl", "{\"type\":\"run_start\"}\n");
  put(root / "kept" / "log.jsonl", "");
  put(root / "artifacts" / "own" / "report.txt", "own report");
  fs::create_directories(root / "journal");
  fs::create_directories(root / "artifacts" / "planted");

  const Json event = Json{{"type", "step"}, {"n", 7}};
  struct Case {
    const char* command;
    Json args;
    fs::path link;
    fs::path target;
    const char* refusal;  // "" for a write that goes through the link
    fs::path written = {};
    const char* holds = "";
  } cases[] = {
      {"journal_append", Json{{"runId", "out"}, {"event", event.dump()}}, root / "journal" / "out.jsonl",
       outside / "secret.jsonl", "打开 journal 失败: 链接指向应用数据目录之外"},
      {"journal_append", Json{{"runId", "fresh"}, {"event", event.dump()}}, root / "journal" / "fresh.jsonl",
       outside / "new_journal.jsonl", "打开 journal 失败: 链接指向应用数据目录之外"},
      {"journal_append", Json{{"runId", "in"}, {"event", event.dump()}}, root / "journal" / "in.jsonl",
       "../kept/journal.jsonl", "", root / "kept" / "journal.jsonl", "{\"type\":\"run_start\"}\n{\"n\":7,\"type\":\"step\"}\n"},
      {"append_event_log", Json{{"event", "leak"}}, root / "event_log.jsonl", outside / "secret.jsonl",
       "打开日志文件失败: 链接指向应用数据目录之外"},
      {"append_event_log", Json{{"event", "fresh"}}, root / "event_log.jsonl", outside / "new_log.jsonl",
       "打开日志文件失败: 链接指向应用数据目录之外"},
      {"append_event_log", Json{{"event", "inside"}}, root / "event_log.jsonl", "kept/log.jsonl", "",
       root / "kept" / "log.jsonl", "\"event\":\"inside\""},
      {"artifact_write", Json{{"runId", "planted"}, {"name", "leak"}, {"content", "new"}},
       root / "artifacts" / "planted" / "leak.txt", outside / "secret.txt", "写产物失败: 链接指向应用数据目录之外"},
      {"artifact_write", Json{{"runId", "planted"}, {"name", "fresh"}, {"content", "new"}},
       root / "artifacts" / "planted" / "fresh.txt", outside / "new.txt", "写产物失败: 链接指向应用数据目录之外"},
      {"artifact_write", Json{{"runId", "linked"}, {"name", "report"}, {"content", "new"}},
       root / "artifacts" / "linked", outside / "runs", "写产物失败: 链接指向应用数据目录之外"},
      {"artifact_write", Json{{"runId", "planted"}, {"name", "inside"}, {"content", "new report"}},
       root / "artifacts" / "planted" / "inside.txt", "../own/report.txt", "", root / "artifacts" / "own" / "report.txt",
       "new report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    const auto outside_before = contents_under(outside);
    fs::create_symlink(c.target, c.link);
    auto r = call(c.command, c.args);
    if (*c.refusal) {
      EXPECT_EQ(r ? "answered " + r->dump() : r.error(), c.refusal);
    } else {
      EXPECT_TRUE(r) << r.error();
      EXPECT_NE(get(c.written).find(c.holds), std::string::npos) << get(c.written);
    }
    EXPECT_EQ(contents_under(outside), outside_before);
    fs::remove(c.link);
  }
}

// A record folder that is itself a link out of the data folder gets nothing made in it, not even a
// run folder; a data folder that is itself a link (a linked home) is written and read as usual.
TEST(BoundedRecords, NothingIsMadeInARecordFolderLinkedOutOfTheDataFolder) {
  DataHome home;
  const fs::path root = home.root();
  const fs::path outside = home.tmp() / "outside";
  fs::create_directories(outside / "artifacts");
  fs::create_directories(outside / "journal");
  fs::create_directories(outside / "diag");
  fs::create_directories(root);
  fs::create_symlink(outside / "artifacts", root / "artifacts");
  fs::create_symlink(outside / "journal", root / "journal");
  fs::create_symlink(outside / "diag", root / "diag");
  const Json event = Json{{"type", "step"}};
  struct Case {
    const char* command;
    Json args;
    const char* refusal;
  } cases[] = {
      {"artifact_write", Json{{"runId", "r1"}, {"name", "report"}, {"content", "new"}},
       "写产物失败: 链接指向应用数据目录之外"},
      {"journal_append", Json{{"runId", "r1"}, {"event", event.dump()}}, "打开 journal 失败: 链接指向应用数据目录之外"},
      {"diag_save", Json{{"record", R"({"kind":"diag"})"}}, "写诊断档案失败: 链接指向应用数据目录之外"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    EXPECT_EQ(r ? "answered " + r->dump() : r.error(), c.refusal);
  }
  EXPECT_TRUE(fs::is_empty(outside / "artifacts"));
  EXPECT_TRUE(fs::is_empty(outside / "journal"));
  EXPECT_TRUE(fs::is_empty(outside / "diag"));

  // the data folder itself a link to a folder elsewhere
  DataHome linked;
  fs::create_directories(linked.tmp() / "elsewhere");
  fs::create_directories(linked.root().parent_path());
  fs::create_symlink(linked.tmp() / "elsewhere", linked.root());
  auto appended = call("journal_append", Json{{"runId", "r1"}, {"event", event.dump()}});
  EXPECT_TRUE(appended) << appended.error();
  auto logged = call("append_event_log", Json{{"event", "e"}});
  EXPECT_TRUE(logged) << logged.error();
  auto written = call("artifact_write", Json{{"runId", "r1"}, {"name", "report"}, {"content", "own"}});
  EXPECT_TRUE(written) << written.error();
  auto read = call("artifact_read", Json{{"runId", "r1"}, {"name", "report"}});
  EXPECT_EQ(read ? *read : Json(read.error()), Json("own"));
  auto journal = call("journal_read", Json{{"runId", "r1"}});
  EXPECT_EQ(journal ? *journal : Json(journal.error()), Json::array({event}));
  EXPECT_TRUE(fs::exists(linked.tmp() / "elsewhere" / "event_log.jsonl"));
  auto saved = call("diag_save", Json{{"record", R"({"kind":"diag"})"}});
  EXPECT_TRUE(saved) << saved.error();
  auto listed = call("diag_list", Json::object());
  EXPECT_EQ(listed ? *listed : Json(listed.error()), Json::array({R"({"kind":"diag"})"}));
}

}  // namespace
}  // namespace velkor
