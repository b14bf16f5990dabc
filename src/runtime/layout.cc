/*
 * Resolves where the private interpreter, ffmpeg, speech model and version file lie, from the
 * executable's folder, the per-user application data folder and the environment. Places holds the
 * two base folders, and runtime_root picks between them; the probe and the choice of interpreter
 * build on runtime_root. Every call rereads the file system and environment afresh.
 */
#include "runtime/layout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/fs.h"
#include "core/text.h"

namespace velkor {

namespace {

// An absolute $NAME, else $HOME joined with the fallback, else the empty path.
fs::path xdg_base(const char* name, const char* home_fallback) {
  const char* v = std::getenv(name);
  // A relative or empty variable is ignored: with XDG_CONFIG_HOME=cfg and HOME=/home/u the result
  // is /home/u/.config.
  if (v && *v && fs::path(v).is_absolute()) return v;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / home_fallback;
  // The empty path makes every join by the callers a path relative to the current folder.
  return {};
}

}  // namespace

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_runnable(const fs::path& p) {
  // A zero-byte file fails here, like a placeholder; access checks the execute permission.
  if (!is_file(p) || ::access(p.c_str(), X_OK) != 0) return false;
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  // The link's target under /proc is the running executable's path, so this works only where /proc
  // is mounted.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return exe.parent_path();
}

fs::path runtime_dir() {
  auto root = app_data_root();
  if (!root) return fs::path(".") / "runtime";
  return *root / "runtime";
}

Places current_places() { return Places{executable_dir(), runtime_dir()}; }

fs::path runtime_python(const fs::path& root) { return root / "python" / "bin" / kPythonBareName; }
fs::path runtime_ffmpeg(const fs::path& root) { return root / "ffmpeg" / "bin" / kFfmpegBareName; }
fs::path runtime_models(const fs::path& root) { return root / "models"; }
fs::path runtime_version_file(const fs::path& root) { return root / ".version"; }

std::optional<fs::path> runtime_bundle_dir(const Places& places) {
  if (!places.resource_dir) return std::nullopt;
  fs::path bundle = *places.resource_dir / "runtime-bundle";
  if (!is_dir(bundle)) return std::nullopt;
  return bundle;
}

std::optional<fs::path> runtime_root(const Places& places) {
  // The per-user folder wins once its interpreter is a file, runnable or not; the bundle is only
  // checked to be a folder.
  if (is_file(runtime_python(places.runtime_dir))) return places.runtime_dir;
  return runtime_bundle_dir(places);
}

fs::path probe_root(const Places& places) { return runtime_root(places).value_or(places.runtime_dir); }

std::optional<fs::path> probe_ffmpeg(const fs::path& root) {
  if (fs::path own = runtime_ffmpeg(root); is_runnable(own)) return own;
  if (fs::path marlune = marlune_ffmpeg(); is_runnable(marlune)) return marlune;
  return std::nullopt;
}

std::string python_executable(const Places& places) {
  if (auto root = runtime_root(places)) {
    fs::path py = runtime_python(*root);
    if (is_runnable(py)) return py.string();
  }
  // The system interpreter only needs to be an executable file; unlike the runtime's, a zero-byte
  // one is still chosen here.
  if (is_file(places.system_python) && ::access(places.system_python.c_str(), X_OK) == 0)
    return places.system_python.string();
  return std::string(kPythonBareName);
}

std::optional<PathHit> system_interpreter(const Places& places) {
  if (is_file(places.system_python) && ::access(places.system_python.c_str(), X_OK) == 0)
    return PathHit{places.system_python, false};
  return find_on_path(kPythonBareName);
}

std::optional<PathHit> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // A PATH that is not valid UTF-8 is not searched at all.
  if (!path || !is_valid_utf8(path)) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Entries such as "" or " " between colons are skipped; other entries are used as written,
    // spaces included.
    if (!trim_unicode(entry).empty()) {
      fs::path candidate = fs::path(std::string(entry)) / std::string(name);
      if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
        std::error_code ec;
        auto size = fs::file_size(candidate, ec);
        // A size that cannot be read counts as no placeholder.
        return PathHit{candidate, !ec && size == 0};
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool is_model_dir(const fs::path& dir) { return is_file(dir / "model.int8.onnx") && is_file(dir / "tokens.txt"); }

std::optional<std::string> read_runtime_version(const fs::path& root) {
  auto text = read_file(runtime_version_file(root));
  // Text that is not valid UTF-8 is treated like a missing file.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view v = trim_unicode(*text);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

fs::path marlune_model_dir() {
  return xdg_base("XDG_CONFIG_HOME", ".config") / "Marlune" / "models" / kModelFolderName;
}

fs::path marlune_ffmpeg() {
  return xdg_base("XDG_DATA_HOME", ".local/share") / "Marlune" / "resources" / "app.asar.unpacked" /
         "node_modules" / "ffmpeg-static" / kFfmpegBareName;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace velkor
