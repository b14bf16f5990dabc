// The look of the main window before its page has painted. The page keeps its theme in its own
// local storage, which the native side cannot read; so the page tells the desktop layer the look it
// shows ("light" or "dark") whenever that differs from what the layer painted, and the layer keeps
// it in a small file in the data folder. At the next start the window and its web view are given
// that look's page background before the page loads, so the first frame is already in the right
// palette.
#pragma once
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace velkor::platform {

enum class WindowLook { Light, Dark };

inline constexpr const char* kWindowLookFileName = "window_theme";

struct Rgb {
  unsigned char r, g, b;
};

// "light" / "dark"; nullopt for anything else.
std::optional<WindowLook> parse_window_look(std::string_view text);
std::string_view window_look_name(WindowLook look);
// The page's background (its --bg token) in that look.
Rgb window_look_background(WindowLook look);

// The stored look; light (the page's look when nothing is stored) when the file is missing or
// holds anything else.
WindowLook read_window_look(const std::filesystem::path& file);
// Replaces the file's content atomically.
Result<void> write_window_look(const std::filesystem::path& file, WindowLook look);

// The layer's copy of the look, shared between the UI thread and a writer thread. set() answers
// whether the look changed; a change is written by one writer thread at a time, which writes the
// newest look last (the lock is held only to hand a look over, never across the write). Held by a
// shared pointer, which the writer thread keeps while it runs. An empty path keeps the look in
// memory only.
class WindowLookStore : public std::enable_shared_from_this<WindowLookStore> {
 public:
  explicit WindowLookStore(std::filesystem::path file);
  WindowLook look() const;
  bool set(WindowLook look);
  // Waits until no write is pending (tests).
  void wait_written();

 private:
  void write_loop();

  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  WindowLook look_;
  std::optional<WindowLook> pending_;
  bool writing_ = false;
};

}  // namespace velkor::platform
