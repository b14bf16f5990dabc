#include "runtime/env_probe.h"

#include <signal.h>

#include "core/process.h"

namespace velkor {

namespace {

bool runtime_has_packages(const fs::path& root) {
  for (const auto& sp : runtime_site_packages(root)) {
    bool all = true;
    for (auto pkg : kSidecarPackages) {
      if (!is_dir(sp / std::string(pkg))) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Starts the interpreter on the import line and waits until the deadline; a child still running
// then is killed with its group and reaped.
bool system_imports_packages(const fs::path& python, std::chrono::milliseconds deadline) {
  auto start = std::chrono::steady_clock::now();
  SpawnSpec desc{python.string(), {"-c", "import sherpa_onnx, numpy, PIL"}, current_environment()};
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
  // an interpreter that cannot be run counts as missing: the system one is looked for instead
  if (is_runnable(own_python)) {
    python["ok"] = true;
    python["source"] = "runtime";
    python["path"] = path_text(own_python);
  } else if (auto hit = system_interpreter(places)) {
    if (hit->alias) {
      python["fakeAlias"] = true;
    } else {
      python["ok"] = true;
      python["source"] = "system";
      python["path"] = path_text(hit->path);
    }
  }

  // The runtime's packages are on its own interpreter's path only; the system interpreter that
  // runs the scripts otherwise has to import the packages itself.
  bool deps_ok = false;
  std::string deps_source = "none";
  if (python["source"] == "runtime") {
    if (runtime_has_packages(root)) {
      deps_ok = true;
      deps_source = "runtime";
    }
  } else if (python["source"] == "system" &&
             system_imports_packages(fs::path(python["path"].get<std::string>()), import_deadline)) {
    deps_ok = true;
    deps_source = "system";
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
