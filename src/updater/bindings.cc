// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(check_update) { return not_built("check_update"); }
VELKOR_COMMAND(fetch_changelog) { return not_built("fetch_changelog"); }
VELKOR_COMMAND(updater_check) { return not_built("updater_check"); }
VELKOR_COMMAND(updater_install) { return not_built("updater_install"); }

}  // namespace velkor::commands
