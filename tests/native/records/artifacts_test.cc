/*
 * Drives the artifact and diagnostic commands through call(), with a fresh DataHome per test. It
 * checks the files each command leaves under artifacts/ and diag/, and the exact error text of
 * each failure. Writes go through a temporary file, so a failed write, simulated with
 * testing::FullDisk, leaves the old text whole and no leftovers. remove_torn_writes clears an
 * earlier run's leftover temporaries by name pattern and age. diag_save names each record by its
 * save time in milliseconds, moving to the next free number on a clash. diag_list returns the
 * newest records by name, with its limit clamped.
 */
#include "records/artifacts.h"

#include <gtest/gtest.h>

#include "records/record_files.h"
#include "records/records_support.h"
#include "support/full_disk.h"

namespace velkor {
namespace {

TEST(Artifacts, WriteReplacesAndReadsBack) {
  DataHome home;
  // An artifact lives at artifacts/<runId>/<name>.txt, and the write command returns that path as
  // a string.
  const fs::path file = home.root() / "artifacts" / "run-1" / "report.txt";
  // The first content has a CRLF ending and the second replaces it entirely, so a write overwrites
  // rather than appends.
  auto first = call("artifact_write", Json{{"runId", "run-1"}, {"name", "report"}, {"content", "第一版\r\n"}});
  auto second = call("artifact_write", Json{{"runId", "run-1"}, {"name", "report"}, {"content", "第二版"}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, file.string());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(get(file), "第二版");
  auto read = call("artifact_read", Json{{"runId", "run-1"}, {"name", "report"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "第二版");
}

TEST(Artifacts, AWriteThatRunsOutOfRoomLeavesTheOldTextWhole) {
  DataHome home;
  const fs::path run = home.root() / "artifacts" / "r";
  const std::string old_text = "旧报告\n" + std::string(5000, 'o');
  ASSERT_TRUE(call("artifact_write", Json{{"runId", "r"}, {"name", "report"}, {"content", old_text}}));
  // Room of 0, 7 and 4096 bytes makes the 9000-byte write fail after nothing, a few bytes, or 4096
  // bytes have been written.
  for (std::size_t room : {std::size_t{0}, std::size_t{7}, std::size_t{4096}}) {
    {
      testing::FullDisk disk(room);
      auto r = call("artifact_write", Json{{"runId", "r"}, {"name", "report"}, {"content", std::string(9000, 'n')}});
      ASSERT_FALSE(r) << room;
      // The message joins a fixed prefix with the OS error text and errno 28.
      EXPECT_EQ(r.error(), "写产物失败: No space left on device (os error 28)");
    }
    EXPECT_EQ(get(run / "report.txt"), old_text) << room;
    // The listing proves the write's temporary file was removed on failure, not only that the
    // target stayed intact.
    EXPECT_EQ(listing_order(run), std::vector<std::string>{"report.txt"}) << room;  // no temporary file left
  }
  // a first write that fails leaves no file at all
  {
    // With no earlier file, a failed first write must not leave a partial new.txt either.
    testing::FullDisk disk(3);
    EXPECT_FALSE(call("artifact_write", Json{{"runId", "r"}, {"name", "new"}, {"content", "abcdef"}}));
  }
  EXPECT_EQ(listing_order(run), std::vector<std::string>{"report.txt"});
}

TEST(Artifacts, ReadOfAMissingArtifactIsNullAndMakesNoRunFolder) {
  DataHome home;
  put(home.root() / "artifacts" / "has" / "other.txt", "x");
  struct Case {
    const char* run;
    const char* name;
  } cases[] = {{"has", "report"}, {"nofolder", "report"}};
  // A missing artifact reads as null whether its run folder exists or not, rather than as an
  // error.
  for (const auto& c : cases) {
    auto r = call("artifact_read", Json{{"runId", c.run}, {"name", c.name}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_FALSE(fs::exists(home.root() / "artifacts" / "nofolder"));

  // In a fresh home, reading creates the artifacts folder itself but still not the run folder.
  DataHome fresh;
  ASSERT_TRUE(call("artifact_read", Json{{"runId", "r"}, {"name", "n"}}));
  EXPECT_TRUE(fs::is_directory(fresh.root() / "artifacts"));
  EXPECT_FALSE(fs::exists(fresh.root() / "artifacts" / "r"));
}

// Each case puts a file where a folder is expected, or a folder where a file is expected. The
// failure comes from a different step each time and carries that step's prefix plus the OS error:
// 20 for a file in a folder's place, 21 for a folder in a file's place.
TEST(Artifacts, FileFailures) {
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& root);
    const char* command;
    const char* text;
  } cases[] = {
      {"artifacts is a file", [](const fs::path& root) { put(root / "artifacts", "x"); }, "artifact_write",
       "创建 artifacts 目录失败: Not a directory (os error 20)"},
      {"artifacts is a file", [](const fs::path& root) { put(root / "artifacts", "x"); }, "artifact_read",
       "创建 artifacts 目录失败: Not a directory (os error 20)"},
      {"run folder is a file", [](const fs::path& root) { put(root / "artifacts" / "r", "x"); }, "artifact_write",
       "建产物目录失败: Not a directory (os error 20)"},
      {"artifact is a folder", [](const fs::path& root) { fs::create_directories(root / "artifacts" / "r" / "n.txt"); },
       "artifact_write", "写产物失败: Is a directory (os error 21)"},
      {"artifact is a folder", [](const fs::path& root) { fs::create_directories(root / "artifacts" / "r" / "n.txt"); },
       "artifact_read", "读产物失败: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    DataHome home;
    c.arrange(home.root());
    Json args{{"runId", "r"}, {"name", "n"}};
    // Only the write command takes content.
    if (std::string_view(c.command) == "artifact_write") args["content"] = "text";
    auto r = call(c.command, args);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

TEST(Artifacts, AStoredTextWithAnInvalidByteIsReadWithAReplacementCharacter) {
  DataHome home;
  // \xC3 starts a two-byte UTF-8 sequence, but ( is not a continuation byte. The reader replaces
  // only that byte with U+FFFD and keeps the (.
  put(home.root() / "artifacts" / "r" / "n.txt", "复盘\xC3(结论");
  auto r = call("artifact_read", Json{{"runId", "r"}, {"name", "n"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json("复盘\uFFFD(结论"));
}

// A write killed between its temporary file and the rename leaves ".{name}.tmp-XXXXXX" behind (the
// secrets file's ".secrets.json.XXXXXX"); the next start removes those of the application's own
// files (older than the start), and nothing else: a user's hidden file in the clip folder and the
// web view's own files stay.
TEST(TornWrites, TemporaryFilesOfAnEarlierRunAreRemoved) {
  DataHome home;
  const fs::path root = home.root();
  // Removed names are a dot, a name the application writes in that folder, then .tmp- and six
  // letters or digits, or the secrets file's name plus six characters. They sit at the data root
  // or directly in a run folder.
  const std::vector<fs::path> torn = {root / "artifacts" / "r1" / ".report.txt.tmp-AbC123", root / ".secrets.json.x9Y8z7",
                                      root / ".scheduler.json.tmp-000000", root / ".window_theme.tmp-zzZZ09"};
  // Each kept name differs from a removed one in one way. It has a suffix that is not six
  // characters, lacks the leading dot, sits in a folder that is not cleaned or one level too deep,
  // uses a base name not accepted there, or is the secrets name with tmp- inserted.
  const std::vector<fs::path> kept = {root / "artifacts" / "r1" / "report.txt", root / "artifacts" / "r1" / ".report.txt.tmp-short",
                                      root / "artifacts" / "r1" / "x.tmp-AbC123", root / "runtime" / ".python.tmp-AbC123",
                                      root / "artifacts" / "r1" / "deeper" / "than" / ".a.tmp-AbC123",
                                      root / "clip" / ".notes.tmp-backup", root / "clip" / ".我的.tmp-abcdef",
                                      root / "clip" / "b1" / ".edit_list.json.tmp-AbC123",
                                      root / "webview" / "storage" / ".LOCK.tmp-AbC123", root / "webview" / ".x.tmp-abc123",
                                      root / "artifacts" / "r1" / ".report.json.tmp-AbC123",
                                      root / "artifacts" / "r1" / ".re port.txt.tmp-AbC123",
                                      root / ".secrets.json.tmp-x9Y8z7", root / ".other.json.tmp-AbC123",
                                      root / "scheduler" / ".state.json.tmp-000000"};
  for (const auto& p : torn) put(p, "half");
  for (const auto& p : kept) put(p, "keep");
  const fs::path fresh = root / "artifacts" / "r2" / ".new.txt.tmp-QQQQQQ";  // a write under way now
  put(fresh, "new");
  // Every planted file gets an mtime 60 s before start. The fresh temporary gets one second after
  // start, which marks it as a write under way and protects it even though its name matches.
  std::int64_t start = now_unix_ms();
  for (const auto& p : torn) set_mtime_ms(p, start - 60000);
  for (const auto& p : kept) set_mtime_ms(p, start - 60000);
  set_mtime_ms(fresh, start + 1000);
  // A symlink to r1 sits at the root during the walk. The kept checks below show nothing reachable
  // through it is removed.
  fs::create_symlink(root / "artifacts" / "r1", root / "link");
  records::remove_torn_writes(root, start);
  for (const auto& p : torn) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(DiagSave, StoresTheRecordTextUnderItsSaveTime) {
  DataHome home;
  // The odd spacing and 1.50 must survive, which shows the record is stored as given rather than
  // re-serialised.
  const std::string record = "{ \"b\": 1,  \"a\": [1.50] }";
  std::int64_t before = now_unix_ms();
  auto r = call("diag_save", Json{{"record", record}});
  std::int64_t after = now_unix_ms();
  ASSERT_TRUE(r) << r.error();
  std::string name = *r;
  ASSERT_TRUE(name.starts_with("diag-") && name.ends_with(".json")) << name;
  // substr(5, size - 10) strips the five-character "diag-" prefix and the five-character ".json"
  // suffix; for example, diag-123.json gives 123.
  std::int64_t ms = std::stoll(name.substr(5, name.size() - 10));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(get(home.root() / "diag" / name), record);
}

TEST(DiagSave, RefusesTextsThatAreNotAnObjectWithoutMakingTheFolder) {
  struct Case {
    const char* record;
    const char* prefix;
  } cases[] = {{"[1]", "诊断档案必须是 JSON 对象"}, {"3", "诊断档案必须是 JSON 对象"}, {"", "诊断档案不是合法 JSON: "},
               {"{\"a\":", "诊断档案不是合法 JSON: "}};
  for (const auto& c : cases) {
    DataHome home;
    auto r = call("diag_save", Json{{"record", c.record}});
    ASSERT_FALSE(r) << c.record;
    // rfind(prefix, 0) == 0 checks that the error starts with the prefix, since parse errors add
    // parser detail after it.
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    // The record is validated before the folder is created, so a refused record leaves no diag
    // folder.
    EXPECT_FALSE(fs::exists(home.root() / "diag"));
  }
}

TEST(DiagSave, SavesInTheSameMillisecondKeepBothRecords) {
  DataHome home;
  fs::create_directories(home.root() / "diag" / "diag-1700000000002.json");  // a folder holds that name
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = records::diag_save("{\"n\":" + std::to_string(i) + "}", 1700000000000);
    ASSERT_TRUE(r) << r.error();
    names.push_back(*r);
  }
  // Three saves at the same time T take T and T+1, then skip T+2 because a folder holds that name,
  // and land on T+3.
  EXPECT_EQ(names, (std::vector<std::string>{"diag-1700000000000.json", "diag-1700000000001.json", "diag-1700000000003.json"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(home.root() / "diag" / names[i]), "{\"n\":" + std::to_string(i) + "}");
}

TEST(DiagList, LimitIsBroughtIntoOneToTwenty) {
  DataHome home;
  // 25 records named ...10 to ...34 hold their own suffixes as content, so the i-th entry
  // returned, newest first, is 34 - i.
  for (int i = 10; i < 35; ++i) put(home.root() / "diag" / ("diag-17000000000" + std::to_string(i) + ".json"), std::to_string(i));
  struct Case {
    Json limit;  // nullptr: the key is absent
    std::size_t count;
  } cases[] = {{Json(), 5}, {Json(nullptr), 5}, {0, 1}, {-3, 1}, {7, 7}, {20, 20}, {50, 20}};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    Json args = Json::object();
    // k == 0 leaves the key out, so the first case tests an absent limit.
    if (k > 0) args["limit"] = cases[k].limit;
    auto r = call("diag_list", args);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), cases[k].count) << args.dump();
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ(r->at(i), std::to_string(34 - i));
  }
  // A non-integer limit is refused rather than rounded.
  auto fraction = call("diag_list", Json{{"limit", 2.5}});
  EXPECT_FALSE(fraction);
}

TEST(DiagList, SelectsByNameAndUnreadableRecordsUseUpTheirPlace) {
  DataHome home;
  const fs::path dir = home.root() / "diag";
  for (int i = 1; i <= 5; ++i) put(dir / ("diag-170000000000" + std::to_string(i) + ".json"), "r" + std::to_string(i));
  fs::create_directories(dir / "diag-1700000000009.json");  // the newest cannot be read
  put(dir / "diag-1700000000008.json", "not json at all");
  for (const char* ignored : {"DIAG-1700000000007.json", "diag-1700000000007.JSON", "diag1700000000007.json", "x.json"})
    put(dir / ignored, "ignored");

  // The newest name, ...9, is a folder: it yields nothing but still uses a place. Limit 5
  // therefore covers ...9, ...8, ...5, ...4, ...3 and returns four texts, including the
  // unparseable one as plain text. The differently cased or shaped names are ignored.
  auto five = call("diag_list", Json{{"limit", 5}});
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five, Json::array({"not json at all", "r5", "r4", "r3"}));

  // a link is not read, wherever it leads
  put(home.tmp() / "outside.json", "outside");
  fs::create_symlink(home.tmp() / "outside.json", dir / "diag-1700000000010.json");
  // The link at ...10 is now the newest. With limit 2, it and the folder at ...9 take both places,
  // and neither is read, so the result is empty.
  auto linked = call("diag_list", Json{{"limit", 2}});
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, Json::array());

  // diag-abc.json sorts after every numeric name because names are compared as text, so it takes
  // the only place.
  put(dir / "diag-abc.json", "lettered");
  auto first = call("diag_list", Json{{"limit", 1}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Json::array({"lettered"}));
}

TEST(DiagList, AnInvalidByteIsReadAsTheReplacementCharacter) {
  DataHome home;
  put(home.root() / "diag" / "diag-1700000000001.json", "{\"note\":\"诊\xC3(断\"}");
  auto listed = call("diag_list", Json{{"limit", 1}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array({"{\"note\":\"诊\uFFFD(断\"}"}));
}

TEST(Diag, FolderFailures) {
  DataHome home;
  put(home.root() / "diag", "a file where the folder belongs");
  // Both commands create diag first, so a file standing in its place fails each with the same
  // text.
  for (auto r : {call("diag_save", Json{{"record", "{}"}}), call("diag_list")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "创建诊断目录失败: Not a directory (os error 20)");
  }
}

}  // namespace
}  // namespace velkor
