/*
 * Keeps the outcome of the last update check in one process-wide slot guarded by a mutex, and runs
 * the check and install commands against it. run_updater_check puts a successful outcome into the
 * slot. run_updater_install takes the content out first, so a found release can be installed by
 * one call only. It then downloads, verifies and replaces the executable, emitting progress
 * records through the hooks. A failed check leaves the slot as it was, while an install empties it
 * even when it fails later.
 */
#include "updater/pending.h"

#include <atomic>

namespace velkor::updater {

void PendingUpdate::put(std::optional<Release> outcome) {
  std::lock_guard lock(mu_);
  // A nullopt outcome records NoUpdate, which is kept apart from Empty so that install can tell
  // "checked, nothing newer" from "never checked".
  content_.state = outcome ? State::Waiting : State::NoUpdate;
  content_.release = std::move(outcome);
}

PendingUpdate::Content PendingUpdate::take() {
  std::lock_guard lock(mu_);
  // The content is handed back and reset under one lock, so two installs that race cannot both get
  // the release.
  return std::exchange(content_, Content{});
}

PendingUpdate::State PendingUpdate::state() const {
  std::lock_guard lock(mu_);
  return content_.state;
}

PendingUpdate& pending_update() {
  static PendingUpdate slot;
  return slot;
}

OrderedJson update_summary(const Release& release) {
  return OrderedJson{{"version", release.version}, {"notes", release.notes.value_or("")}};
}

Result<OrderedJson> run_updater_check(PendingUpdate& slot, const UpdaterSettings& settings) {
  auto updater = make_updater(settings);
  if (!updater) return fail("更新器不可用：" + updater.error());
  auto outcome = check_release(*updater);
  if (!outcome) return fail("检查更新失败：" + outcome.error());
  // The summary is built before the outcome is moved into the slot, while the release is still
  // readable here.
  OrderedJson result = *outcome ? update_summary(**outcome) : OrderedJson(nullptr);
  slot.put(std::move(*outcome));
  return result;
}

OrderedJson progress_record(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  OrderedJson record{{"downloaded", downloaded}, {"total", nullptr}};
  if (total) record["total"] = *total;
  return record;
}

OrderedJson install_phase_record() { return OrderedJson{{"phase", "install"}}; }

Result<Json> run_updater_install(PendingUpdate& slot, const UpdaterSettings& settings, const InstallHooks& hooks) {
  // The slot is emptied before any work, so an install that fails needs a new check before it can
  // be retried.
  PendingUpdate::Content content = slot.take();
  if (content.state == PendingUpdate::State::Empty) return fail(std::string(kNoCheckText));
  if (content.state == PendingUpdate::State::NoUpdate) return fail(std::string(kUpToDateText));
  const Release& release = *content.release;

  auto failed = [](const std::string& cause) { return fail("更新安装失败：" + cause); };
  auto updater = make_updater(settings);
  if (!updater) return failed(updater.error());

  std::atomic<std::uint64_t> downloaded{0};
  auto emit = [&](const OrderedJson& payload) {
    if (!hooks.emit) return;
    try {
      hooks.emit(payload);
    } catch (...) {
      // the front end may miss a record; the install goes on
    }
  };
  DownloadCallbacks callbacks{
      .on_chunk =
          [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            // fetch_add returns the total before this chunk, so adding the chunk reports the
            // running total: chunks of 100 and 50 give 100, then 150.
            emit(progress_record(downloaded.fetch_add(chunk) + chunk, total));
          },
      .on_complete = [&] { emit(install_phase_record()); },
  };
  if (hooks.executable.empty()) return failed("找不到正在运行的程序文件");
  auto replaced = download_and_replace(*updater, release, callbacks, hooks.executable);
  if (!replaced) return failed(replaced.error());
  // The restart hook returns only on failure. A null result is reached when there is no hook or
  // when the hook returned without failing.
  if (hooks.restart) {
    auto restarted = hooks.restart(hooks.executable);
    if (!restarted) return failed(restarted.error());
  }
  return Json(nullptr);
}

}  // namespace velkor::updater
