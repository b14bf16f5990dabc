#include "runtime/env_probe.h"

#include <signal.h>

#include "core/process.h"

namespace velkor {

namespace {

// The folder the import check runs in. `python -c` puts its working folder first on the import
// path, as a script run by the sidecar puts the script's own folder: the check runs in the
// scripts' folder, so it imports what a script would and never a file of the app's working folder.
// Without a resource folder there are no scripts; the check then runs at the file system's root.
fs::path import_check_dir(const Places& places) {
  if (places.resource_dir) {
    fs::path clip = *places.resource_dir / "clip";
    if (is_dir(clip)) return clip;
  }
  return "/";
}

// Starts the interpreter on the import line, with the environment (and so the PYTHONPATH and user
// site packages) the sidecar gets, and waits until the deadline; a child still running then is
// killed with its group and reaped.
bool imports_packages(const fs::path& python, const fs::path& dir, std::chrono::milliseconds deadline) {
  auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::path program = fs::absolute(python, ec);  // the working folder changes before it starts
  if (ec) return false;
  SpawnSpec desc{program.string(), {"-c", "import sherpa_onnx, numpy, PIL"}, current_environment()};
  desc.dir = dir.string();
  auto child = spawn_process(desc);
  if (!child) return false;
  auto code = (*child)->wait_until(start + deadline);
  if (!code) {
    (*child)->signal_group(SIGKILL);
    (void)(*child)->wait();
    return false;
  }
  return *code && **code == 0;
}

}  // namespace

Json probe_runtime(const Places& places, std::chrono::milliseconds import_deadline) {
  fs::path root = probe_root(places);

  Json python = {{"ok", false}, {"source", "none"}, {"path", ""}, {"fakeAlias", false}};
  fs::path own_python = runtime_python(root);
  fs::path interpreter;  // the one that runs the scripts, when there is one
  // an interpreter that cannot be run counts as missing: the system one is looked for instead
  if (is_runnable(own_python)) {
    interpreter = own_python;
    python["ok"] = true;
    python["source"] = "runtime";
    python["path"] = path_text(own_python);
  } else if (auto hit = system_interpreter(places)) {
    if (hit->alias) {
      python["fakeAlias"] = true;
    } else {
      interpreter = hit->path;
      python["ok"] = true;
      python["source"] = "system";
      python["path"] = path_text(hit->path);
    }
  }

  // The packages count only when the interpreter that runs the scripts imports them: the
  // runtime's own, whose packages lie on its path only, or else the system one.
  bool deps_ok = false;
  std::string deps_source = "none";
  if (!interpreter.empty() && imports_packages(interpreter, import_check_dir(places), import_deadline)) {
    deps_ok = true;
    deps_source = python["source"].get<std::string>();
  }
  Json deps = {{"ok", deps_ok},
               {"source", deps_source},
               {"detail", {{"sherpa_onnx", deps_ok}, {"numpy", deps_ok}, {"PIL", deps_ok}}}};

  Json ffmpeg = {{"ok", true}, {"source", "none"}, {"path", ""}};
  if (auto found = probe_ffmpeg(root)) {
    ffmpeg["source"] = *found == runtime_ffmpeg(root) ? "runtime" : "marlune";
    ffmpeg["path"] = path_text(*found);
  } else if (auto hit = find_on_path(kFfmpegBareName); hit && !hit->alias) {
    ffmpeg["source"] = "path";
    ffmpeg["path"] = path_text(hit->path);
  } else {
    ffmpeg["ok"] = false;
  }

  Json model = {{"ok", true}, {"source", "none"}};
  if (is_model_dir(marlune_model_dir())) model["source"] = "marlune";
  else if (is_model_dir(runtime_models(root) / kModelFolderName)) model["source"] = "runtime";
  else model["ok"] = false;

  auto version = read_runtime_version(root);
  Json runtime = {{"installed", version.has_value()}, {"version", version ? Json(*version) : Json(nullptr)}};

  Json missing = Json::array();
  bool ready = true;
  for (const char* name : {"python", "deps", "ffmpeg", "model"}) {
    const Json& c = name == std::string_view("python") ? python
                    : name == std::string_view("deps") ? deps
                    : name == std::string_view("ffmpeg") ? ffmpeg
                                                         : model;
    if (!c["ok"].get<bool>()) {
      missing.push_back(name);
      ready = false;
    }
  }
  return Json{{"ready", ready},
              {"missing", missing},
              {"runtime", runtime},
              {"components", {{"python", python}, {"deps", deps}, {"ffmpeg", ffmpeg}, {"model", model}}}};
}

}  // namespace velkor
