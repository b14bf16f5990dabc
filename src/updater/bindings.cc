// Command bodies of the version feeds and the in-app update.
#include "lib/command_bodies.h"
#include "updater/feeds.h"
#include "updater/pending.h"

namespace velkor::commands {

VELKOR_COMMAND(check_update) {
  return updater::check_update(updater::version_feed_url(), updater::running_version(),
                               updater::default_version_url());
}

VELKOR_COMMAND(fetch_changelog) {
  // the entries keep their field order (version, date, title, fixes, improves)
  return updater::fetch_changelog(updater::changelog_feed_url());
}

VELKOR_COMMAND(updater_check) {
  // the summary keeps its field order (version, notes)
  return updater::run_updater_check(updater::pending_update(), updater::configured_settings());
}

VELKOR_COMMAND(updater_install) {
  platform::App* app = ctx.app.get();
  updater::InstallHooks hooks{
      .executable = updater::running_executable(),
      .emit = [app](const OrderedJson& payload) { if (app) app->emit("update-progress", payload); },
      .restart = updater::restart_with_exec,
  };
  return updater::run_updater_install(updater::pending_update(), updater::configured_settings(), hooks);
}

}  // namespace velkor::commands
