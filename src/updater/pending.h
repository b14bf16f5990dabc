// The two update commands over the process-wide pending-update slot: `updater_check` leaves what
// it found in the slot, `updater_install` takes it out and installs it.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/result.h"
#include "updater/self_update.h"

namespace velkor::updater {

inline constexpr std::string_view kNoCheckText = "先检查更新（点顶栏的版本药丸）";
inline constexpr std::string_view kUpToDateText = "当前已是最新版";

// Empty (no usable check), no update (the last check found nothing), or a release waiting.
class PendingUpdate {
 public:
  enum class State { Empty, NoUpdate, Waiting };
  struct Content {
    State state = State::Empty;
    std::optional<Release> release;
  };

  // A successful check's outcome; nullopt means nothing newer. Discards what was there.
  void put(std::optional<Release> outcome);
  // Takes the content out, leaving the slot empty.
  Content take();
  State state() const;

 private:
  mutable std::mutex mu_;
  Content content_;
};

// The one slot of the process.
PendingUpdate& pending_update();

// {version, notes}; notes empty when the release has none.
OrderedJson update_summary(const Release& release);

// null when nothing newer was found, else the summary. Failures: "更新器不可用：{}",
// "检查更新失败：{}"; a failure leaves the slot as it was.
Result<OrderedJson> run_updater_check(PendingUpdate& slot, const UpdaterSettings& settings);

struct InstallHooks {
  std::filesystem::path executable;                     // the file to replace
  std::function<void(const OrderedJson&)> emit;         // update-progress payloads
  std::function<Result<void>(const std::filesystem::path&)> restart;  // returns only on failure
};

// Takes the slot's content; fails with the two state texts or "更新安装失败：{}". On success the
// restart hook runs; when it returns without failing (tests), the result is null.
Result<Json> run_updater_install(PendingUpdate& slot, const UpdaterSettings& settings, const InstallHooks& hooks);

// The update-progress records.
OrderedJson progress_record(std::uint64_t downloaded, std::optional<std::uint64_t> total);
OrderedJson install_phase_record();

}  // namespace velkor::updater
