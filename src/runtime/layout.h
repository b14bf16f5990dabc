// The runtime layout: where the private Python, ffmpeg and speech model live and how the program
// looks for them. Everything is resolved afresh at every call; nothing about the runtime is cached.
//
// A runtime root (the per-user folder and the runtime supplied beside the program share it):
//   python/bin/python3                                  the interpreter
//   python/lib/python3.*/site-packages/{sherpa_onnx,numpy,PIL}   the transcription packages
//   ffmpeg/bin/ffmpeg                                   ffmpeg
//   models/<kModelFolderName>/{model.int8.onnx,tokens.txt}      the speech model
//   .version                                            the installed runtime's version
//   .download, .staging                                 the installer's work folders
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkor {

namespace fs = std::filesystem;

// Whether p is a regular file (a folder); false also when that cannot be checked.
bool is_file(const fs::path& p);
bool is_dir(const fs::path& p);
// Whether p is a program that can be run: a regular, executable, non-empty file. A placeholder
// (0 bytes) or a file without the execute permission counts as missing.
bool is_runnable(const fs::path& p);

inline constexpr std::string_view kModelFolderName = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
inline constexpr std::string_view kSidecarPackages[] = {"sherpa_onnx", "numpy", "PIL"};
inline constexpr std::string_view kPythonBareName = "python3";
inline constexpr std::string_view kFfmpegBareName = "ffmpeg";
// The distribution's interpreter, whose packages (python3-pil, python3-numpy, ...) the sidecar
// expects; taken before whatever PATH offers when no runtime is installed.
inline constexpr std::string_view kSystemPython = "/usr/bin/python3";

// The two folders everything else derives from. `current_places()` resolves them for the running
// program; tests build their own.
struct Places {
  // The resource folder: the running executable's own folder. Scripts lie in its "clip" folder
  // and the runtime supplied with the program in its "runtime-bundle" folder. The failure text is
  // the operating system's.
  Result<fs::path> resource_dir;
  // The per-user runtime folder (see runtime_dir()).
  fs::path runtime_dir;
  // The distribution's interpreter (kSystemPython); tests point it elsewhere.
  fs::path system_python{std::string(kSystemPython)};
};

// The folder of /proc/self/exe.
Result<fs::path> executable_dir();
// app_data_root() joined with "runtime"; "./runtime" when the application data folder cannot be
// resolved. Never fails.
fs::path runtime_dir();
Places current_places();

// Paths inside a runtime root.
fs::path runtime_python(const fs::path& root);   // python/bin/python3
fs::path runtime_ffmpeg(const fs::path& root);   // ffmpeg/bin/ffmpeg
fs::path runtime_models(const fs::path& root);   // models
fs::path runtime_version_file(const fs::path& root);  // .version

// The resource folder's "runtime-bundle" when it is an existing folder.
std::optional<fs::path> runtime_bundle_dir(const Places& places);
// The runtime in use: the per-user folder once its interpreter exists, else the supplied runtime,
// else none.
std::optional<fs::path> runtime_root(const Places& places);
// The runtime whose ffmpeg and speech model the environment probe reports and the sidecar is
// given: runtime_root(), else the per-user folder, which may hold ffmpeg and the model without an
// interpreter of its own (a system Python with the packages from pip runs the scripts then).
fs::path probe_root(const Places& places);
// The ffmpeg the probe reports before it looks on PATH: the root's, else the older clip
// application's when it is runnable (is_runnable); none when neither is.
std::optional<fs::path> probe_ffmpeg(const fs::path& root);
// The interpreter to start: the runtime root's interpreter when it is runnable (is_runnable), else
// the system interpreter when it is an executable file, else "python3", which the start looks up
// on PATH.
std::string python_executable(const Places& places);

struct PathHit {
  fs::path path;
  bool alias = false;  // a zero-length placeholder that stands for a program that is not there
};
// The first executable file of this name in a PATH folder (PATH split on ':'; blank entries
// skipped, other entries used untrimmed). The search stops at the first hit, placeholder or not.
std::optional<PathHit> find_on_path(std::string_view name);
// The interpreter outside a runtime that python_executable would start: the system interpreter,
// else the first python3 on PATH (a placeholder included, flagged).
std::optional<PathHit> system_interpreter(const Places& places);

// True when model.int8.onnx and tokens.txt in the folder are both files.
bool is_model_dir(const fs::path& dir);

// The trimmed text of the root's .version; none when missing, unreadable or blank.
std::optional<std::string> read_runtime_version(const fs::path& root);

// The older clip application's speech model folder ($XDG_CONFIG_HOME or ~/.config, then
// "Marlune/models/<model folder>") and its ffmpeg ($XDG_DATA_HOME or ~/.local/share, then
// "Marlune/resources/app.asar.unpacked/node_modules/ffmpeg-static/ffmpeg"). With neither variable
// nor HOME set the paths are relative to the current folder.
fs::path marlune_model_dir();
fs::path marlune_ffmpeg();

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace velkor
