// Command bodies of the local assistant client.
#include "capture/assistant_client.h"
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(preflight) { return assistant::preflight(args.text("shop")); }

VELKOR_COMMAND(fetch_backend_data) {
  std::string shop = args.text("shop");
  std::string day = args.text("day");
  return assistant::fetch_backend_data(shop, day);
}

}  // namespace velkor::commands
