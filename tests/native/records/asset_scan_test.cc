/*
 * Checks the asset_scan command, which reads a data folder and returns one list of saved items:
 * artifact text files from each run folder, clip batch edit lists, then diagnosis records.
 * Artifact titles may take a session label from the run's journal. The tests cover the list's
 * order and its cap, which entries are skipped, each item's kind, title and fields, and the
 * truncate_middle helper that shortens long texts.
 */
#include "records/asset_scan.h"

#include <gtest/gtest.h>

#include "records/record_files.h"
#include "records/records_support.h"

namespace velkor {
namespace {

// Collects each item's id in list order, so a whole ordering can be compared in one assertion.
std::vector<std::string> ids(const Json& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item["id"]);
  return out;
}

// Returns the first item with this id, or nullptr when none has it.
const Json* find_id(const Json& items, std::string_view id) {
  for (const auto& item : items)
    if (item["id"] == id) return &item;
  return nullptr;
}

TEST(AssetScan, NothingOnDiskIsAnEmptyList) {
  DataHome home;
  auto r = call("asset_scan");
  ASSERT_TRUE(r) << r.error();
  // With no data folder at all, the scan succeeds and answers an empty array rather than an error.
  EXPECT_EQ(*r, Json::array());
  // the scan reads only: not even the data folder itself is made
  EXPECT_FALSE(fs::exists(home.root()));
}

TEST(AssetScan, ArtifactsThenBatchesThenRecordsEachNewestFirst) {
  DataHome home;
  const fs::path root = home.root();
  // session labels
  put(root / "journal" / "r1.jsonl",
      "{\"type\":\"step\",\"sessionKey\":\"early\"}\r\n{\"type\":\"run_start\",\"sessionKey\":\"A场\"}\r\n"
      "{\"type\":\"run_start\",\"sessionKey\":\"later\"}\r\n");
  // r2's first run_start carries a number as its sessionKey, so r2 gets no label; the later "B场"
  // is never used.
  put(root / "journal" / "r2.jsonl",
      "{\"type\":\"run_start\",\"sessionKey\":7}\n{\"type\":\"run_start\",\"sessionKey\":\"B场\"}\n");
  // An empty sessionKey gives no label either, and the line needs no trailing line feed to be
  // read.
  put(root / "journal" / "r3.jsonl", "{\"type\":\"run_start\",\"sessionKey\":\"\"}");
  // artifacts
  struct File {
    fs::path path;
    std::string text;
    std::int64_t ms;
  } files[] = {
      {root / "artifacts" / "r1" / "report.txt", "报告", 1700000003000},
      {root / "artifacts" / "r1" / "notes.txt", "笔记", 1700000002000},
      {root / "artifacts" / "r1" / "notes.TXT", "not listed", 1700000009000},
      {root / "artifacts" / "r1" / "bad.txt", "\xFF", 1700000009000},  // read with U+FFFD
      {root / "artifacts" / "r2" / "transcript.txt", "逐字稿", 1700000001000},
      {root / "artifacts" / "r2" / "backend.txt", "后台", 1700000001500},
      {root / "artifacts" / "r3" / "chat_transcript.txt", "聊天", 1700000000000},
      {root / "artifacts" / "r3" / "Report.txt", "大写", 1600000000000},
      {root / "clip" / "ST-0101-ab" / "edit_list.json", "{\"studio\":1}", 1700000000000},
      {root / "clip" / "st-0101-ab" / "edit_list.json", "{\"clip\":1}", 1700000001000},
      {root / "clip" / "ST" / "edit_list.json", "{}", 1500000000000},
      {root / "clip" / "no-list" / "other.json", "{}", 1700000009000},
      {root / "diag" / "diag-1700000000001.json", "{\"d\":1}", 1700000000001},
      {root / "diag" / "diag-1700000000002.json", "{\"d\":2}", 1700000000002},
  };
  // The expected order, traced from the times below: r3 (300) comes before r1 (200) and r2 (100),
  // and within each run the newest file comes first. notes.TXT is skipped because only a
  // lower-case .txt extension is listed. Clip batches follow, newest first, and no-list is left
  // out for having no edit_list.json. Diagnosis records come last, 2 before 1.
  for (const auto& f : files) put(f.path, f.text);
  // An edit_list.json that is a folder leaves its batch out of the list.
  fs::create_directories(root / "clip" / "folder-list" / "edit_list.json");  // not a file
  // This diag entry is a folder, so reading it fails, and the scan drops it instead of failing as
  // a whole.
  fs::create_directories(root / "diag" / "diag-1700000000003.json");         // a folder: its read fails
  // A loose file directly under artifacts is not a run folder and yields no item.
  put(root / "artifacts" / "loose.txt", "not a run folder");
  for (const auto& f : files) set_mtime_ms(f.path, f.ms);
  // run folders: r3 newest, then r1, then r2
  set_mtime_ms(root / "artifacts" / "r1", 1700000000200);
  set_mtime_ms(root / "artifacts" / "r2", 1700000000100);
  set_mtime_ms(root / "artifacts" / "r3", 1700000000300);

  auto r = call("asset_scan");
  ASSERT_TRUE(r) << r.error();
  // Clips sort by their own edit_list times: st-0101-ab (…1000) comes before ST-0101-ab (…0000),
  // which comes before ST (1500…).
  EXPECT_EQ(ids(*r), (std::vector<std::string>{
                         "art:r3:chat_transcript", "art:r3:Report", "art:r1:bad", "art:r1:report", "art:r1:notes",
                         "art:r2:backend", "art:r2:transcript", "clip:st-0101-ab", "clip:ST-0101-ab", "clip:ST",
                         "diag:diag-1700000000002.json", "diag:diag-1700000000001.json"}));

  // Name matching is case-sensitive. Only "report" becomes review_report with r1's label "A场".
  // "Report" stays a plain artifact titled by its name. A leading "ST-" makes a studio batch,
  // while "ST" alone and "st-" make clip batches.
  struct Expect {
    const char* id;
    const char* kind;
    const char* title;
  } expect[] = {
      {"art:r1:report", "review_report", "A场 · 复盘报告"},
      {"art:r1:notes", "artifact", "A场 · notes"},
      {"art:r2:backend", "review_backend", "复盘后台数据"},
      {"art:r2:transcript", "review_transcript", "复盘逐字稿"},
      {"art:r3:chat_transcript", "chat", "聊天记录"},
      {"art:r3:Report", "artifact", "Report"},
      {"clip:ST-0101-ab", "studio_batch", "ST-0101-ab 成片批次"},
      {"clip:st-0101-ab", "clip_batch", "st-0101-ab 剪辑批次"},
      {"clip:ST", "clip_batch", "ST 剪辑批次"},
      {"diag:diag-1700000000001.json", "diag", "生意诊断档案"},
  };
  for (const auto& e : expect) {
    const Json* item = find_id(*r, e.id);
    ASSERT_NE(item, nullptr) << e.id;
    EXPECT_EQ((*item)["kind"], e.kind) << e.id;
    EXPECT_EQ((*item)["title"], e.title) << e.id;
  }
  // Artifact items carry name and run_id beside id, kind, text, title and the file's time in
  // milliseconds; clip and diag items below have no name or run_id.
  EXPECT_EQ(dump(*find_id(*r, "art:r1:report")),
            R"({"id":"art:r1:report","kind":"review_report","name":"report","run_id":"r1","text":"报告",)"
            R"("title":"A场 · 复盘报告","updated":1700000003000})");
  EXPECT_EQ(dump(*find_id(*r, "clip:ST-0101-ab")),
            R"({"id":"clip:ST-0101-ab","kind":"studio_batch","text":"{\"studio\":1}","title":"ST-0101-ab 成片批次",)"
            R"("updated":1700000000000})");
  EXPECT_EQ(dump(*find_id(*r, "diag:diag-1700000000002.json")),
            R"({"id":"diag:diag-1700000000002.json","kind":"diag","text":"{\"d\":2}","title":"生意诊断档案",)"
            R"("updated":1700000000002})");
}

// Each journal is read only up to its first run_start record, however far into the file that is,
// and a damaged line before it or anything after it does not matter.
TEST(AssetScan, SessionLabelFromTheHeadOfEachJournal) {
  // More than 10000 bytes of CRLF step lines, so that a run_start after them sits well past any
  // small head of the file.
  std::string steps;
  while (steps.size() < 10000) steps += "{\"type\":\"step\",\"note\":\"第一段\"}\r\n";
  const std::string start = "{\"type\":\"run_start\",\"sessionKey\":\"A场\"}";
  // A 6000-character key appears in the title whole, not shortened.
  const std::string long_key(6000, 'k');
  // In the cases, a run_start with no sessionKey, or a non-string one, still ends the search,
  // which gives the bare title. A journal with no run_start, or an empty one, also gives the bare
  // title. A torn first line or an array line is passed over.
  struct Case {
    std::string journal;
    std::string title;
  } cases[] = {
      {start + "\n" + std::string(100000, '\xFF') + "\n", "A场 · 复盘报告"},
      {steps + start + "\r\n" + steps, "A场 · 复盘报告"},
      {steps + start, "A场 · 复盘报告"},
      {"{\"type\":\"run_st\xE5\n" + start + "\n", "A场 · 复盘报告"},
      {"{\"type\":\"run_start\",\"sessionKey\":\"" + long_key + "\"}\n", long_key + " · 复盘报告"},
      {steps + "{\"type\":\"run_start\"}\n" + start + "\n", "复盘报告"},
      {steps, "复盘报告"},
      {"", "复盘报告"},
      // only top-level members count, a repeated member with its last value
      {"{\"type\":\"run_start\",\"type\":\"step\"}\n" + start + "\n", "A场 · 复盘报告"},
      {"{\"a\":{\"type\":\"run_start\",\"sessionKey\":\"x\"}}\n" + start + "\n", "A场 · 复盘报告"},
      {"{\"type\":\"run_start\",\"sessionKey\":{\"k\":\"v\"}}\n" + start + "\n", "复盘报告"},
      {"{\"sessionKey\":\"B场\",\"type\":\"run_start\",\"sessionKey\":\"C场\"}\n", "C场 · 复盘报告"},
      {"[{\"type\":\"run_start\",\"sessionKey\":\"x\"}]\n" + start + "\n", "A场 · 复盘报告"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh data folder, so no label carries over from an earlier journal.
    DataHome home;
    put(home.root() / "journal" / "r1.jsonl", c.journal);
    put(home.root() / "artifacts" / "r1" / "report.txt", "报告");
    auto items = call("asset_scan");
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0]["title"], c.title) << c.journal.substr(0, 80);
  }
}

// Six files with one shared time must come back in directory listing order, so the scan's sort by
// time has to keep ties as they were found.
TEST(AssetScan, EqualTimesKeepTheListingOrder) {
  DataHome home;
  const fs::path run = home.root() / "artifacts" / "run";
  for (const char* n : {"k3", "a1", "z9", "m5", "b2", "q7"}) {
    put(run / (std::string(n) + ".txt"), n);
    set_mtime_ms(run / (std::string(n) + ".txt"), 1700000000000);
  }
  std::vector<std::string> expected;
  // Drops the four characters of ".txt" to get each artifact's name.
  for (const auto& name : listing_order(run)) expected.push_back("art:run:" + name.substr(0, name.size() - 4));
  auto r = call("asset_scan");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids(*r), expected);
}

// The list holds at most 2000 items, and artifacts fill it first. 2001 artifacts spread over 7
// runs push out the clip batch and the diagnosis record, even with the batch's far later time.
TEST(AssetScan, ArtifactsCrowdOutBatchesAndRecordsPastTwoThousandItems) {
  DataHome home;
  for (int i = 0; i < 2001; ++i) put(home.root() / "artifacts" / ("r" + std::to_string(i % 7)) / ("a" + std::to_string(i) + ".txt"), "t");
  put(home.root() / "clip" / "b1" / "edit_list.json", "{}");
  put(home.root() / "diag" / "diag-1.json", "{}");
  set_mtime_ms(home.root() / "clip" / "b1" / "edit_list.json", 4000000000000);
  auto r = call("asset_scan");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2000u);
  for (const auto& item : *r) EXPECT_TRUE(item["id"].get<std::string>().starts_with("art:"));
}

// Length counts characters, not bytes. 20000 copies of a three-byte "字" stay whole. With 20001
// characters, the first 16000 and the last 4000 are kept and the marker replaces the one in
// between. With 20005, the five middle characters go the same way.
TEST(TruncateMiddle, KeepsTwentyThousandCharactersAndCutsTheMiddleOfLongerTexts) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string marker = "\n……[中段截断]……\n";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {repeat("字", 20000), repeat("字", 20000)},
      {repeat("a", 16000) + "中" + repeat("b", 4000), repeat("a", 16000) + marker + repeat("b", 4000)},
      {repeat("头", 16000) + repeat("x", 5) + repeat("尾", 4000), repeat("头", 16000) + marker + repeat("尾", 4000)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(records::truncate_middle(c.text), c.expected);

  DataHome home;
  // A diagnosis record over the limit is shortened by the same rule before it becomes the item's
  // text.
  put(home.root() / "diag" / "diag-1.json", repeat("a", 16000) + "中" + repeat("b", 4000));
  auto r = call("asset_scan");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at(0)["text"], repeat("a", 16000) + marker + repeat("b", 4000));
}

}  // namespace
}  // namespace velkor
