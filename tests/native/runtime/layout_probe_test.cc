#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/fs.h"
#include "runtime/env_probe.h"
#include "runtime/layout.h"
#include "support/test_support.h"

namespace velkor {
namespace {

void put(const fs::path& p, std::string_view text = "x", bool exec = false) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, text));
  if (exec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// A program that can be run, as an installed interpreter or ffmpeg is.
void put_program(const fs::path& p) { put(p, "#!/bin/sh\nexit 0\n", true); }

void put_model(const fs::path& dir) {
  put(dir / "model.int8.onnx");
  put(dir / "tokens.txt");
}

void put_packages(const fs::path& root) {
  for (auto pkg : kSidecarPackages) fs::create_directories(root / "python/lib/python3.11/site-packages" / std::string(pkg));
}

// A machine of its own: data, config and PATH folders inside a temporary folder, nothing of the
// real machine visible.
struct Machine {
  TempDir tmp;
  fs::path res = tmp.path() / "res";
  fs::path bin = tmp.path() / "bin";
  EnvGuard data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  EnvGuard config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  EnvGuard path{"PATH", bin.string()};
  Places places{res, tmp.path() / "data" / "team.velkor.client" / "runtime", tmp.path() / "usr/bin/python3"};
  fs::path bundle() const { return res / "runtime-bundle"; }
  fs::path user() const { return places.runtime_dir; }
  Machine() {
    fs::create_directories(res);
    fs::create_directories(bin);
  }
};

TEST(RuntimeLayout, RuntimeDirFollowsTheDataFolder) {
  Machine m;
  EXPECT_EQ(runtime_dir(), m.user());
  EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
  EnvGuard home("HOME", std::nullopt);
  EXPECT_EQ(runtime_dir(), fs::path("./runtime"));
}

TEST(RuntimeLayout, RootIsTheUserFolderOnceItsInterpreterExistsElseTheBundle) {
  Machine m;
  EXPECT_EQ(runtime_root(m.places), std::nullopt);
  EXPECT_EQ(python_executable(m.places), "python3");

  fs::create_directories(m.bundle());
  EXPECT_EQ(runtime_root(m.places), m.bundle());
  EXPECT_EQ(python_executable(m.places), "python3") << "a bundle without an interpreter";
  put_program(runtime_python(m.bundle()));
  EXPECT_EQ(python_executable(m.places), (m.bundle() / "python/bin/python3").string());

  put(runtime_version_file(m.user()), "1.0");  // a version alone does not make the user folder count
  EXPECT_EQ(runtime_root(m.places), m.bundle());
  put_program(runtime_python(m.user()));
  EXPECT_EQ(runtime_root(m.places), m.user());
  EXPECT_EQ(python_executable(m.places), (m.user() / "python/bin/python3").string());

  Places no_resources{fail("gone"), m.user()};
  EXPECT_EQ(runtime_bundle_dir(no_resources), std::nullopt);
}

TEST(RuntimeLayout, WithoutARuntimeTheSystemInterpreterComesBeforePath) {
  Machine m;
  put(m.bin / "python3", "#!/bin/sh\nexit 0\n", true);  // another interpreter first on PATH
  EXPECT_EQ(python_executable(m.places), "python3");
  EXPECT_EQ(probe_runtime(m.places)["components"]["python"]["path"], path_text(m.bin / "python3"));

  put(m.places.system_python, "#!/bin/sh\nexit 0\n");  // not executable: passed over
  EXPECT_EQ(python_executable(m.places), "python3");
  fs::permissions(m.places.system_python, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(python_executable(m.places), m.places.system_python.string());
  Json python = probe_runtime(m.places)["components"]["python"];
  EXPECT_EQ(python["source"], "system");
  EXPECT_EQ(python["path"], path_text(m.places.system_python));

  put_program(runtime_python(m.user()));  // an installed runtime still comes first
  EXPECT_EQ(python_executable(m.places), (m.user() / "python/bin/python3").string());
  EXPECT_EQ(Places{}.system_python, fs::path("/usr/bin/python3"));
}

TEST(RuntimeLayout, FindOnPath) {
  TempDir tmp;
  fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / " c ";
  put(a / "python3", "", true);  // a zero-length placeholder
  put(b / "python3", "#!/bin/sh\n", true);
  put(b / "ffmpeg", "data", false);  // not executable: not a program
  put(c / "ffmpeg", "#!/bin/sh\n", true);
  {
    EnvGuard path("PATH", a.string() + ":" + b.string());
    auto hit = find_on_path("python3");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->path, a / "python3");
    EXPECT_TRUE(hit->alias) << "the search stops at the placeholder";
  }
  {
    EnvGuard path("PATH", "   :" + b.string());
    auto hit = find_on_path("python3");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->path, b / "python3");
    EXPECT_FALSE(hit->alias);
    EXPECT_EQ(find_on_path("ffmpeg"), std::nullopt);
  }
  {
    EnvGuard path("PATH", tmp.path().string() + "/ c :" + b.string());
    auto hit = find_on_path("ffmpeg");
    ASSERT_TRUE(hit) << "an entry is used untrimmed";
    EXPECT_EQ(hit->path, c / "ffmpeg");
  }
  EnvGuard none("PATH", std::nullopt);
  EXPECT_EQ(find_on_path("python3"), std::nullopt);
}

TEST(RuntimeLayout, ModelFolderNeedsBothFiles) {
  TempDir tmp;
  put(tmp.path() / "model.int8.onnx");
  EXPECT_FALSE(is_model_dir(tmp.path()));
  put(tmp.path() / "tokens.txt");
  EXPECT_TRUE(is_model_dir(tmp.path()));
}

TEST(EnvProbe, ReportShapeAndKeyOrderWithEverythingInTheRuntime) {
  Machine m;
  put_program(runtime_python(m.user()));
  put_packages(m.user());
  put_program(runtime_ffmpeg(m.user()));
  put_model(runtime_models(m.user()) / kModelFolderName);
  put(runtime_version_file(m.user()), " \t2026.1\r\n");
  std::string py = path_text(runtime_python(m.user())), ff = path_text(runtime_ffmpeg(m.user()));
  EXPECT_EQ(dump(probe_runtime(m.places)),
            R"({"components":{"deps":{"detail":{"PIL":true,"numpy":true,"sherpa_onnx":true},"ok":true,"source":"runtime"},)"
            R"("ffmpeg":{"ok":true,"path":")" + ff + R"(","source":"runtime"},"model":{"ok":true,"source":"runtime"},)"
            R"("python":{"fakeAlias":false,"ok":true,"path":")" + py + R"(","source":"runtime"}},)"
            R"("missing":[],"ready":true,"runtime":{"installed":true,"version":"2026.1"}})");
}

TEST(EnvProbe, NothingAnywhere) {
  Machine m;
  EXPECT_EQ(dump(probe_runtime(m.places)),
            R"({"components":{"deps":{"detail":{"PIL":false,"numpy":false,"sherpa_onnx":false},"ok":false,"source":"none"},)"
            R"("ffmpeg":{"ok":false,"path":"","source":"none"},"model":{"ok":false,"source":"none"},)"
            R"("python":{"fakeAlias":false,"ok":false,"path":"","source":"none"}},)"
            R"("missing":["python","deps","ffmpeg","model"],"ready":false,"runtime":{"installed":false,"version":null}})");
}

TEST(EnvProbe, PackagesWithoutInterpreterAndAPlaceholderOnPath) {
  Machine m;
  put_packages(m.user());
  put(m.bin / "python3", "", true);
  put(runtime_version_file(m.user()), "  \n");
  Json r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["deps"]["source"], "none") << "no interpreter to import the runtime's packages";
  EXPECT_EQ(r["components"]["deps"]["ok"], false);
  EXPECT_EQ(r["components"]["python"], Json::parse(R"({"fakeAlias":true,"ok":false,"path":"","source":"none"})"));
  EXPECT_EQ(r["missing"], Json::parse(R"(["python","deps","ffmpeg","model"])"));
  EXPECT_EQ(r["runtime"], Json::parse(R"({"installed":false,"version":null})"));
}

TEST(EnvProbe, SourcesInOrder) {
  Machine m;
  // model: the older application's first; ffmpeg: the runtime's first.
  put_model(m.tmp.path() / "config/Marlune/models" / kModelFolderName);
  put_model(runtime_models(m.user()) / kModelFolderName);
  fs::path marlune_ff = m.tmp.path() / "data/Marlune/resources/app.asar.unpacked/node_modules/ffmpeg-static/ffmpeg";
  put_program(marlune_ff);
  put(m.bin / "ffmpeg", "#!/bin/sh\n", true);
  Json r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["model"]["source"], "marlune");
  EXPECT_EQ(r["components"]["ffmpeg"]["source"], "marlune");
  EXPECT_EQ(r["components"]["ffmpeg"]["path"], path_text(marlune_ff));
  put_program(runtime_ffmpeg(m.user()));
  EXPECT_EQ(probe_runtime(m.places)["components"]["ffmpeg"]["source"], "runtime");
  fs::remove(runtime_ffmpeg(m.user()));
  fs::remove(marlune_ff);
  r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["ffmpeg"]["source"], "path");
  EXPECT_EQ(r["components"]["ffmpeg"]["path"], path_text(m.bin / "ffmpeg"));
}

TEST(EnvProbe, ASuppliedRuntimeIsDescribedWhenTheUserFolderIsEmpty) {
  Machine m;
  put_program(runtime_python(m.bundle()));
  put(runtime_version_file(m.bundle()), "bundle-3\n");
  Json r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["python"]["path"], path_text(runtime_python(m.bundle())));
  EXPECT_EQ(r["runtime"]["version"], "bundle-3");
}

// An interpreter or ffmpeg in the runtime that cannot be run (a 0-byte file, a file without the
// execute permission) counts as missing: the system one is reported and started instead.
TEST(EnvProbe, ARuntimeProgramThatCannotBeRunCountsAsMissing) {
  struct Case {
    const char* name;
    std::string_view text;
    bool exec;
  };
  for (const Case& c : {Case{"0 bytes", "", true}, Case{"not executable", "#!/bin/sh\nexit 0\n", false}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    put(m.places.system_python, "#!/bin/sh\nexit 1\n", true);
    put(m.bin / "ffmpeg", "#!/bin/sh\n", true);
    put(runtime_python(m.user()), c.text, c.exec);
    put(runtime_ffmpeg(m.user()), c.text, c.exec);
    Json r = probe_runtime(m.places);
    EXPECT_EQ(r["components"]["python"], Json::parse(R"({"fakeAlias":false,"ok":true,"path":")" +
                                                     path_text(m.places.system_python) + R"(","source":"system"})"));
    EXPECT_EQ(r["components"]["ffmpeg"]["source"], "path");
    EXPECT_EQ(r["components"]["ffmpeg"]["path"], path_text(m.bin / "ffmpeg"));
    EXPECT_EQ(python_executable(m.places), m.places.system_python.string());
  }
}

// A system interpreter on PATH that answers the import check with the given shell body.
void fake_system_python(const Machine& m, const std::string& body) {
  put(m.bin / "python3", "#!/bin/sh\n" + body + "\n", true);
}

TEST(EnvProbe, ImportCheckOfASystemInterpreter) {
  Machine m;
  fs::path args = m.tmp.path() / "args";
  fake_system_python(m, "printf '%s\\n' \"$@\" \"$(pwd)\" > '" + args.string() + "'; exit 0");
  Json r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["python"]["source"], "system");
  EXPECT_EQ(r["components"]["deps"]["source"], "system");
  EXPECT_EQ(r["components"]["deps"]["detail"]["numpy"], true);
  // without a scripts' folder the check runs at the root, never in the app's working folder
  EXPECT_EQ(read_file(args).value_or(""), "-c\nimport sherpa_onnx, numpy, PIL\n/\n");

  // run from the scripts' folder, whose files a script imports as well
  fs::create_directories(m.res / "clip");
  probe_runtime(m.places);
  EXPECT_EQ(read_file(args).value_or(""),
            "-c\nimport sherpa_onnx, numpy, PIL\n" + fs::canonical(m.res / "clip").string() + "\n");

  fake_system_python(m, "exit 1");
  EXPECT_EQ(probe_runtime(m.places)["components"]["deps"]["source"], "none");
}

// The packages count only when the interpreter that runs the scripts imports them: the runtime's
// own (whose packages lie on its path only) when it can be run, else the system one.
TEST(EnvProbe, PackagesCountOnlyWhenTheScriptsInterpreterImportsThem) {
  enum class Own { none, runnable, empty };  // the runtime's interpreter
  struct Case {
    const char* name;
    Own own;
    const char* own_import;     // the runtime interpreter's answer to the import check
    bool packages;              // the runtime's site-packages hold the packages' folders
    const char* system_import;  // the system interpreter's answer to the import check
    const char* deps_source;    // "none": not ok
  };
  const Case cases[] = {
      {"runtime interpreter that imports its packages", Own::runnable, "exit 0", true, "exit 1", "runtime"},
      {"runtime interpreter that cannot import its packages", Own::runnable, "exit 1", true, "exit 0", "none"},
      {"runtime interpreter without the packages", Own::runnable, "exit 1", false, "exit 0", "none"},
      {"system interpreter without the packages", Own::none, "", true, "exit 1", "none"},
      {"system interpreter with the packages", Own::none, "", true, "exit 0", "system"},
      {"runtime interpreter of 0 bytes, system one without the packages", Own::empty, "", true, "exit 1", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.packages) put_packages(m.user());
    put(m.places.system_python, "#!/bin/sh\n" + std::string(c.system_import) + "\n", true);
    if (c.own == Own::runnable) put(runtime_python(m.user()), "#!/bin/sh\n" + std::string(c.own_import) + "\n", true);
    if (c.own == Own::empty) put(runtime_python(m.user()), "", true);
    bool ok = c.deps_source != std::string_view("none");
    Json r = probe_runtime(m.places);
    EXPECT_EQ(r["components"]["deps"],
              Json({{"ok", ok},
                    {"source", c.deps_source},
                    {"detail", {{"sherpa_onnx", ok}, {"numpy", ok}, {"PIL", ok}}}}));
    EXPECT_EQ(r["missing"], ok ? Json::parse(R"(["ffmpeg","model"])") : Json::parse(R"(["deps","ffmpeg","model"])"));
    // the interpreter the scripts are started with is the one the report speaks of
    EXPECT_EQ(python_executable(m.places), c.own == Own::runnable ? runtime_python(m.user()).string()
                                                                   : m.places.system_python.string());
  }
}

// Modules that mark a file when they are imported, under the packages' names.
void put_stray_packages(const fs::path& dir, const fs::path& mark) {
  for (auto pkg : kSidecarPackages)
    put(dir / (std::string(pkg) + ".py"), "open(r'" + mark.string() + "', 'a').write('" + std::string(pkg) + "\\n')\n");
}

// With a real interpreter: a file named like a package in the app's working folder is never
// imported (nor run) by the check, while one in the scripts' folder is, as a script imports it.
TEST(EnvProbe, TheImportCheckNeverImportsFromTheWorkingFolder) {
  const fs::path real = "/usr/bin/python3";
  if (!is_runnable(real)) GTEST_SKIP() << "no system Python";
  Machine m;
  EnvGuard no_path{"PYTHONPATH", std::nullopt};
  EnvGuard no_start{"PYTHONSTARTUP", std::nullopt};
  fs::create_symlink(real, m.bin / "python3");
  fs::create_directories(m.res / "clip");
  if (probe_runtime(m.places)["components"]["deps"]["ok"] == true) GTEST_SKIP() << "the machine's Python has the packages";

  fs::path work = m.tmp.path() / "work", mark = m.tmp.path() / "imported";
  put_stray_packages(work, mark);
  fs::path before = fs::current_path();
  fs::current_path(work);
  Json r = probe_runtime(m.places);
  fs::current_path(before);
  EXPECT_EQ(r["components"]["deps"]["ok"], false);
  EXPECT_EQ(r["components"]["python"]["source"], "system");
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark).value_or("");

  put_stray_packages(m.res / "clip", mark);
  r = probe_runtime(m.places);
  EXPECT_EQ(r["components"]["deps"]["ok"], true);
  EXPECT_EQ(read_file(mark).value_or(""), "sherpa_onnx\nnumpy\nPIL\n");
}

// With a real interpreter: the import check runs with the environment the sidecar gets, so the
// speech engine found on PYTHONPATH (the tests' stand-in) counts, and the system interpreter
// reads ready; without it on PYTHONPATH the same machine is not ready.
TEST(EnvProbe, TheImportCheckKeepsPythonPath) {
  const fs::path real = "/usr/bin/python3";
  if (!is_runnable(real)) GTEST_SKIP() << "no system Python";
  if (std::system("/usr/bin/python3 -c 'import numpy, PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no numpy or PIL";
  Machine m;
  EnvGuard no_start{"PYTHONSTARTUP", std::nullopt};
  fs::create_symlink(real, m.bin / "python3");
  put_program(m.bin / "ffmpeg");
  put_model(runtime_models(m.user()) / kModelFolderName);
  {
    EnvGuard no_path{"PYTHONPATH", std::nullopt};
    Json r = probe_runtime(m.places);
    if (r["components"]["deps"]["ok"] == true) GTEST_SKIP() << "the machine's Python has the speech engine";
    EXPECT_EQ(r["ready"], false);
    EXPECT_EQ(r["missing"], Json::parse(R"(["deps"])"));
  }
  EnvGuard stand_in{"PYTHONPATH", std::string(VELKOR_SOURCE_DIR) + "/tests/sidecar/stand_in"};
  Json r = probe_runtime(m.places);
  EXPECT_EQ(r["ready"], true) << r.dump();
  EXPECT_EQ(r["missing"], Json::array());
  EXPECT_EQ(r["components"]["python"]["source"], "system");
  EXPECT_EQ(r["components"]["deps"]["source"], "system");
}

TEST(EnvProbe, AnImportCheckPastTheDeadlineIsKilledAndReaped) {
  Machine m;
  fake_system_python(m, "exec /bin/sleep 300");
  auto start = std::chrono::steady_clock::now();
  Json r = probe_runtime(m.places, std::chrono::milliseconds(200));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(r["components"]["deps"], Json::parse(R"({"detail":{"PIL":false,"numpy":false,"sherpa_onnx":false},"ok":false,"source":"none"})"));
  EXPECT_EQ(r["components"]["python"]["ok"], true);
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child of the probe is left behind";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velkor
