#include "platform/web_store_keep.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : "<missing>";
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr const char* kStore = "app_velkor.invalid_0.localstorage";

TEST(WebStoreKeep, AStoreTheEngineDeletedComesBackFromTheLastStartsCopy) {
  TempDir dir;
  fs::path store = dir.path() / "data" / "localstorage";
  fs::path keep = dir.path() / kWebStoreKeepFolder;

  // first start: nothing stored yet, nothing kept
  auto first = keep_web_store(store, keep);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0);
  EXPECT_FALSE(fs::exists(keep / kStore));

  // a start with a whole store takes a copy
  put(store / kStore, "history, ledger, settings");
  ASSERT_EQ(keep_web_store(store, keep).value_or(-1), 0);
  EXPECT_EQ(content(keep / kStore), "history, ledger, settings");

  // the session on a full disk: the engine deleted the store; the next start puts the copy back
  fs::remove(store / kStore);
  ASSERT_EQ(keep_web_store(store, keep).value_or(-1), 1);
  EXPECT_EQ(content(store / kStore), "history, ledger, settings");
}

TEST(WebStoreKeep, AStoreTravelsWithItsLogAndAnEmptyFileKeepsTheCopy) {
  TempDir dir;
  fs::path store = dir.path() / "data" / "localstorage";
  fs::path keep = dir.path() / kWebStoreKeepFolder;
  const std::string log = std::string(kStore) + "-wal";
  struct Case {
    const char* name;
    std::string store;     // the store file's content
    const char* log;       // its write-ahead log, nullptr for none
    const char* kept;      // the copy afterwards
    const char* kept_log;  // the copy's log afterwards
  };
  for (const Case& c : {Case{"an empty file", "", nullptr, "kept", "kept log"},
                        Case{"with a log (the engine did not close it)", "newer", "newer log", "newer", "newer log"},
                        Case{"a store closed cleanly", "newest", nullptr, "newest", "<missing>"}}) {
    put(keep / kStore, "kept");
    put(keep / log, "kept log");
    fs::remove(store / log);
    put(store / kStore, c.store);
    if (c.log) put(store / log, c.log);
    ASSERT_EQ(keep_web_store(store, keep).value_or(-1), 0) << c.name;
    EXPECT_EQ(content(keep / kStore), c.kept) << c.name;
    EXPECT_EQ(content(keep / log), c.kept_log) << c.name;
    EXPECT_EQ(content(store / kStore), c.store) << c.name;
  }
  // a store brought back comes with its log
  put(store / log, "log");
  ASSERT_TRUE(keep_web_store(store, keep));
  fs::remove(store / kStore);
  fs::remove(store / log);
  ASSERT_EQ(keep_web_store(store, keep).value_or(-1), 1);
  EXPECT_EQ(content(store / kStore), "newest");
  EXPECT_EQ(content(store / log), "log");
  // other files of the folder are no stores
  put(store / "notes.txt", "x");
  ASSERT_TRUE(keep_web_store(store, keep));
  EXPECT_FALSE(fs::exists(keep / "notes.txt"));
  EXPECT_FALSE(fs::exists(keep / (std::string(kStore) + ".part")));
}

}  // namespace
}  // namespace velkor::platform
