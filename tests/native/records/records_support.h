// Helpers for the record tests: a temporary application data folder, command calls through the
// dispatcher, small file fixtures and set modification times.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "support/test_support.h"

namespace velkor {

// XDG_DATA_HOME points into a fresh temporary folder; the application data folder is not made.
class DataHome {
 public:
  DataHome() : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()) {}
  fs::path root() const { return tmp_.path() / "xdg" / "team.velkor.client"; }
  const fs::path& tmp() const { return tmp_.path(); }

 private:
  TempDir tmp_;
  EnvGuard xdg_;
};

inline Result<Json> call(std::string_view name, Json args = Json::object()) {
  CommandContext ctx{std::make_shared<platform::FakeApp>(), std::make_shared<CaptureState>()};
  return run_command(name, args, ctx);
}

inline void put(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  auto ok = write_file(path, data);
  if (!ok) throw std::runtime_error(ok.error());
}

inline std::string get(const fs::path& path) {
  auto data = read_file(path);
  if (!data) throw std::runtime_error(data.error());
  return *data;
}

inline void set_mtime_ms(const fs::path& path, std::int64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// The names of a folder's entries in the order the file system lists them.
inline std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Calls `fn` on a thread of its own and waits for it a bounded time. A call that does not return in
// time (held by a FIFO among `fifos`) fails the test; each FIFO is then opened for writing and
// closed, which ends a reader waiting on it, and emptied, which lets a writer waiting on it go on,
// so the thread can be joined and the suite goes on.
template <class F>
auto returns_in_time(const std::vector<fs::path>& fifos, F fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto answer = task.get_future();
  std::thread worker(std::move(task));
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited on a FIFO";
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      for (const auto& fifo : fifos) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char drop[65536];
        while (::read(fd, drop, sizeof drop) > 0) {
        }
        ::close(fd);
      }
    }
  }
  worker.join();
  return answer.get();
}

}  // namespace velkor
