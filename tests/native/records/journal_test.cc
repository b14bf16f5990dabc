/*
 * Exercises the journal commands, mostly through `call` and the dispatcher, and calls
 * records::journal_append directly where threads or an explicit lock are needed. Each test builds
 * its own DataHome, so the journal folder starts absent. Appends are checked for id and JSON
 * validation, one-line storage of the sent text, the count they return, torn tails, writes short
 * of room and a poisoned lock. Reads are checked for skipping lines that do not parse. Listings
 * are checked for order by modification time and for unreadable journals carrying the same failure
 * journal_read reports. Tests that place a FIFO go through returns_in_time, so an open that blocks
 * fails the test instead of hanging it.
 */
#include "records/journal.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "records/records_support.h"
#include "support/full_disk.h"

namespace velkor {
namespace {

// The single error text that every refused run id or artifact name must produce, whichever command
// or argument carried it.
constexpr const char* kBadId = "非法标识符：只允许字母数字下划线连字符";

// The expected journal_list row for a readable journal. `events` counts parsed values only, and
// `last_type` and `finished` come from the last parsed value, as traced in SummariesOldestFirst.
Json summary(const char* run_id, int events, const char* last_type, bool finished, std::int64_t ms) {
  return Json{{"events", events}, {"finished", finished}, {"last_type", last_type}, {"run_id", run_id}, {"updated_ms", ms}};
}

// The summary of a journal that cannot be read: the failure in place of its events.
Json unreadable(const char* run_id, const char* failure, std::int64_t ms) {
  // Unlike summary, this row has no `events` key, so an unreadable journal cannot pass for one
  // with zero events.
  return Json{{"finished", false}, {"last_type", ""}, {"read_error", failure}, {"run_id", run_id}, {"updated_ms", ms}};
}

// Eighty letters is the longest accepted id. Eighty-one, empty, a dot, a blank, a non-ASCII letter
// and a path step are all refused. Each id is tried as a run id in four commands and as an
// artifact name in two.
TEST(Identifiers, RefusedBeforeAnyFolderIsMade) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{std::string(80, 'a'), true}, {"Run_01-x", true}, {std::string(81, 'a'), false}, {"", false},
               {"a.b", false}, {"a b", false}, {"é", false}, {"../x", false}};
  for (const auto& c : cases) {
    // A fresh home for each case, so the folder checks below see only what this case's six calls
    // left behind.
    DataHome home;
    Result<Json> answers[] = {
        call("journal_append", Json{{"runId", c.id}, {"event", "{}"}}),
        call("journal_read", Json{{"runId", c.id}}),
        call("artifact_write", Json{{"runId", c.id}, {"name", "report"}, {"content", "t"}}),
        call("artifact_write", Json{{"runId", "run"}, {"name", c.id}, {"content", "t"}}),
        call("artifact_read", Json{{"runId", c.id}, {"name", "report"}}),
        call("artifact_read", Json{{"runId", "run"}, {"name", c.id}}),
    };
    for (const auto& r : answers) {
      EXPECT_EQ(r.has_value(), c.ok) << c.id;
      if (!r) {
        EXPECT_EQ(r.error(), kBadId);
      }
    }
    if (!c.ok) {
      // The artifact_write call with run id "run" has a valid run id, so this folder would exist
      // if the name were checked only after the folder was made.
      EXPECT_FALSE(fs::exists(home.root() / "journal")) << c.id;
      EXPECT_FALSE(fs::exists(home.root() / "artifacts" / "run")) << c.id;
    }
  }
}

// A value that parses but is not an object gets its own message. Text that fails to parse gets the
// parse prefix plus the parser's message: empty text, two values, and a leading UTF-8 byte order
// mark all fall in this group.
TEST(JournalAppend, RefusesTextsThatAreNotOneObjectWithoutMakingTheFolder) {
  struct Case {
    const char* event;
    const char* prefix;
  } cases[] = {{"[1,2]", "事件必须是 JSON 对象"},
               {"\"text\"", "事件必须是 JSON 对象"},
               {"{", "事件必须是合法 JSON: "},
               {"", "事件必须是合法 JSON: "},
               {"{} {}", "事件必须是合法 JSON: "},
               {"\xEF\xBB\xBF{}", "事件必须是合法 JSON: "}};
  for (const auto& c : cases) {
    DataHome home;
    auto r = call("journal_append", Json{{"runId", "r1"}, {"event", c.event}});
    ASSERT_FALSE(r) << c.event;
    // rfind at position 0 checks only that the error starts with the prefix, since the parser
    // message after it varies by case.
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(home.root() / "journal"));
  }
  DataHome home;
  // Pins the whole parser message for one case, so any change in how that message is passed on
  // shows up.
  auto r = call("journal_append", Json{{"runId", "r1"}, {"event", "{"}});
  EXPECT_EQ(r.error(), "事件必须是合法 JSON: syntax error while parsing object key - unexpected end of input; "
                       "expected string literal at line 1 column 1");
}

// The returned number is the count of non-blank lines after the append. Spacing, a spelling such
// as 1.50 and trailing blanks are stored as sent, and a newline is added only when the text does
// not already end with "\n" or "\r\n".
TEST(JournalAppend, StoresTheTextAsSentOneLinePerEventAndCountsNonBlankLines) {
  DataHome home;
  const fs::path file = home.root() / "journal" / "r1.jsonl";
  struct Step {
    const char* event;
    int count;
    const char* file_after;
  } steps[] = {
      {R"({"type":"run_start", "b":1.50})", 1, "{\"type\":\"run_start\", \"b\":1.50}\n"},
      {"{\"a\":1}\n", 2, "{\"type\":\"run_start\", \"b\":1.50}\n{\"a\":1}\n"},
      {"{\"c\":2}  ", 3, "{\"type\":\"run_start\", \"b\":1.50}\n{\"a\":1}\n{\"c\":2}  \n"},
      {"{\"d\":3}\r\n", 4, "{\"type\":\"run_start\", \"b\":1.50}\n{\"a\":1}\n{\"c\":2}  \n{\"d\":3}\r\n"},
  };
  for (const auto& s : steps) {
    auto r = call("journal_append", Json{{"runId", "r1"}, {"event", s.event}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, s.count) << s.event;
    EXPECT_EQ(get(file), s.file_after);
  }
  // lines that do not parse are counted; blank ones are not
  put(file, get(file) + "not json\n \r\n\n");
  // After the four events above, "not json" counts as a fifth line and the two blank lines do not,
  // so this append returns 6.
  auto r = call("journal_append", Json{{"runId", "r1"}, {"event", "{}"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 6);
}

// A text spread over lines would be split apart by the readers: it is stored on one line, its line
// breaks turned into blanks and every other byte as sent.
TEST(JournalAppend, EventSpreadOverLinesIsStoredOnOneLine) {
  // Each CR or LF inside the text becomes one blank, so "\r\n" gives two blanks. A final "\n"
  // stays as the line end: in "{}\n\n" only the first newline turns into a blank. The 30-digit
  // integer and the escapes survive byte for byte.
  struct Case {
    const char* event;
    const char* line;
  } cases[] = {
      {"{\n  \"z\": 1,\n  \"a\": [1, 2]\n}\n", "{   \"z\": 1,   \"a\": [1, 2] }\n"},
      {"{\r\n\"type\":\"step\",\r\n\"n\":1.50\r\n}", "{  \"type\":\"step\",  \"n\":1.50  }\n"},
      {"{\"id\":\n123456789012345678901234567890,\"s\":\"\\u00e9\\/\"}",
       "{\"id\": 123456789012345678901234567890,\"s\":\"\\u00e9\\/\"}\n"},
      {"{}\n\n", "{} \n"},
  };
  for (const auto& c : cases) {
    DataHome home;
    auto r = call("journal_append", Json{{"runId", "r1"}, {"event", c.event}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1) << c.event;
    EXPECT_EQ(get(home.root() / "journal" / "r1.jsonl"), c.line) << c.event;
    auto read = call("journal_read", Json{{"runId", "r1"}});
    ASSERT_TRUE(read) << read.error();
    // The read gives back exactly the value the sent text parses to, showing that the blanks put
    // in place of line breaks changed nothing.
    EXPECT_EQ(*read, Json::array({Json::parse(c.event)})) << c.event;
  }
}

// All sixteen appends to one journal must see the distinct counts 1 through 16, which needs
// counting and writing done as one step per journal. A failed append stores -1 and breaks the
// range check.
TEST(JournalAppend, ConcurrentAppendsEachSeeTheirOwnCount) {
  DataHome home;
  constexpr int kThreads = 16;
  std::vector<std::int64_t> counts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto r = records::journal_append("shared", R"({"type":"step","i":)" + std::to_string(i) + "}");
      counts[i] = r ? *r : -1;
    });
  for (auto& t : threads) t.join();
  std::set<std::int64_t> seen(counts.begin(), counts.end());
  EXPECT_EQ(seen.size(), std::size_t(kThreads));
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kThreads);
}

TEST(JournalRead, ValuesThatParseInFileOrder) {
  DataHome home;
  // A journal that was never written reads as an empty array, yet the read still creates the
  // journal folder.
  auto none = call("journal_read", Json{{"runId", "never"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  EXPECT_TRUE(fs::is_directory(home.root() / "journal"));

  // Each line is parsed after trimming. "not json" and the empty line are dropped, " \"s\" \r"
  // yields "s", and the last line needs no newline. Any JSON value is returned, not only objects.
  put(home.root() / "journal" / "r1.jsonl", "{\"type\":\"a\"}\n7\nnot json\n\n \"s\" \r\n{\"type\":\"b\"}");
  auto r = call("journal_read", Json{{"runId", "r1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"type":"a"},7,"s",{"type":"b"}])"));
}

TEST(JournalRead, UnreadableJournalFails) {
  DataHome home;
  // A folder where the journal file belongs makes the read fail with the OS error behind the read
  // prefix.
  fs::create_directories(home.root() / "journal" / "dir.jsonl");
  auto r = call("journal_read", Json{{"runId", "dir"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读 journal 失败: Is a directory (os error 21)");
  // a line that is not UTF-8 is skipped like any line that does not parse
  put(home.root() / "journal" / "bad.jsonl", "{\"a\":\"\xFF\"}\n{\"b\":1}\n");
  EXPECT_EQ(call("journal_read", Json{{"runId", "bad"}}).value(), Json::parse(R"([{"b":1}])"));
}

// A record torn by a failed write (cut anywhere, a multi-byte character included) costs that
// record alone: the next append starts a line of its own and every other record stays readable.
TEST(JournalAppend, ATornLastLineCostsOnlyItsOwnRecord) {
  const std::string head = "{\"type\":\"run_start\",\"sessionKey\":\"A场\"}\n{\"type\":\"a\"}\n";
  // Three cuts: inside an ASCII key, after two of a three-byte character's bytes, and a lone lead
  // byte alone on the line.
  for (const std::string torn : {"{\"type\":\"st", "{\"type\":\"步\xE6\xAD", "\xE5"}) {
    DataHome home;
    const fs::path file = home.root() / "journal" / "r1.jsonl";
    put(file, head + torn);
    put(home.root() / "artifacts" / "r1" / "report.txt", "报告");
    // The count of 4 is the two head lines, the torn line (counted although it does not parse) and
    // the new record. The stored text shows a newline put before the new record because the file
    // did not end with one.
    EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{\"type\":\"b\"}"}}).value(), 4);
    EXPECT_EQ(get(file), head + torn + "\n{\"type\":\"b\"}\n");
    EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{\"type\":\"c\"}"}}).value(), 5);
    EXPECT_EQ(call("journal_read", Json{{"runId", "r1"}}).value(),
              Json::parse(R"([{"type":"run_start","sessionKey":"A场"},{"type":"a"},{"type":"b"},{"type":"c"}])"));
    auto listed = call("journal_list").value();
    // journal_list counts parsed events (4), unlike the append's count of 5 non-blank lines.
    EXPECT_EQ(listed[0]["events"], 4);
    EXPECT_EQ(listed[0]["last_type"], "c");
    // asset_scan still takes the session key from the intact run_start line, so the torn tail does
    // not spoil the report's title.
    EXPECT_EQ(call("asset_scan").value()[0]["title"], "A场 · 复盘报告");
  }
}

TEST(JournalAppend, AnAppendThatRunsOutOfRoomLeavesTheJournalAsItWas) {
  DataHome home;
  const fs::path file = home.root() / "journal" / "r1.jsonl";
  ASSERT_TRUE(call("journal_append", Json{{"runId", "r1"}, {"event", "{\"type\":\"a\"}"}}));
  // For both room sizes given to FullDisk, the failed append must leave the file byte-identical to
  // its earlier content. The append after the disk is freed then counts 2.
  for (std::size_t room : {std::size_t{0}, std::size_t{5}}) {
    testing::FullDisk disk(room);
    auto r = call("journal_append", Json{{"runId", "r1"}, {"event", "{\"type\":\"lost\"}"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写 journal 失败: No space left on device (os error 28)");
    EXPECT_EQ(get(file), "{\"type\":\"a\"}\n");
  }
  EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{\"type\":\"b\"}"}}).value(), 2);
  EXPECT_EQ(get(file), "{\"type\":\"a\"}\n{\"type\":\"b\"}\n");
}

// The count is kept between appends, yet a journal changed by anything else is counted afresh.
TEST(JournalAppend, CountFollowsChangesMadeBetweenAppends) {
  DataHome home;
  const fs::path file = home.root() / "journal" / "r1.jsonl";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{}"}}).value(), i);
  put(file, "{}\n");  // shorter
  // The file is shorter than the kept count of 3: one line plus this append gives 2.
  EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{}"}}).value(), 2);
  fs::remove(file);
  put(file, "{}\n{}\n{}\n{}\n{}\n{}\n{}\n");  // replaced
  // The file was removed and rewritten with seven lines, so the count is rebuilt and this append
  // returns 8.
  EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{}"}}).value(), 8);
  put(file, "");  // emptied
  // An emptied file restarts the count: this append returns 1.
  EXPECT_EQ(call("journal_append", Json{{"runId", "r1"}, {"event", "{}"}}).value(), 1);
}

// Rows are sorted by ascending modification time. Only names ending in lowercase ".jsonl" with a
// non-empty stem are listed, so the three files at 1 ms are absent. A time before 1970 is reported
// as 0. finished is true only when the last parsed value has type run_done or run_dismissed.
// last_type is "" when that value has no string type, as with 42 or type 5. The invalid UTF-8 line
// in latin1 is skipped, leaving 0 events.
TEST(JournalList, SummariesOldestFirst) {
  DataHome home;
  const fs::path dir = home.root() / "journal";
  struct File {
    const char* name;
    const char* text;  // nullptr: a folder
    std::int64_t ms;
  } files[] = {
      {"done.jsonl", "{\"type\":\"run_start\"}\n{\"type\":\"run_done\"}\n", 1700000005000},
      {"dismissed.jsonl", "{\"type\":\"run_dismissed\"}\r\nbroken\n", 1700000004000},
      {"numtype.jsonl", "{\"type\":\"step\"}\n{\"type\":5}\n", 1700000003000},
      {"number.jsonl", "{\"type\":\"run_done\"}\n42\n", 1700000002000},
      {"resumed.jsonl", "{\"type\":\"run_done\"}\n{\"type\":\"step\"}\n", 1700000001000},
      {"latin1.jsonl", "{\"type\":\"run_done\",\"x\":\"\xE9\"}\n", 1700000000500},
      {"folder.jsonl", nullptr, 1700000000400},
      {"UPPER.JSONL", "{}\n", 1},
      {"plain.json", "{}\n", 1},
      {".jsonl", "{}\n", 1},
      {"old.jsonl", "", -5000},  // before 1970: time 0
  };
  for (const auto& f : files) {
    if (f.text) put(dir / f.name, f.text);
    else fs::create_directories(dir / f.name);
    set_mtime_ms(dir / f.name, f.ms);
  }
  auto r = call("journal_list");
  ASSERT_TRUE(r) << r.error();
  Json expected = Json::array({
      summary("old", 0, "", false, 0),
      unreadable("folder", "读 journal 失败: Is a directory (os error 21)", 1700000000400),
      summary("latin1", 0, "", false, 1700000000500),
      summary("resumed", 2, "step", false, 1700000001000),
      summary("number", 2, "", false, 1700000002000),
      summary("numtype", 2, "", false, 1700000003000),
      summary("dismissed", 1, "run_dismissed", true, 1700000004000),
      summary("done", 2, "run_done", true, 1700000005000),
  });
  EXPECT_EQ(*r, expected);
  // Pins the exact serialized row for the pre-1970 journal, with its keys and its updated_ms of 0.
  EXPECT_EQ(dump(r->at(0)), R"({"events":0,"finished":false,"last_type":"","run_id":"old","updated_ms":0})");
}

// A journal the listing cannot read is marked with the failure journal_read gives for it, never
// listed as one without events; an empty journal and a readable one beside it are summarised as
// before.
TEST(JournalList, AJournalThatCannotBeReadCarriesItsFailureNotZeroEvents) {
  DataHome home;
  const fs::path dir = home.root() / "journal";
  put(dir / "empty.jsonl", "");
  put(dir / "torn.jsonl", "{\"type\":\"run_start\",\"x\":\"\xE9\"}\n");  // read, its one line skipped
  put(dir / "done.jsonl", "{\"type\":\"run_start\"}\n{\"type\":\"run_done\"}\n");
  fs::create_directories(dir / "folder.jsonl");
  // A FIFO opened for reading would block until a writer comes, which is why the calls below run
  // under returns_in_time.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  put(home.tmp() / "outside.jsonl", "{\"type\":\"run_done\"}\n");
  // The link's target is readable, yet the journal is refused because the target lies outside the
  // application data folder.
  fs::create_symlink(home.tmp() / "outside.jsonl", dir / "outside.jsonl");
  fs::create_symlink(dir / "gone", dir / "dangling.jsonl");
  std::int64_t ms = 1700000000000;
  // Setting the times 1000 ms apart fixes the expected order. utimensat follows links, so
  // "outside" gets its target's time. dangling gets no time at all and is listed at 0, first.
  for (const char* id : {"empty", "torn", "done", "folder", "fifo", "outside"}) set_mtime_ms(dir / (std::string(id) + ".jsonl"), ms += 1000);

  struct Row {
    const char* run_id;
    Json summary;
  } rows[] = {
      {"dangling", unreadable("dangling", "读 journal 失败: No such file or directory (os error 2)", 0)},
      {"empty", summary("empty", 0, "", false, 1700000001000)},
      {"torn", summary("torn", 0, "", false, 1700000002000)},
      {"done", summary("done", 2, "run_done", true, 1700000003000)},
      {"folder", unreadable("folder", "读 journal 失败: Is a directory (os error 21)", 1700000004000)},
      {"fifo", unreadable("fifo", "读 journal 失败: 不是普通文件", 1700000005000)},
      {"outside", unreadable("outside", "读 journal 失败: 链接指向应用数据目录之外", 1700000006000)},
  };
  auto r = returns_in_time({dir / "fifo.jsonl"}, [] { return call("journal_list"); });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), std::size(rows)) << r->dump();
  for (std::size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].run_id);
    EXPECT_EQ(r->at(i), rows[i].summary);
    // the mark says what journal_read says of the same journal (a link to nothing reads as no
    // journal there)
    if (std::string_view(rows[i].run_id) == "dangling") continue;
    auto read = returns_in_time({dir / "fifo.jsonl"}, [&] { return call("journal_read", Json{{"runId", rows[i].run_id}}); });
    if (rows[i].summary.contains("read_error")) {
      ASSERT_FALSE(read) << read->dump();
      EXPECT_EQ(read.error(), rows[i].summary["read_error"]);
    } else {
      ASSERT_TRUE(read) << read.error();
      // For a readable journal, the listed event count equals the number of values journal_read
      // returns.
      EXPECT_EQ(read->size(), rows[i].summary["events"].get<std::size_t>());
    }
  }
}

// All six journals share one modification time, so their rows must come in the order the folder
// iterator yields, not sorted by name.
TEST(JournalList, EqualTimesKeepTheListingOrder) {
  DataHome home;
  const fs::path dir = home.root() / "journal";
  for (const char* id : {"k3", "a1", "z9", "m5", "b2", "q7"}) {
    put(dir / (std::string(id) + ".jsonl"), "{}\n");
    set_mtime_ms(dir / (std::string(id) + ".jsonl"), 1700000000000);
  }
  std::vector<std::string> expected;
  // The substr drops the six characters of ".jsonl" to leave the run id.
  for (const auto& name : listing_order(dir)) expected.push_back(name.substr(0, name.size() - 6));
  auto r = call("journal_list");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> got;
  for (const auto& s : *r) got.push_back(s["run_id"]);
  EXPECT_EQ(got, expected);
}

TEST(Journal, FileFailures) {
  {
    DataHome home;
    // With a file in place of the journal folder, append, read and list all fail at folder
    // creation with ENOTDIR.
    put(home.root() / "journal", "a file where the folder belongs");
    for (auto r : {call("journal_append", Json{{"runId", "r"}, {"event", "{}"}}), call("journal_read", Json{{"runId", "r"}}),
                   call("journal_list")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "创建 journal 目录失败: Not a directory (os error 20)");
    }
  }
  {
    DataHome home;
    // The folder exists but the journal path is a folder, so the append fails at opening.
    fs::create_directories(home.root() / "journal" / "r.jsonl");
    auto r = call("journal_append", Json{{"runId", "r"}, {"event", "{}"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开 journal 失败: Is a directory (os error 21)");
  }
  {
    DataHome home;
    fs::create_directories(home.root() / "journal");
    // With the folder present and no room, the failure comes at the write rather than the open.
    testing::FullDisk disk(0);
    auto r = call("journal_append", Json{{"runId", "r"}, {"event", "{}"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写 journal 失败: No space left on device (os error 28)");
  }
  {
    // a device is no journal: refused at its opening, nothing written to it
    DataHome home;
    fs::create_directories(home.root() / "journal");
    // The link leads to a device. The open refuses anything that is not a regular file before
    // writing, so no write error from the device is ever reached.
    fs::create_symlink("/dev/full", home.root() / "journal" / "r.jsonl");
    auto r = call("journal_append", Json{{"runId", "r"}, {"event", "{}"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开 journal 失败: 不是普通文件");
  }
}

// A Guard unwound by an exception marks the lock as poisoned. Every later append through that lock
// fails, and the file keeps only the first "{}".
TEST(JournalAppend, LockBrokenByAFailedHolderRefusesLaterAppends) {
  DataHome home;
  RecordLock lock;
  ASSERT_TRUE(records::journal_append("r", "{}", lock));
  EXPECT_THROW(
      {
        RecordLock::Guard held(lock);
        throw std::bad_alloc();
      },
      std::bad_alloc);
  auto r = records::journal_append("r", "{}", lock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "journal 锁中毒");
  EXPECT_EQ(get(home.root() / "journal" / "r.jsonl"), "{}\n");
}

}  // namespace
}  // namespace velkor
