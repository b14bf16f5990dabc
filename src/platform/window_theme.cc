/*
 * Parses, names and colours the two window looks, reads and writes the look file, and runs
 * WindowLookStore. set() updates the in-memory look under the mutex and marks it pending. Only the
 * call that finds no writer running starts a detached thread. That thread keeps the store alive
 * through its shared pointer and writes pending looks until none is left, then clears writing_ and
 * wakes wait_written().
 */
#include "platform/window_theme.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/fs.h"

namespace velkor::platform {

std::optional<WindowLook> parse_window_look(std::string_view text) {
  if (text == "light") return WindowLook::Light;
  if (text == "dark") return WindowLook::Dark;
  return std::nullopt;
}

std::string_view window_look_name(WindowLook look) { return look == WindowLook::Dark ? "dark" : "light"; }

Rgb window_look_background(WindowLook look) {
  // --bg of the page's two palettes
  return look == WindowLook::Dark ? Rgb{0x0b, 0x0d, 0x11} : Rgb{0xf7, 0xf7, 0xf4};
}

WindowLook read_window_look(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return WindowLook::Light;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  return parse_window_look(t).value_or(WindowLook::Light);
}

Result<void> write_window_look(const std::filesystem::path& file, WindowLook look) {
  return replace_file(file, std::string(window_look_name(look)) + "\n");
}

WindowLookStore::WindowLookStore(std::filesystem::path file)
    : file_(std::move(file)), look_(file_.empty() ? WindowLook::Light : read_window_look(file_)) {}

WindowLook WindowLookStore::look() const {
  std::lock_guard lock(mu_);
  return look_;
}

bool WindowLookStore::set(WindowLook look) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (look_ == look) return false;
    look_ = look;
    if (file_.empty()) return true;
    pending_ = look;
    if (!writing_) writing_ = start = true;
  }
  if (!start) return true;  // the running writer takes the newest look after its write
  try {
    // The store must already be owned by a shared pointer for shared_from_this to work.
    std::thread([self = shared_from_this()] { self->write_loop(); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[velkor] window theme: %s\n", e.what());
    std::lock_guard lock(mu_);
    writing_ = false;
    pending_.reset();
    idle_.notify_all();
  }
  return true;
}

void WindowLookStore::write_loop() {
  for (;;) {
    WindowLook look;
    {
      std::lock_guard lock(mu_);
      // Clearing writing_ under the same lock that set() uses means a look handed over after this
      // point starts a new writer instead of being left pending.
      if (!pending_) {
        writing_ = false;
        idle_.notify_all();
        return;
      }
      look = *pending_;
      // Clearing pending_ before the write lets a set() made during the write queue one more pass.
      pending_.reset();
    }
    if (auto r = write_window_look(file_, look); !r)
      std::fprintf(stderr, "[velkor] window theme %s: %s\n", file_.c_str(), r.error().c_str());
  }
}

void WindowLookStore::wait_written() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !writing_; });
}

}  // namespace velkor::platform
