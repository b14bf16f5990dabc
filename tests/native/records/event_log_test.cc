/*
 * Checks records::append_event_log and its append_event_log command. Each call writes one JSON
 * line to event_log.jsonl in the data folder, with the event merged over a millisecond time stamp.
 * The tests cover the line's shape, repair of a torn last line, rotation past two mebibytes, the
 * failure texts, and a lock that stays refused once a holder has failed while holding it.
 */
#include "records/event_log.h"

#include <gtest/gtest.h>

#include "records/records_support.h"
#include "support/full_disk.h"

namespace velkor {
namespace {

using records::append_event_log;

// Splits the log at each line feed, and fails the test when the file's last line has none.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::string text = get(file);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
  return out;
}

// A non-object event is wrapped under "event". An object's members are laid over "ts", and its own
// ts wins, even a null one. Keys come out sorted at every depth, and a 14-digit integer is kept
// exact.
TEST(EventLog, RecordIsTheEventMergedOverTheTimeStampWithSortedKeys) {
  struct Case {
    const char* event;
    const char* line;
  } cases[] = {
      {R"("clicked")", R"({"event":"clicked","ts":1700000000123})"},
      {R"({})", R"({"ts":1700000000123})"},
      {R"({"ts":"mine"})", R"({"ts":"mine"})"},
      {R"({"ts":null,"a":1})", R"({"a":1,"ts":null})"},
      {R"({"want":1, "event":"run_start"})", R"({"event":"run_start","ts":1700000000123,"want":1})"},
      {R"({"z":{"y":[{"b":2,"a":1}],"x":true}, "a":-5})", R"({"a":-5,"ts":1700000000123,"z":{"x":true,"y":[{"a":1,"b":2}]}})"},
      {R"(null)", R"({"event":null,"ts":1700000000123})"},
      {R"([3, {"b":1,"a":2}])", R"({"event":[3,{"a":2,"b":1}],"ts":1700000000123})"},
      {R"(12345678901234)", R"({"event":12345678901234,"ts":1700000000123})"},
  };
  for (const auto& c : cases) {
    DataHome home;
    // Each case starts from a fresh data folder, so the file holds exactly one line.
    ASSERT_TRUE(append_event_log(Json::parse(c.event), 1700000000123));
    EXPECT_EQ(get(home.root() / "event_log.jsonl"), std::string(c.line) + "\n") << c.event;
  }
}

TEST(EventLog, CommandStampsTheAppendTimeAndAppendsLines) {
  DataHome home;
  std::int64_t before = now_unix_ms();
  auto r1 = call("append_event_log", Json{{"event", Json{{"event", "a"}}}});
  auto r2 = call("append_event_log", Json{{"event", nullptr}});
  std::int64_t after = now_unix_ms();
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  // The command answers null on success, and stamps the time of the append itself, which lies
  // between the two clock readings.
  EXPECT_TRUE(r1->is_null());
  auto lines = lines_of(home.root() / "event_log.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    auto ts = Json::parse(line)["ts"].get<std::int64_t>();
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
  }
  EXPECT_EQ(Json::parse(lines[0])["event"], "a");
  EXPECT_TRUE(Json::parse(lines[1])["event"].is_null());
}

TEST(EventLog, ATornLineNeverSwallowsTheNextRecord) {
  DataHome home;
  const fs::path file = home.root() / "event_log.jsonl";
  // The log ends inside a multi-byte character with no line feed.
  put(file, "{\"event\":\"a\",\"ts\":1}\n{\"event\":\"b\xE6\xAD");  // cut inside a character
  ASSERT_TRUE(append_event_log(Json{{"event", "c"}}, 2, records::event_log_lock()));
  // A line feed goes in before the new record, so the torn fragment keeps a line of its own and
  // "c" is not glued onto it.
  EXPECT_EQ(get(file), "{\"event\":\"a\",\"ts\":1}\n{\"event\":\"b\xE6\xAD\n{\"event\":\"c\",\"ts\":2}\n");
  // a write that runs out of room is cut off again
  for (std::size_t room : {std::size_t{0}, std::size_t{9}}) {
    // With room for 0 or 9 bytes, the append fails with the OS text. The next append then starts
    // on a fresh line, which shows any partial bytes were cut away again.
    testing::FullDisk disk(room);
    auto r = append_event_log(Json{{"event", "lost"}}, 3, records::event_log_lock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写日志失败: No space left on device (os error 28)");
  }
  ASSERT_TRUE(append_event_log(Json{{"event", "d"}}, 4, records::event_log_lock()));
  auto lines = lines_of(file);
  // The four lines are a, the torn b, c and d; nothing from the two failed writes survives.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "{\"event\":\"d\",\"ts\":4}");
}

TEST(EventLog, RotatesOnlyWhenTheLogIsOverTwoMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  } cases[] = {{2097152, false}, {2097153, true}};
  for (const auto& c : cases) {
    DataHome home;
    const fs::path current = home.root() / "event_log.jsonl";
    const fs::path backup = home.root() / "event_log.1.jsonl";
    put(current, "");
    fs::resize_file(current, c.size);
    put(backup, "older generation\n");
    ASSERT_TRUE(append_event_log(Json{{"n", 1}}, 5));
    const std::string line = "{\"n\":1,\"ts\":5}\n";
    if (c.rotated) {
      // On rotation, the old log takes the backup name and replaces the older generation, and the
      // new current file holds only the new line.
      EXPECT_EQ(fs::file_size(backup), c.size);
      EXPECT_EQ(get(current), line);
    } else {
      EXPECT_EQ(get(backup), "older generation\n");
      // the padding does not end in a line feed: one goes before the record
      EXPECT_EQ(fs::file_size(current), c.size + 1 + line.size());
    }
  }
}

TEST(EventLog, MissingLogIsCreatedAndAFailedRenameStillAppends) {
  DataHome home;
  const fs::path current = home.root() / "event_log.jsonl";
  ASSERT_TRUE(append_event_log("first", 1));
  EXPECT_EQ(get(current), "{\"event\":\"first\",\"ts\":1}\n");
  EXPECT_FALSE(fs::exists(home.root() / "event_log.1.jsonl"));

  // a non-empty folder holds the backup name: the rename fails and is ignored
  fs::resize_file(current, 3 * 1024 * 1024);
  put(home.root() / "event_log.1.jsonl" / "keep", "x");
  ASSERT_TRUE(append_event_log("second", 2));
  EXPECT_EQ(fs::file_size(current), 3u * 1024 * 1024 + std::string("\n{\"event\":\"second\",\"ts\":2}\n").size());
}

TEST(EventLog, FailureTexts) {
  {
    DataHome home;
    // A file where the data folder should be fails with the data-root text before any log file is
    // opened.
    put(home.root(), "a file where the data folder belongs");
    auto r = append_event_log("x", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), data_root_not_folder_text(home.root()));
  }
  {
    DataHome home;
    fs::create_directories(home.root() / "event_log.jsonl");
    auto r = append_event_log("x", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开日志文件失败: Is a directory (os error 21)");
  }
  {
    DataHome home;
    fs::create_directories(home.root());
    testing::FullDisk disk(0);
    auto r = append_event_log("x", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写日志失败: No space left on device (os error 28)");
  }
  {
    // a device is no log: refused at its opening, nothing written to it
    DataHome home;
    fs::create_directories(home.root());
    // A link to a device is refused when opened, as a non-regular file.
    fs::create_symlink("/dev/full", home.root() / "event_log.jsonl");
    auto r = append_event_log("x", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开日志文件失败: 不是普通文件");
  }
  {
    // With both XDG_DATA_HOME and HOME unset, no data folder can be found and the command fails.
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    auto r = call("append_event_log", Json{{"event", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "找不到应用数据目录: unknown path");
  }
}

TEST(EventLog, LockBrokenByAFailedHolderRefusesEveryLaterAppend) {
  DataHome home;
  RecordLock lock;
  ASSERT_TRUE(append_event_log("before", 1, lock));
  // Throwing while a Guard holds the lock leaves the lock poisoned.
  EXPECT_THROW(
      {
        RecordLock::Guard held(lock);
        throw std::runtime_error("fault while holding the lock");
      },
      std::runtime_error);
  // The refusal repeats on each later append: poisoning does not clear after the first failure,
  // and nothing more reaches the file.
  for (int i = 0; i < 2; ++i) {
    auto r = append_event_log("after", 2, lock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "事件日志锁中毒");
  }
  EXPECT_EQ(get(home.root() / "event_log.jsonl"), "{\"event\":\"before\",\"ts\":1}\n");
}

}  // namespace
}  // namespace velkor
