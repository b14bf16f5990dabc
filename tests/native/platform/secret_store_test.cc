#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/fs.h"
#include "platform/secret_file.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

SecretKeyring no_keyring() {
  return SecretKeyring{[] { return false; }, nullptr, nullptr};
}

// A keyring that answers, backed by a map.
struct FakeKeyring {
  std::map<std::string, std::string> entries;
  SecretKeyring seam() {
    return SecretKeyring{
        [] { return true; },
        [this](const std::string& k) -> Result<std::optional<std::string>> {
          auto it = entries.find(k);
          return it == entries.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
        },
        [this](const std::string& k, const std::optional<std::string>& v) -> Result<void> {
          if (v) entries[k] = *v;
          else entries.erase(k);
          return {};
        }};
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SecretStore, WithoutKeyringValuesLastInAUserOnlyFileAcrossRestarts) {
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", dir.path().string());
  const fs::path file = dir.path() / "team.velkor.client" / "secrets.json";
  {
    SecretStore store(no_keyring());
    ASSERT_EQ(store.place(), SecretPlace::file);
    EXPECT_EQ(store.file(), file);
    auto stored = store.set("velkor_token", std::string("tok-1"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->persistent);
    EXPECT_EQ(stored->place, SecretPlace::file);
    ASSERT_TRUE(store.set("velkor_model_key", std::string("sk-\"quoted\"\n")));
  }
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  // a new process (a new store) reads what the last one kept
  SecretStore again(no_keyring());
  EXPECT_EQ(again.get("velkor_token").value(), std::optional<std::string>("tok-1"));
  EXPECT_EQ(again.get("velkor_model_key").value(), std::optional<std::string>("sk-\"quoted\"\n"));
  EXPECT_EQ(again.get("velkor_speech_key").value(), std::nullopt);
  // removing one keeps the others
  ASSERT_TRUE(again.set("velkor_token", std::nullopt));
  EXPECT_EQ(SecretStore(no_keyring()).get("velkor_token").value(), std::nullopt);
  EXPECT_EQ(slurp(file), R"({"velkor_model_key":"sk-\"quoted\"\n"})");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SecretFile, RewritesAtomicallyAndNeverClobbersWhatItCannotRead) {
  TempDir dir;
  const fs::path file = dir.path() / "secrets.json";
  ASSERT_TRUE(secret_file_set(file, "a", std::string("1")));
  ASSERT_TRUE(secret_file_set(file, "b", std::string("2")));
  // only the file itself is left: every rewrite went through a temporary file and a rename
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secrets.json"});
  EXPECT_EQ(slurp(file), R"({"a":"1","b":"2"})");

  // many writers in turn (the store holds one lock around each call): no torn file, all kept
  std::mutex mu;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      std::lock_guard lock(mu);
      ASSERT_TRUE(secret_file_set(file, "k" + std::to_string(i), std::to_string(i)));
    });
  }
  for (auto& t : writers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(secret_file_get(file, "k" + std::to_string(i)).value(), std::to_string(i));

  // a damaged file is refused, never replaced: its other entries would be lost
  { std::ofstream(file, std::ios::trunc) << R"({"a":"1", "b":)"; }
  ::chmod(file.c_str(), 0600);
  auto r = secret_file_set(file, "c", std::string("3"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "密钥文件已损坏: " + file.string());
  EXPECT_EQ(slurp(file), R"({"a":"1", "b":)");
  // a file others may read is refused too
  { std::ofstream(file, std::ios::trunc) << R"({"a":"1"})"; }
  ::chmod(file.c_str(), 0644);
  auto widened = secret_file_get(file, "a");
  ASSERT_FALSE(widened);
  EXPECT_EQ(widened.error(), "密钥文件权限过宽（应只允许本人读写）: " + file.string());
}

TEST(SecretStore, AFileThatCannotBeWrittenKeepsTheValueForTheSessionAndSaysSo) {
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", dir.path().string());
  SecretStore store(no_keyring());
  ASSERT_EQ(store.place(), SecretPlace::file);
  // the data folder is gone and a plain file stands in its place: nothing can be written there
  const fs::path folder = store.file().parent_path();
  fs::remove_all(folder);
  { std::ofstream(folder) << "x"; }
  auto stored = store.set("velkor_token", std::string("tok"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->persistent);
  EXPECT_EQ(stored->place, SecretPlace::memory);
  EXPECT_EQ(store.get("velkor_token").value(), std::optional<std::string>("tok"));
  fs::remove(folder);
  EXPECT_EQ(SecretStore(no_keyring()).get("velkor_token").value(), std::nullopt) << "not on disk";
  // a removal that cannot reach the file fails rather than pretend
  fs::remove_all(folder);
  { std::ofstream(folder) << "x"; }
  EXPECT_FALSE(store.set("velkor_model_key", std::nullopt));
}

TEST(SecretStore, TheKeyringWinsAndTakesOverWhatTheFileKept) {
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(SecretStore(no_keyring()).set("velkor_token", std::string("from-file")));
  FakeKeyring ring;
  SecretStore store(ring.seam());
  ASSERT_EQ(store.place(), SecretPlace::keyring);
  EXPECT_EQ(store.file(), fs::path());
  // a value kept in the file before a keyring answered is still found
  EXPECT_EQ(store.get("velkor_token").value(), std::optional<std::string>("from-file"));
  auto stored = store.set("velkor_token", std::string("tok-2"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->persistent);
  EXPECT_EQ(stored->place, SecretPlace::keyring);
  EXPECT_EQ(ring.entries.at("velkor_token"), "tok-2");
  // and leaves the file once the keyring holds it
  EXPECT_EQ(slurp(dir.path() / "team.velkor.client" / "secrets.json"), "{}");
  EXPECT_FALSE(store.get("bad key"));
  EXPECT_EQ(store.set("", std::string("x")).error(), "非法的密钥名: ");
}

// The file scheme asks this before it serves a file: the secrets file by any name is refused.
TEST(SecretFile, IsKnownByAnyName) {
  TempDir tmp;
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().string());
  const fs::path root = tmp.path() / "team.velkor.client";
  fs::create_directories(root / "sub");
  ASSERT_TRUE(write_file(root / kSecretFileName, "{}"));
  ASSERT_TRUE(write_file(root / "other.json", "{}"));
  fs::create_symlink(root / kSecretFileName, tmp.path() / "link");
  fs::create_hard_link(root / kSecretFileName, tmp.path() / "hard");
  for (const fs::path& p : {root / kSecretFileName, root / "sub" / ".." / kSecretFileName, tmp.path() / "link", tmp.path() / "hard"})
    EXPECT_TRUE(is_secret_file(p)) << p;
  for (const fs::path& p : {root / "other.json", root, tmp.path() / "missing"}) EXPECT_FALSE(is_secret_file(p)) << p;
}

TEST(SecretStore, WithoutADataFolderOnlyTheSession) {
  TempDir dir;
  const fs::path blocker = dir.path() / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  EnvGuard data("XDG_DATA_HOME", blocker.string());
  EnvGuard home("HOME", blocker.string());
  SecretStore store(no_keyring());
  ASSERT_EQ(store.place(), SecretPlace::memory);
  auto stored = store.set("velkor_token", std::string("tok"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->persistent);
  EXPECT_EQ(store.get("velkor_token").value(), std::optional<std::string>("tok"));
}

}  // namespace
}  // namespace velkor::platform
