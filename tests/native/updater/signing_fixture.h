// Signed fixtures made at test time with the minisign command-line tool: an unencrypted key pair
// in a temporary folder, and signature files in both algorithms.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"

extern char** environ;

namespace velkor::testing {

// Runs a program with an argument vector, standard input from /dev/null and the output discarded;
// its exit code.
inline int run_program(std::vector<std::string> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the closing NUL
  return out;
}

inline std::string must_read(const std::filesystem::path& p) {
  auto r = read_file(p);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

enum class SigAlgorithm { Prehashed, Legacy };

class SigningKey {
 public:
  SigningKey(const std::filesystem::path& dir, const std::string& name)
      : dir_(dir), pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    if (run_program({"minisign", "-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }

  // The two-line public-key file and the setting made of it.
  std::string public_key_file() const { return must_read(pub_); }
  std::string setting() const { return to_base64(public_key_file()); }

  // The text of a signature file for `data`.
  std::string sign(std::string_view data, SigAlgorithm algorithm = SigAlgorithm::Prehashed) const {
    auto file = dir_ / ("payload-" + std::to_string(counter_++));
    if (!write_file(file, data)) throw std::runtime_error("cannot write payload");
    std::vector<std::string> args = {"minisign", "-S", "-s", sec_.string(), "-m", file.string(),
                                     "-x", file.string() + ".minisig", "-t", "release fixture"};
    if (algorithm == SigAlgorithm::Legacy) args.push_back("-l");
    if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
    return must_read(file.string() + ".minisig");
  }

 private:
  std::filesystem::path dir_, pub_, sec_;
  mutable int counter_ = 0;
};

}  // namespace velkor::testing
