/*
 * Tests the `scheduler_state` load and `scheduler_state_save` commands, each run inside a fresh
 * `DataHome` data folder. A load answers the stored file's text unchanged as a JSON string. A
 * missing file yields `kDefault`, which is also written to disk. An unusable file yields `kReset`
 * and is left untouched. A save parses the text, insists on an object, fills in the missing
 * top-level keys, caps two lists, and writes compact sorted text through a temporary file. Both
 * commands share a size limit and a lock, and a lock broken by a throw makes both refuse.
 */
#include "scheduler/scheduler_state.h"

#include <gtest/gtest.h>

#include "records/records_support.h"
#include "support/full_disk.h"

namespace velkor {
namespace {

// This is the compact text with sorted keys that a missing file answers and writes. It holds one
// disabled job.
constexpr const char* kDefault =
    R"({"delivery_queue":[],"incidents":[],"jobs":[{"confirm":false,"enabled":false,"id":"nightly_review","time":"22:00"}],)"
    R"("last_run":{"date":"","status":""}})";
// This is answered for every damaged file, but never written. It has no jobs and a single
// `state_corrupt` incident, with fixed text so it can be compared exactly.
constexpr const char* kReset =
    R"({"delivery_queue":[],"incidents":[{"detail":"定时任务状态文件损坏，已重置为默认；请到设置里重新保存一次定时。",)"
    R"("kind":"state_corrupt","ts":0}],"jobs":[],"last_run":{"date":"","status":""}})";

// A load answers a JSON string holding file text, which is why results are compared with raw text.
// A save passes the state as unparsed text and answers null on success.
Result<Json> load() { return call("scheduler_state"); }
Result<Json> save(std::string state) { return call("scheduler_state_save", Json{{"state", std::move(state)}}); }

TEST(SchedulerState, MissingFileAnswersAndWritesTheDefault) {
  DataHome home;
  auto r = load();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kDefault);
  EXPECT_EQ(get(home.root() / "scheduler.json"), kDefault);
}

// A plain file where the data folder belongs is reported as an error. It does not fall back to the
// default document.
TEST(SchedulerState, ADataFolderThatIsAPlainFileIsAFailureNotTheDefault) {
  DataHome home;
  put(home.root(), "a file where the data folder belongs");
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), data_root_not_folder_text(home.root()));
}

TEST(SchedulerState, DefaultIsAnsweredEvenWhenItCannotBeWritten) {
  {
    DataHome home;
    fs::create_directories(home.root());
    // The link's target lies in a missing folder, so writing the default fails. Looping twice
    // shows that every later load still answers the default instead of failing.
    fs::create_symlink(home.tmp() / "missing" / "target.json", home.root() / "scheduler.json");
    for (int i = 0; i < 2; ++i) {
      auto r = load();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, kDefault);
    }
  }
}

TEST(SchedulerState, DamagedFileAnswersTheResetDocumentAndStaysAsItIs) {
  // bytes that are not UTF-8 (a stray byte, a character cut short) are damage too
  const std::string cases[] = {"[1,2]", "\"text\"", "{\"jobs\":", "", "\xEF\xBB\xBF{\"jobs\":[]}", "{} {}",
                               "{\"a\":\"\xFF\"}", "{\"jobs\":[],\"a\":\"\xE5\x9C"};
  for (const auto& text : cases) {
    DataHome home;
    put(home.root() / "scheduler.json", text);
    for (int i = 0; i < 2; ++i) {
      auto r = load();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, kReset) << text;
    }
    // The damaged text survives both loads, so the reset document is only answered and never
    // stored.
    EXPECT_EQ(get(home.root() / "scheduler.json"), text);
  }
}

// Whitespace, key order and the number 2.50 come back unchanged, which shows the load does not
// re-serialize an object it accepts.
TEST(SchedulerState, ObjectIsAnsweredByteForByte) {
  DataHome home;
  const std::string text = "{\n  \"zeta\": 1,\n  \"jobs\": [ ],\n  \"alpha\": 2.50\n}\n";
  put(home.root() / "scheduler.json", text);
  auto r = load();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, text);
}

// Read failures answer the read prefix plus the operating system's message and error number. The
// default is not written over the path.
TEST(SchedulerState, FileThatCannotBeReadFailsAndIsNotOverwritten) {
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& file);
    bool (*unchanged)(const fs::path& file);
    const char* text;
  } cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f); },
       [](const fs::path& f) { return fs::is_directory(f) && fs::is_empty(f); }, "读定时任务状态失败: Is a directory (os error 21)"},
      {"a link loop",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         // A relative link named after itself resolves to itself, so opening it fails with error
         // 40.
         fs::create_symlink(f.filename(), f);
       },
       [](const fs::path& f) { return fs::is_symlink(f) && fs::read_symlink(f) == f.filename(); },
       "读定时任务状态失败: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    DataHome home;
    const fs::path file = home.root() / "scheduler.json";
    c.arrange(file);
    auto r = load();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_TRUE(c.unchanged(file)) << c.what;
  }
}

// Missing top-level keys are completed, but keys that are present stay even when null or of
// another type. Nested keys are sorted. `incidents` keeps its last 200 entries and
// `delivery_queue` its last 50, only when they are arrays: 250 incidents become 50..249 and 51
// queue entries become 1..50. Lists exactly at the cap, and non-arrays, are stored unchanged.
TEST(SchedulerStateSave, CompletesBoundsAndWritesCompactSortedText) {
  auto numbers = [](int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(i);
    return a;
  };
  // This builds the tail n-keep..n-1. For example, `last(51, 50)` is 1..50.
  auto last = [&](int n, int keep) {
    Json a = Json::array();
    for (int i = n - keep; i < n; ++i) a.push_back(i);
    return a;
  };
  Json big_object = Json::object();
  for (int i = 0; i < 300; ++i) big_object["k" + std::to_string(i)] = i;
  const Json empty_last_run{{"date", ""}, {"status", ""}};
  struct Case {
    Json saved;
    Json stored;
  } cases[] = {
      {Json::object(), Json{{"jobs", Json::array()}, {"delivery_queue", Json::array()}, {"incidents", Json::array()}, {"last_run", empty_last_run}}},
      {Json{{"jobs", nullptr}, {"extra", {{"b", 1}, {"a", 2}}}},
       Json{{"jobs", nullptr}, {"extra", {{"a", 2}, {"b", 1}}}, {"delivery_queue", Json::array()}, {"incidents", Json::array()}, {"last_run", empty_last_run}}},
      {Json{{"incidents", numbers(250)}, {"delivery_queue", numbers(51)}, {"jobs", 1}, {"last_run", 2}},
       Json{{"incidents", last(250, 200)}, {"delivery_queue", last(51, 50)}, {"jobs", 1}, {"last_run", 2}}},
      {Json{{"incidents", numbers(200)}, {"delivery_queue", numbers(50)}, {"jobs", 1}, {"last_run", 2}},
       Json{{"incidents", numbers(200)}, {"delivery_queue", numbers(50)}, {"jobs", 1}, {"last_run", 2}}},
      {Json{{"incidents", big_object}, {"delivery_queue", "x"}, {"jobs", 1}, {"last_run", 2}},
       Json{{"incidents", big_object}, {"delivery_queue", "x"}, {"jobs", 1}, {"last_run", 2}}},
  };
  for (const auto& c : cases) {
    DataHome home;
    // The state is sent indented, so the compact stored text proves the save reformats rather than
    // copying the input.
    std::string pretty = c.saved.dump(2);
    auto r = save(pretty);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(get(home.root() / "scheduler.json"), dump(c.stored)) << pretty;
    // A successful save leaves no temporary file beside the state.
    EXPECT_FALSE(fs::exists(home.root() / "scheduler.json.tmp"));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, dump(c.stored));
  }
}

// Text that parses but is not an object, and text that does not parse, get different prefixes.
// `rfind(prefix, 0) == 0` checks only the start of the message. None of these refusals creates the
// file.
TEST(SchedulerStateSave, RefusesWhatIsNotAnObject) {
  DataHome home;
  struct Case {
    const char* state;
    const char* prefix;
  } cases[] = {{"[]", "定时任务状态必须是 JSON 对象"}, {"null", "定时任务状态必须是 JSON 对象"},
               {"", "定时任务状态不是合法 JSON: "}, {"{\"jobs\":[}", "定时任务状态不是合法 JSON: "}};
  for (const auto& c : cases) {
    auto r = save(c.state);
    ASSERT_FALSE(r) << c.state;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  EXPECT_FALSE(fs::exists(home.root() / "scheduler.json"));
}

// The files in the data folder besides the state itself: a failed save leaves no temporary behind.
std::vector<std::string> others_than_state(const fs::path& root) {
  // This expects the data folder to exist and lists every entry other than the state file itself.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename() != "scheduler.json") names.push_back(e.path().filename().string());
  return names;
}

TEST(SchedulerStateSave, FileFailuresLeaveTheStateAsItWas) {
  {
    DataHome home;
    put(home.root() / "scheduler.json", "{\"old\":1}");
    // While `disk` is in scope, the write fails with error 28. The old text stays, and no partial
    // temporary file remains.
    testing::FullDisk disk(10);
    auto r = save("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写定时任务状态失败: No space left on device (os error 28)");
    EXPECT_EQ(get(home.root() / "scheduler.json"), "{\"old\":1}");
    EXPECT_EQ(others_than_state(home.root()), std::vector<std::string>{});
  }
  {
    DataHome home;
    // Here the write succeeds but the rename cannot replace a non-empty folder, so the error
    // carries the replace prefix. The temporary file is removed again.
    put(home.root() / "scheduler.json" / "keep", "x");
    auto r = save("{\"jobs\":[]}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "替换定时任务状态文件失败: Is a directory (os error 21)");
    EXPECT_EQ(get(home.root() / "scheduler.json" / "keep"), "x");
    EXPECT_EQ(others_than_state(home.root()), std::vector<std::string>{});
  }
}

// A link planted under the old fixed temporary name leads nowhere: the save writes a temporary file
// of its own, so the file the link names stays as it was.
TEST(SchedulerStateSave, APlantedLinkAsTheTemporaryIsNotWrittenThrough) {
  DataHome home;
  const fs::path outside = home.tmp() / "outside.txt";
  put(outside, "not the application's");
  fs::create_directories(home.root());
  // A link sits under the old fixed temporary name. The save still succeeds, the linked file keeps
  // its text, and the link remains as the only other entry.
  fs::create_symlink(outside, home.root() / "scheduler.json.tmp");
  auto r = save("{\"jobs\":[]}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(get(outside), "not the application's");
  EXPECT_EQ(get(home.root() / "scheduler.json"),
            R"({"delivery_queue":[],"incidents":[],"jobs":[],"last_run":{"date":"","status":""}})");
  EXPECT_EQ(others_than_state(home.root()), std::vector<std::string>{"scheduler.json.tmp"});
}

// A state file past its limit is not read whole: the load fails with a sentence, and a save
// replaces the file.
TEST(SchedulerState, AFilePastTheLimitIsRefusedWithASentence) {
  const std::string head = "{\"jobs\":[]}";
  {
    DataHome home;
    // A file exactly at the limit loads and is answered in full. The limit itself is inclusive.
    put(home.root() / "scheduler.json", head + std::string(scheduler::kSchedulerStateReadLimit - head.size(), ' '));
    auto r = load();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get_ref<const std::string&>().size(), scheduler::kSchedulerStateReadLimit);  // answered as stored
  }
  for (std::uintmax_t size : {std::uintmax_t(scheduler::kSchedulerStateReadLimit + 1), std::uintmax_t(100'000'000)}) {
    DataHome home;
    const fs::path file = home.root() / "scheduler.json";
    put(file, head);
    // The added bytes are zeros. Zero-filled text would count as damage and answer the reset
    // document, so the error shows that the size check decides first.
    fs::resize_file(file, size);  // sparse
    auto r = load();
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error(), scheduler::kSchedulerTooLargeText);
    EXPECT_EQ(r.error(), "读定时任务状态失败: 文件超过 4 MiB");
    // An oversized file does not block a save. The save replaces it, and the next load answers the
    // completed empty object.
    ASSERT_TRUE(save("{}"));
    EXPECT_EQ(*load(), R"({"delivery_queue":[],"incidents":[],"jobs":[],"last_run":{"date":"","status":""}})");
  }
}

// A save whose document the next load would refuse is refused itself: the stored state stays.
TEST(SchedulerStateSave, ADocumentPastTheReadLimitIsNotWritten) {
  DataHome home;
  ASSERT_TRUE(save(R"({"jobs":[{"id":"nightly"}]})"));
  const std::string before = get(home.root() / "scheduler.json");
  // The `x` run alone fills the limit, so the wrapped document exceeds it. The save refuses with
  // the content-size text, and the earlier file stays loadable.
  auto r = save(R"({"jobs":[],"note":")" + std::string(scheduler::kSchedulerStateReadLimit, 'x') + "\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写定时任务状态失败: 内容超过 4 MiB");
  EXPECT_EQ(get(home.root() / "scheduler.json"), before);
  ASSERT_TRUE(load());
}

TEST(SchedulerState, LockBrokenByAFailedHolderAnswersTheBusyText) {
  DataHome home;
  RecordLock lock;
  ASSERT_TRUE(scheduler::scheduler_state(lock));
  // A guard still held when the exception leaves its block marks the lock broken. Every later load
  // and save through that lock then answers the busy text.
  EXPECT_THROW(
      {
        RecordLock::Guard held(lock);
        throw std::runtime_error("fault during a save");
      },
      std::runtime_error);
  auto loaded = scheduler::scheduler_state(lock);
  auto saved = scheduler::scheduler_state_save("{}", lock);
  ASSERT_FALSE(loaded);
  ASSERT_FALSE(saved);
  EXPECT_EQ(loaded.error(), "定时任务状态文件被占用（上一次写入未完成），请稍后再试");
  EXPECT_EQ(saved.error(), "定时任务状态文件被占用（上一次写入未完成），请稍后再试");
  // The file still holds the default written by the first load, so the refused save of "{}"
  // changed nothing.
  EXPECT_EQ(get(home.root() / "scheduler.json"), kDefault);
}

}  // namespace
}  // namespace velkor
